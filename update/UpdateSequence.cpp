#include "update/UpdateSequence.h"

#include <iterator>
#include <type_traits>

#include "device/DeviceFacts.h"
#include "device/DeviceLibrary.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "update/Areas.h"
#include "update/DeviceAway.h"
#include "update/Engine.h"
#include "update/KeptParameters.h"
#include "update/UpdateEvents.h"
#include "update/Workers.h"

namespace update {
namespace {
std::wstring Wide(const std::string& utf8) { return platform::FromUtf8(utf8); }

// What a stage programs, and so what it starts from.
enum class StageKind {
    FlashFile,       // an update file into a flash area
    ParameterImage,  // the system parameters read, rebuilt into their area
    FpgaFile,        // an update file streamed to the FPGA programmer
};

// A stage's check of its file, made as its worker will make it.
using StageFileCheck = FileCheck (*)(platform::InputFile& file, int32_t argument,
                                     const std::wstring& name);

FileCheck CheckFlashStageFile(platform::InputFile& file, int32_t area, const std::wstring& name) {
    return CheckFlashFile(file, flashAreaTable[area], name);
}

FileCheck CheckFpgaStageFile(platform::InputFile& file, int32_t argument,
                             const std::wstring& name) {
    int32_t payload = 0;
    return CheckFpgaFile(file, argument, name, payload);
}

inline constexpr int kNoFile = -1;

struct Stage {
    StageName name;
    StageKind kind;
    int fileRow;  // of updateFileTable, or kNoFile
    const wchar_t* caption;
    Worker worker;  // nullptr: BuildSystemParameterImage starts the stage's worker
    int32_t argument;
    StageFileCheck checkFile;  // nullptr: no file
};

// clang-format off
const Stage kBootloaderStage{StageName::Bootloader, StageKind::FlashFile, 0, L"Encrypted Bootloader: ",
                             FlashImageWorker, kBootloaderArea, CheckFlashStageFile};
const Stage kFirmwareStage{StageName::Firmware, StageKind::FlashFile, 1, L"Encrypted Firmware: ",
                           FlashImageWorker, kFirmwareArea, CheckFlashStageFile};
const Stage kParameterStage{StageName::SystemParameters, StageKind::ParameterImage, kNoFile, nullptr,
                            nullptr, 0, nullptr};
const Stage kInterpolatorStage{StageName::Interpolator, StageKind::FlashFile, 2, L"Encrypted Interpolator Configuration: ",
                               FlashImageWorker, kInterpolatorArea, CheckFlashStageFile};
const Stage kFpgaStage{StageName::Fpga, StageKind::FpgaFile, 3, L"Encrypted FPGA Program QDX: ",
                       FpgaTransferWorker, FpgaWorkerArgument(flashAreaTable[kFpgaQdxArea]),
                       CheckFpgaStageFile};
// clang-format on
// In the order the update runs them.
const Stage* const kStages[] = {&kBootloaderStage, &kFirmwareStage, &kParameterStage,
                                &kInterpolatorStage, &kFpgaStage};

// What a step does; each row of the plan names one.
enum class StepKind {
    CheckFiles,
    EnterBootloader,
    WaitForBootloader,
    WaitForFirmware,
    CompareBootloader,
    StartStage,
    WaitStage,
    WaitStageThenSettle,  // the device stays in its boot loader for what follows
    RestartAfterBootloader,
    WaitRestartAfterBootloader,
    RestartForNextPart,
    ReadParameters,
    SaveModuleParameters,
    SaveUserParameters,
    ClearModuleParameters,
    SettleBeforeEnd,
    EndOk,
    EndWithError,
    EndQuietly,
};

struct Row {
    Step step;
    StepKind kind;
    const Stage* stage;  // StartStage rows
    Step next, other, retryFrom;
};

#define QDX_STAGE_None nullptr
#define QDX_STAGE_Bootloader &kBootloaderStage
#define QDX_STAGE_Firmware &kFirmwareStage
#define QDX_STAGE_Parameter &kParameterStage
#define QDX_STAGE_Interpolator &kInterpolatorStage
#define QDX_STAGE_Fpga &kFpgaStage
#define QDX_PLAN_ROW(step, kind, stage, next, other, retryFrom) \
    Row{kStep##step, StepKind::kind, QDX_STAGE_##stage,         \
        kStep##next, kStep##other,   kStep##retryFrom},
// Indexed by step - 1.
constexpr Row kPlan[] = {QDX_UPDATE_PLAN(QDX_PLAN_ROW)};
#undef QDX_PLAN_ROW

constexpr bool PlanInStepOrder() {
    for (size_t i = 0; i < std::size(kPlan); ++i)
        if (kPlan[i].step != static_cast<int32_t>(i) + 1) return false;
    return std::size(kPlan) + 1 == kStepCount;
}

const Row* RowOf(Step step) {
    if (step <= kStepIdle || step >= kStepCount) return nullptr;
    return &kPlan[step - 1];
}

// One step of the sequence on the engine's state.
class Sequence {
public:
    explicit Sequence(Engine& engine) : e(engine), s(engine.state) {}

    // ---- the kinds of step ---------------------------------------------------------------------

    // Asks the device into its boot loader; when it accepts, it settles for a second.
    void RequestBootloader() {
        s.deviceTouched = true;
        if (e.device.EnterBootloader(0) != 0) s.delayTicks = kSettleTicks;
    }

    void EnterBootloader(Step next) {
        RequestBootloader();
        e.StartRetryCount();
        s.updateStep = next;
    }

    // Restarts the device; true when it accepted.
    bool Restart() {
        s.deviceTouched = true;
        if (e.device.RestartDevice(0) == 0) return false;
        e.DeviceRestarting();
        s.delayTicks = kSettleTicks;
        return true;
    }

    void RestartAndClearFile(WindowOps& window) {
        if (Restart()) {
            window.SetFieldText(currentFileField, L" ");
            window.SetFieldText(progressField, L"");
        }
    }

    void RestartAndClearFile(WindowOps& window, Step next) {
        RestartAndClearFile(window);
        s.updateStep = next;
    }

    // Waits until the device answers in `mode` and the settle delay has run out.
    //
    // A device that is away (link down) is waited for without limit: it may take
    // long to come back (a driver being installed on the boot loader's first
    // connection), and calling an update failed that then completes would be
    // worse. A device that answers in the other mode has not followed the request
    // that led here: it refused it, or the request was lost on the way. After
    // kWrongModeTicks of that the request is sent again, and when kRequestRepeats
    // repeats have not moved it either, the update ends naming the request.
    void WaitForMode(WindowOps& window, LinkState mode, Step next) {
        // A device seen away has taken some request since it last answered: the
        // ticks in the wrong mode count from its return.
        if (s.linkState == kLinkAway) s.wrongModeTicks = 0;
        if (s.delayTicks != 0 || s.linkState == kLinkAway) return;
        if (s.linkState == mode) {
            s.wrongModeTicks = 0;
            s.requestRepeats = 0;
            s.updateStep = next;
            return;
        }
        if (++s.wrongModeTicks < kWrongModeTicks) return;
        s.wrongModeTicks = 0;
        const bool toBootloader = mode == kLinkBootloader;
        if (s.requestRepeats == kRequestRepeats) {
            s.requestRepeats = 0;
            window.AppendLogLine(toBootloader
                                     ? L"Enter Bootloader ERROR: the device runs its firmware"
                                     : L"Restart Device ERROR: the device runs its Bootloader",
                                 LogColour::Red);
            s.updateStep = kStepEndWithError;
            return;
        }
        ++s.requestRepeats;
        if (toBootloader) {
            RequestBootloader();
        } else {
            RestartAndClearFile(window);
        }
    }
    void WaitForBootloader(WindowOps& window, Step next) {
        WaitForMode(window, kLinkBootloader, next);
    }
    void WaitForFirmware(WindowOps& window, Step next) { WaitForMode(window, kLinkFirmware, next); }
    void WaitForDelay(Step next) {
        if (s.delayTicks == 0) s.updateStep = next;
    }

    // A serial number read from the device that can name its kept parameters:
    // 0 and 0xFFFFFFFF (an erased number) name no device, and two devices
    // showing one would share their files.
    bool SerialNamesTheDevice() const {
        return s.serialNumber >= 0 &&
               device::SerialNumberNamesADevice(static_cast<uint32_t>(s.serialNumber));
    }

    ParameterArray ParametersInMemory() {
        ParameterArray values{};
        for (int n = 0; n < kParameterCount; ++n)
            values[static_cast<size_t>(n)] = s.parameterValues[n];
        return values;
    }

    // Before the area is erased, the values go to the disk, marked pending; once
    // per update (a retry programs the same values, still in memory). Without a
    // copy the update goes on as it always did, and says so before the erase.
    void KeepParametersBeforeTheErase(WindowOps& window) {
        if (s.parametersKeptTried) return;
        s.parametersKeptTried = true;
        if (!SerialNamesTheDevice()) {
            e.displayText =
                L"System Parameter not kept: no serial number is known to name the file; "
                L"the update goes on without a safety copy";
        } else {
            const auto serial = static_cast<uint32_t>(s.serialNumber);
            std::string path = e.kept.PendingPath(serial), reason;
            if (path.empty()) path = PendingParametersName(serial);
            if (e.kept.SavePending(serial, ParametersInMemory(), reason)) return;
            e.displayText = platform::FormatText(
                L"System Parameter not kept: %ls cannot be written (%ls); the update goes on "
                L"without "
                L"a safety copy",
                Wide(path).c_str(), Wide(reason).c_str());
        }
        window.AppendLogLine(e.displayText, LogColour::Red);
        const std::wstring line = e.displayText;
        e.Tell([&line](UpdateEvents& listener) { listener.ParametersNotKept(line); });
    }

    void TellMarkNotCleared(uint32_t serial, const std::string& reason) {
        const std::wstring what = platform::FormatText(
            L"System Parameter mark not cleared: %ls could not be renamed to %ls (%ls)",
            Wide(PendingParametersName(serial)).c_str(), Wide(LastParametersName(serial)).c_str(),
            Wide(reason).c_str());
        e.Tell([&what](UpdateEvents& listener) { listener.KeptMarkNotCleared(what); });
    }

    // The device holds `values` in its area: the mark goes, when it holds them
    // too. A mark this update could not replace (its safety copy failed) holds
    // other values, and stays where it is rather than take the last values'
    // place; a rename that fails leaves the mark, which the next update finds
    // equal to what it reads. Either is told in the record.
    void ClearTheMark(const ParameterArray& values) {
        if (!SerialNamesTheDevice()) return;
        const auto serial = static_cast<uint32_t>(s.serialNumber);
        const KeptFile pending = e.kept.LoadPending(serial);
        if (pending.state == KeptFile::State::Missing) return;
        std::string reason = pending.reason;
        if (pending.state == KeptFile::State::Read) {
            if (pending.values != values)
                reason = "it holds other values than the device; it is left as it is";
            else if (e.kept.ClearPending(serial, reason))
                return;
        } else {
            reason = "it " + reason + "; it is left as it is";
        }
        TellMarkNotCleared(serial, reason);
    }

    // The device answers in the mode the step needs, as the tick found it this
    // tick; else the update goes back to `wait` (the step that waits for that
    // mode, and asks again when the device stays in the other), touching
    // nothing. A poll that failed once can have shown the boot loader while the
    // device went on in its firmware: the firmware's version then compares as
    // another boot loader version, and its flash must never be erased.
    bool DeviceStillIn(Step wait) {
        const Row* waitRow = RowOf(wait);
        const LinkState mode =
            waitRow->kind == StepKind::WaitForBootloader ? kLinkBootloader : kLinkFirmware;
        if (s.linkState == mode) return true;
        s.updateStep = wait;
        return false;
    }

    void StartStage(WindowOps& window, const Stage& stage, Step next) {
        if (!DeviceStillIn(RowOf(next)->retryFrom)) return;
        s.updateStep = next;
        s.stage = stage.name;
        const int32_t attempt = e.Attempt();
        e.Tell([&stage, attempt](UpdateEvents& listener) {
            listener.StageStarted(stage.name, attempt, Engine::Attempts());
        });
        if (stage.kind == StageKind::ParameterImage) {
            KeepParametersBeforeTheErase(window);
            BuildSystemParameterImage(e, window);
            return;
        }
        e.imageFileName.Set(UpdateFileName(stage.fileRow));
        const std::wstring name = e.imageFileName.Get();
        window.SetFieldText(currentFileField, stage.caption + name);
        window.AppendLogLine(L"Programming BIN-File Encrypted: " + name, LogColour::Blue);
        e.StartWorker(stage.worker, stage.argument);
    }

    // Idle: the stage is done (the tick took its Succeeded this same tick).
    // Failed: retry from the stage's restart step. Note, Running: still working.
    // Returns true when the stage is done.
    bool WaitForWorker(Step restartStep) {
        const WorkerStatus status = e.ReadWorkerStatus();
        if (status != WorkerStatus::Idle && status != WorkerStatus::Failed) return false;
        const bool ok = status == WorkerStatus::Idle;
        const StageName stage = s.stage;
        e.Tell([stage, ok](UpdateEvents& listener) { listener.StageEnded(stage, ok); });
        if (!ok) e.ApplyRetryRule(restartStep);
        return ok;
    }

    void End(WindowOps& window, bool restartToo) {
        window.SetFieldText(progressField, L"");
        window.EnableControl(updateButton, true);
        // Info as the tick leaves it at start-up: a device in its boot loader, or
        // one that does not answer, has no values to report.
        window.EnableControl(infoButton, s.linkState == kLinkFirmware);
        if (restartToo) window.EnableControl(restartButton, true);
        window.EnableControl(exitButton, true);
        s.updateStep = kStepIdle;
    }

    // Waits for the stage's worker; a done stage goes on to `next`.
    void WaitForStage(Step restartStep, Step next) {
        if (WaitForWorker(restartStep)) s.updateStep = next;
    }

    // A restart that ends a stage; the part after it counts its failures afresh.
    void RestartForNextPart(WindowOps& window, Step next) {
        RestartAndClearFile(window, next);
        e.StartRetryCount();
    }

    // ---- the steps with work of their own ------------------------------------------------------

    // The restart after the boot loader stage: the poll follows it through
    // restartState.
    void RestartAfterBootloader() {
        if (Restart()) s.restartState = kRestartSent;
        s.updateStep = row_->next;
    }

    void WaitRestartAfterBootloader() {
        // Either mode is right here (the boot loader after a programmed one
        // may find no firmware to start), so nothing is sent again.
        if (s.linkState == kLinkFirmware && s.delayTicks == 0) s.updateStep = row_->next;
        // Back in the boot loader after the link was opened again, or without
        // the link ever dropping: go on with the firmware either way.
        if (s.restartState == kRestartInBootloader ||
            (s.linkState == kLinkBootloader && s.delayTicks == 0))
            s.updateStep = row_->other;
    }

    // After the parameter stage the device stays in its boot loader for the
    // interpolator stage: it settles, and the part after it counts its
    // failures afresh. (The mark went when the tick took the stage's success.)
    void WaitStageThenSettle() {
        if (!WaitForWorker(row_->retryFrom)) return;
        s.delayTicks = kSettleTicks;
        e.StartRetryCount();
        s.updateStep = row_->next;
    }

    // A file that cannot be opened ends the update quietly: nothing was tried.
    // One that is there but is no file the update can read is named with what it
    // is, not called missing.
    void FileNotOpened(WindowOps& window, const std::wstring& name,
                       const platform::InputFile& file) {
        std::wstring text;
        switch (file.failure()) {
            case platform::OpenFailure::Folder:
                text = L"File ERROR: " + name + L" is a folder";
                break;
            case platform::OpenFailure::NotRegular:
                text = L"File ERROR: " + name + L" is not a regular file";
                break;
            case platform::OpenFailure::Unreadable:
                text = L"File ERROR: " + name + L" cannot be read: " + file.failureText();
                break;
            default: text = L"File not found: " + name; break;
        }
        window.AppendLogLine(text, LogColour::Red);
        s.updateStep = kStepEndQuietly;
    }

    // Each file is tested as its stage will test it, before the device is touched:
    // a file its stage would refuse would otherwise be found only after the stages
    // before it had changed the device, and retrying does not make a file better.
    // False when a file failed: its stage's text is logged and the update ends.
    bool FilesFitTheirStages(WindowOps& window) {
        for (const Stage* stage : kStages) {
            if (stage->checkFile == nullptr) continue;
            const std::wstring name = UpdateFileName(stage->fileRow);
            platform::InputFile file;
            if (!file.Open(name)) {  // gone since it was found a moment ago
                FileNotOpened(window, name, file);
                return false;
            }
            const FileCheck check = stage->checkFile(file, stage->argument, name);
            if (check.code == 0) continue;
            window.SetFieldText(currentFileField, stage->caption + name);
            window.AppendLogLine(check.message, LogColour::Red);
            s.updateStep = kStepEndWithError;
            return false;
        }
        return true;
    }

    void CheckFiles(WindowOps& window) {
        window.ClearLog();
        s.wrongModeTicks = 0;
        s.requestRepeats = 0;
        platform::InputFile file;
        bool present = ReadBootloaderVersion(e, file);
        for (int row = 1; present && row < kUpdateFileCount; ++row) {
            e.imageFileName.Set(UpdateFileName(row));
            present = file.Open(e.imageFileName.Get());
        }
        file.Close();
        if (!present) {
            FileNotOpened(window, e.imageFileName.Get(), file);
            return;
        }
        if (!FilesFitTheirStages(window)) return;
        window.AppendLogLine(L"Start Update", LogColour::Blue);
        s.updateStep = row_->next;
    }

    void CompareBootloaderVersion(WindowOps& window) {
        uint8_t a = 0, b = 0, c = 0, d = 0;
        // Only a version that was read is compared: the outputs of a failed read
        // (negative: the link is lost; 0 or more is a read, as the tick takes it)
        // are not defined, and taken for a different version they would have the
        // boot loader erased, the one area whose loss leaves the device unable to
        // start. Wait for the boot loader again (the tick reports the link) and
        // read once more, under the retry rule: a read that fails while the tick's
        // reads succeed must not keep the update here for ever.
        if (!DeviceStillIn(row_->retryFrom)) return;
        if (e.device.ReadVersion(0, &a, &b, &c, &d) < 0) {
            window.AppendLogLine(L"Bootloader Version ERROR: the device did not answer",
                                 LogColour::Red);
            e.ApplyRetryRule(row_->retryFrom);
            return;
        }
        const int32_t version = a << 12 | b << 8 | c << 4 | d;
        // A part of 16 or more is no version a boot loader has: it never
        // reads as equal (0.5.16.2 would make 0602), so the boot loader is
        // programmed.
        const bool versionParts = a < 16 && b < 16 && c < 16 && d < 16;
        if (!versionParts || version != e.fileBootloaderVersion) {
            s.updateStep = row_->next;
            return;
        }
        e.displayText = platform::FormatText(L"Bootloader Version OK %04X", version);
        window.AppendLogLine(e.displayText, LogColour::Blue);
        s.updateStep = row_->other;
    }

    void ParameterError(WindowOps& window, const std::wstring& line) {
        window.AppendLogLine(L"System Parameter ERROR: " + line, LogColour::Red);
    }

    // Which values the parameter stage programs, decided before anything is
    // erased. The values read are the device's own unless they read erased (every
    // one 0xFFFFFFFF): an earlier update was cut short in this stage, and the
    // values kept for the device then take their place. Kept values never replace
    // values a device holds, and a kept file that cannot be read is never
    // overwritten. False when the update must end here; a red line says why and
    // what to do.
    bool DecideParameters(WindowOps& window) {
        const ParameterArray read = ParametersInMemory();
        const bool erased = ParametersErased(read);
        if (!SerialNamesTheDevice()) {
            // No file can name the device: its own values are programmed back.
            if (!erased) return true;
            ParameterError(window,
                           L"the device's system parameters are erased and its serial number "
                           L"is not known; call support");
            return false;
        }
        const auto serial = static_cast<uint32_t>(s.serialNumber);
        const KeptFile pending = e.kept.LoadPending(serial);
        const KeptFile last = e.kept.LoadLast(serial);
        for (const KeptFile* file : {&pending, &last}) {
            if (file->state != KeptFile::State::NotRead) continue;
            ParameterError(
                window,
                platform::FormatText(
                    L"%ls cannot be read (%ls). It is left as it is and the system "
                    L"parameter area is not touched: repair or move the file away, then run "
                    L"Update again",
                    Wide(file->path).c_str(), Wide(file->reason).c_str()));
            return false;
        }
        // Kept values that read erased themselves are none.
        const auto holdsValues = [](const KeptFile& file) {
            return file.state == KeptFile::State::Read && !ParametersErased(file.values);
        };
        if (!erased) {
            e.kept.RememberRead(serial, read);
            if (!holdsValues(pending)) return true;
            if (pending.values == read) {
                // The earlier update ended before its mark went, with the area
                // intact: nothing is lost, the mark goes.
                ClearTheMark(read);
                return true;
            }
            ParameterError(
                window,
                platform::FormatText(
                    L"the device's system parameters differ from those an interrupted "
                    L"update kept in %ls. If the device was calibrated since, move that "
                    L"file away and run Update again; if not, keep the file and call support",
                    Wide(pending.path).c_str()));
            return false;
        }
        // The area reads erased. The freshest values win: those this run read
        // from the device itself (an update that failed after the erase, its
        // safety copy not written), then the mark's, then the last ones kept.
        const KeptFile* file = holdsValues(pending) ? &pending
                               : holdsValues(last)  ? &last
                                                    : nullptr;
        ParameterArray kept{};
        if (e.kept.Remembered(serial, kept) && (file == nullptr || file->values != kept)) {
            e.displayText = L"System Parameter kept by an interrupted update of this run";
        } else if (file == nullptr) {
            ParameterError(window,
                           platform::FormatText(
                               L"the device's system parameters are erased and no values are "
                               L"kept for serial number %X here. Restore them from the record "
                               L"and %ls of the computer that last updated this device, or "
                               L"call support",
                               serial, Wide(LastParametersName(serial)).c_str()));
            return false;
        } else if (file->unchecked) {
            // Nothing in such a file says whose values they are, or that they
            // are whole: they are not programmed blindly.
            ParameterError(window,
                           platform::FormatText(
                               L"%ls was written by an earlier version, without serial number and "
                               L"checksum, and the device's system parameters are erased. Compare "
                               L"its values with the device's records, then call support",
                               Wide(file->path).c_str()));
            return false;
        } else {
            kept = file->values;
            e.displayText =
                file == &pending
                    ? platform::FormatText(L"System Parameter kept by an interrupted update: %ls",
                                           Wide(PendingParametersName(serial)).c_str())
                    : platform::FormatText(L"System Parameter kept by the last update: %ls",
                                           Wide(LastParametersName(serial)).c_str());
        }
        for (int n = 0; n < kParameterCount; ++n)
            s.parameterValues[n] = kept[static_cast<size_t>(n)];
        window.AppendLogLine(e.displayText, LogColour::Blue);
        return true;
    }

    // The parameters are programmed back only when every one was read: writing
    // values that were never read would replace the device's own (hardware
    // version, date, calibration) with garbage and still end in success.
    void ReadSystemParameters(WindowOps& window) {
        bool allRead = true;
        for (int32_t n = 0; n < kParameterCount; ++n) {
            int32_t value = 0;
            allRead = (e.device.ReadSystemParameter(0, n, &value) == 1) && allRead;
            s.parameterValues[n] = value;
        }
        if (!allRead) {
            window.AppendLogLine(L"Read System Parameter ERROR", LogColour::Red);
            e.ApplyRetryRule(row_->retryFrom);
            return;
        }
        window.AppendLogLine(L"Read System Parameter OK", LogColour::Green);
        // The record keeps what was read whatever follows, so that support can
        // restore the device from it.
        const ParameterArray read = ParametersInMemory();
        const auto serial = static_cast<uint32_t>(s.serialNumber);
        if (SerialNamesTheDevice()) {
            const std::string text = KeptParametersText(serial, read);
            e.Tell(
                [serial, &text](UpdateEvents& listener) { listener.ParametersRead(serial, text); });
        }
        if (!DecideParameters(window)) {
            s.updateStep = kStepEndWithError;
            return;
        }
        s.parametersKeptTried = false;
        if (SerialNamesTheDevice() && ParametersInMemory() != read) {
            const std::string text = KeptParametersText(serial, ParametersInMemory());
            e.Tell([serial, &text](UpdateEvents& listener) {
                listener.ParametersToProgram(serial, text);
            });
        }
        s.updateStep = row_->next;
    }

    // The saves and the parameter writes reached the device only when its
    // firmware answered from the first save to the end of the settle delay after
    // the writes: a tick that saw the link down (or the device anything but its
    // running firmware) meanwhile means they may not have. The results say
    // nothing about that: a save answers non-zero when saved, negative values
    // included, and the writes' results are not defined. Then the firmware is
    // waited for and all of it repeated.
    bool SavingLost(WindowOps& window, bool lost) {
        if (!lost) return false;
        window.AppendLogLine(L"Save ERROR: the device did not answer", LogColour::Red);
        e.ApplyRetryRule(row_->retryFrom);
        return true;
    }
    bool LinkSeenDown() { return s.linkState != kLinkFirmware; }

    // Either save of the device's parameters (module or user): device 0 in, the
    // result out.
    using SaveParametersFn = int32_t(QDX_CALL*)(int32_t device);
    static_assert(std::is_same_v<SaveParametersFn, device::SaveModuleParametersFn> &&
                  std::is_same_v<SaveParametersFn, device::SaveUserParametersFn>);

    // A save the device refuses (result 0) only leaves out its "Save OK".
    void Save(WindowOps& window, const wchar_t* line, SaveParametersFn save, Step next) {
        if (SavingLost(window, LinkSeenDown())) return;
        window.AppendLogLine(line, LogColour::Blue);
        if (save(0) != 0) window.AppendLogLine(L"Save OK", LogColour::Green);
        s.updateStep = next;
    }

    // The last writes after the saves: the module parameters the update leaves
    // at 0. Then the firmware settles once more before the end.
    void ClearModuleParameters(WindowOps& window) {
        if (SavingLost(window, LinkSeenDown())) return;
        for (int32_t p = device::kFirstClearedModuleParameter;
             p <= device::kLastClearedModuleParameter; ++p)
            e.device.WriteModuleParameter(0, p, 0);
        s.delayTicks = kSettleTicks;
        s.updateStep = row_->next;
    }

    void SettleBeforeEnd(WindowOps& window) {
        if (!SavingLost(window, LinkSeenDown())) WaitForDelay(row_->next);
    }

    void EndOk(WindowOps& window) {
        // The tick's look at the device right after the delay counts too.
        if (SavingLost(window, LinkSeenDown())) return;
        window.AppendLogLine(L"", LogColour::Black);
        window.AppendLogLine(L"QDX-Update OK", LogColour::Green);
        End(window, true);
    }

    void EndWithError(WindowOps& window) {
        window.AppendLogLine(L"", LogColour::Black);
        window.AppendLogLine(L"QDX-Update ERROR", LogColour::Red);
        End(window, false);
    }

    void Run(WindowOps& window);

private:
    Engine& e;
    UpdateState& s;
    const Row* row_ = nullptr;  // the step's row
};

static_assert(PlanInStepOrder(), "the plan's rows are in the order of their steps");
void Sequence::Run(WindowOps& window) {
    WatchDeviceAway(e, window);
    row_ = RowOf(s.updateStep);
    if (row_ == nullptr) {
        s.updateStep = kStepIdle;  // no update runs (or a step no row has)
        return;
    }
    if (e.OtherSerial() >= 0 && row_->kind != StepKind::EndWithError &&
        row_->kind != StepKind::EndQuietly) {
        // No worker runs (the poll that found it waits for workers): the
        // update stops here, before a step reads or writes the other device.
        window.AppendLogLine(
            platform::FormatText(L"another device answers: serial %X; the update of %X stopped",
                                 static_cast<unsigned>(e.OtherSerial()),
                                 static_cast<unsigned>(e.PinnedSerial())),
            LogColour::Red);
        s.updateStep = kStepEndWithError;
        row_ = RowOf(s.updateStep);
    }
    const Row& row = *row_;
    switch (row.kind) {
        case StepKind::CheckFiles: CheckFiles(window); break;
        case StepKind::EnterBootloader: EnterBootloader(row.next); break;
        case StepKind::WaitForBootloader: WaitForBootloader(window, row.next); break;
        case StepKind::WaitForFirmware: WaitForFirmware(window, row.next); break;
        case StepKind::CompareBootloader: CompareBootloaderVersion(window); break;
        case StepKind::StartStage: StartStage(window, *row.stage, row.next); break;
        case StepKind::WaitStage: WaitForStage(row.retryFrom, row.next); break;
        case StepKind::WaitStageThenSettle: WaitStageThenSettle(); break;
        case StepKind::RestartAfterBootloader: RestartAfterBootloader(); break;
        case StepKind::WaitRestartAfterBootloader: WaitRestartAfterBootloader(); break;
        case StepKind::RestartForNextPart: RestartForNextPart(window, row.next); break;
        case StepKind::ReadParameters: ReadSystemParameters(window); break;
        case StepKind::SaveModuleParameters:
            Save(window, L"Save All Module Parameter", e.device.SaveModuleParameters, row.next);
            break;
        case StepKind::SaveUserParameters:
            Save(window, L"Save All User Parameter", e.device.SaveUserParameters, row.next);
            break;
        case StepKind::ClearModuleParameters: ClearModuleParameters(window); break;
        case StepKind::SettleBeforeEnd: SettleBeforeEnd(window); break;
        case StepKind::EndOk: EndOk(window); break;
        case StepKind::EndWithError: EndWithError(window); break;
        case StepKind::EndQuietly: End(window, false); break;
    }
}

}  // namespace

void Engine::RunStep(WindowOps& window) {
    if (state.delayTicks > 0) --state.delayTicks;  // a tick of the delay has passed
    const Step before = state.updateStep;
    Sequence(*this).Run(window);
    if (before == kStepIdle || state.updateStep != kStepIdle) return;
    // Only kStepEndOk ends an update with "QDX-Update OK".
    const bool ok = before == kStepEndOk;
    const DeviceLeft left = ok ? DeviceLeft::UpdatedAndSaved : DeviceLeftAs();
    Tell([ok, left](UpdateEvents& listener) { listener.Ended(ok, left); });
}

bool Engine::CheckFilesOnly(WindowOps& window) {
    // No update starts or ends here: nothing is told to the listeners.
    state.updateStep = kStepCheckFiles;
    Sequence(*this).Run(window);
    const bool good = state.updateStep == kStepEnterBootloader;
    if (!good) Sequence(*this).Run(window);  // the update's end after a bad file
    state.updateStep = kStepIdle;
    return good;
}

void Engine::WorkerSuccessTaken() {
    Sequence sequence(*this);
    if (state.stage == StageName::SystemParameters)
        sequence.ClearTheMark(sequence.ParametersInMemory());
}

}  // namespace update
