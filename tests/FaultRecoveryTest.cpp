// Faults that an update must get over: saves that did not reach the device, a
// stage in the boot loader retried after the device lost its power, the
// device's parameters over an update cut short, and the waits' bounds.
#include <gtest/gtest.h>

#include <filesystem>

#include "device/DeviceFacts.h"
#include "platform/Text.h"
#include "platform/UserFiles.h"
#include "record/CloseSummary.h"
#include "tests/FaultSweep.h"
#include "tests/Harness.h"
#include "update/KeptParameters.h"
#include "update/UpdateSequence.h"

using sim::Op;
using testing_support::Harness;

namespace {

const std::wstring kSaveLost = L"Save ERROR: the device did not answer";

size_t CountLines(const Harness& h, const std::wstring& text) {
    size_t n = 0;
    for (const std::wstring& line : h.LogTexts()) n += line == text;
    return n;
}

std::string AllLines(const Harness& h) {
    std::string all;
    for (const std::wstring& line : h.LogTexts()) all += platform::ToUtf8(line) + "\n";
    return all;
}

// Ticks an update until its sequence reaches `step`.
void UpdateUntil(Harness& h, update::Step step) {
    h.dlg.OnUpdateButton();
    ASSERT_TRUE(h.TickUntil([&h, step] { return h.engine.state.updateStep == step; }));
}

// ---- the saves ------------------------------------------------------------------------------

// A save that did not reach the device is never taken for done: no "Save OK"
// for it, a Red line, and the saves and writes repeated on the device's
// firmware; the update then completes with both saves and the nine writes made
// since the device last started.
TEST(SavingSteps, SavesThatDidNotReachTheDeviceAreRepeated) {
    struct Case {
        const char* what;
        sim::Fault fault;
    } cases[] = {
        {"power cut at the module save", sim::PowerCutAt(Op::SaveModuleParameters, 1)},
        {"power cut at the user save", sim::PowerCutAt(Op::SaveUserParameters, 1)},
        {"power cut at the 1st write", sim::PowerCutAt(Op::WriteModuleParameter, 1)},
        {"power cut at the 9th write", sim::PowerCutAt(Op::WriteModuleParameter, 9)},
    };
    for (const Case& c : cases) {
        sim::Config config = sweep::SweepConfig();
        config.faults.push_back(c.fault);
        Harness h(config);
        h.Init();
        h.Tick();
        const auto originals = h.device.SystemParameters();
        ASSERT_TRUE(h.Update()) << c.what;
        const std::vector<std::wstring> lines = h.LogTexts();
        EXPECT_EQ(lines.back(), L"QDX-Update OK") << c.what << "\n" << AllLines(h);
        EXPECT_EQ(CountLines(h, kSaveLost), 1u) << c.what << "\n" << AllLines(h);
        // The lost save is followed by the red line before anything else is
        // asked of the device. (A save that answers non-zero is taken for
        // saved, as the library says, the unreachable device's -1 included:
        // its "Save OK" may come first; the link watch tells the truth.)
        const std::wstring lostSave = c.fault.op == Op::SaveUserParameters
                                          ? L"Save All User Parameter"
                                          : L"Save All Module Parameter";
        auto at = std::find(lines.begin(), lines.end(), lostSave);
        if (c.fault.op != Op::WriteModuleParameter) {
            ASSERT_NE(at, lines.end());
            if (*(at + 1) == L"Save OK") ++at;
            EXPECT_EQ(*(at + 1), kSaveLost) << c.what;
        }
        EXPECT_EQ(sweep::DeviceMatches(h, originals), "") << c.what;
    }
}

// The link watch: a device that goes away after the saves, while the tick
// waits out the delay after the writes, may have lost the writes; so is one
// that answers in its boot loader at the tick after the delay.
TEST(SavingSteps, ADeviceSeenAwayBeforeTheEndHasTheSavesRepeated) {
    for (update::Step step : {update::kStepSettleBeforeEnd, update::kStepEndOk}) {
        Harness h;
        h.Init();
        h.Tick();
        UpdateUntil(h, step);
        // The next tick's poll meets a device without power.
        h.device.AddFault(sim::PowerCutAt(
            Op::ReadVersion, static_cast<int64_t>(h.device.CountCalls(Op::ReadVersion)) + 1));
        ASSERT_TRUE(h.TickUntil([&] { return h.engine.state.updateStep == update::kStepIdle; }));
        EXPECT_EQ(CountLines(h, kSaveLost), 1u) << step << "\n" << AllLines(h);
        EXPECT_EQ(CountLines(h, L"Save OK"), 4u) << step;
        EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK") << step;
        const sim::Device::SinceStart since = h.device.sinceStart();
        EXPECT_EQ(since.moduleSaves, 1) << step;
        EXPECT_EQ(since.userSaves, 1) << step;
        EXPECT_EQ(since.moduleWrites.size(), 9u) << step;
    }
}

// Saves that never reach the device end the update under the retry rule: the
// device loses its power at every module save. (It answers as it goes, and a
// save's non-zero answer is taken for saved: the link watch tells the truth.)
TEST(SavingSteps, SavesThatNeverReachTheDeviceEndTheUpdateAfterElevenTries) {
    sim::Config config;
    config.faults.push_back(sim::PowerCutAt(Op::SaveModuleParameters, 1).Always());
    Harness h(config);
    h.Init();
    ASSERT_TRUE(h.Update());
    EXPECT_EQ(h.LogTexts().back(), L"QDX-Update ERROR");
    EXPECT_EQ(CountLines(h, kSaveLost), static_cast<size_t>(update::kRetryLimit + 1));
    EXPECT_EQ(h.device.sinceStart().moduleSaves, 0);
    EXPECT_EQ(h.device.CountCalls(Op::SaveUserParameters), 0u);
    EXPECT_TRUE(h.window.enabled(ui::updateButton));
    EXPECT_FALSE(h.window.enabled(ui::restartButton));
}

// ---- a stage in the boot loader after a power cut ------------------------------------------

// A power cut in the interpolator stage brings the device back in its firmware
// (which is complete by then): the retry sends it to the boot loader first, and
// the same update completes.
TEST(BootLoaderStages, APowerCutInTheInterpolatorStageIsRecoveredInTheSameUpdate) {
    struct Case {
        const char* what;
        Op op;
        int64_t nth;  // with the boot loader not programmed
    } cases[] = {
        {"its erase", Op::EraseSector, 3},
        {"its first page", Op::ProgramPage, 384 + 8 + 1},
        {"its last page", Op::ProgramPage, 384 + 8 + 8},
    };
    for (const Case& c : cases) {
        sim::Config config;
        config.faults.push_back(sim::PowerCutAt(c.op, c.nth));
        Harness h(config);
        h.Init();
        h.Tick();
        const auto originals = h.device.SystemParameters();
        ASSERT_TRUE(h.Update()) << c.what;
        EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK") << c.what << "\n" << AllLines(h);
        EXPECT_EQ(h.device.Flash(device::kInterpolatorSector),
                  sweep::Contents(samples::Kind::Interpolator))
            << c.what;
        EXPECT_EQ(h.device.SystemParameters(), originals) << c.what;
        const auto trace = h.device.Trace();
        size_t erases = 0;
        for (const sim::Call& call : trace)
            erases += call.op == Op::EraseSector && call.args[0] == device::kInterpolatorSector;
        EXPECT_EQ(erases, 2u) << c.what << ": the stage once more, in the boot loader";
    }
}

// ---- the device's parameters over an interrupted update -------------------------------------

std::string PendingFile(const Harness& h) {
    return (h.folder.path() / update::PendingParametersName(0x1A2B)).string();
}
const std::wstring kKeptLine =
    L"System Parameter kept by an interrupted update: parameters-1A2B-pending.txt";

// The parameter stage fails for good, or the tool stops while the area is
// erased, or the device loses its power in the stage: the device's own
// parameters come back, from the values kept on disk when the update that
// reads them finds the area erased.
TEST(KeptParameters, TheDevicesParametersSurviveAnInterruptedUpdate) {
    enum How { ElevenFailures, ToolStopped, PowerCut };
    for (How how : {ElevenFailures, ToolStopped, PowerCut}) {
        Harness h;
        h.Init();
        h.Tick();
        const auto originals = h.device.SystemParameters();
        UpdateUntil(h, update::kStepStartParameterStage);
        const auto nextPage = static_cast<int64_t>(h.device.CountCalls(Op::ProgramPage)) + 1;
        if (how == PowerCut) {
            h.device.AddFault(sim::PowerCutAt(Op::ProgramPage, nextPage + 2));
            ASSERT_TRUE(
                h.TickUntil([&] { return h.engine.state.updateStep == update::kStepIdle; }));
            EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK") << AllLines(h);
        } else {
            // Each try fails at its first page, the area erased.
            h.device.AddFault(sim::Fails(Op::ProgramPage, sim::kLinkError)
                                  .From(nextPage)
                                  .Times(update::kRetryLimit + 1));
            if (how == ElevenFailures) {
                ASSERT_TRUE(
                    h.TickUntil([&] { return h.engine.state.updateStep == update::kStepIdle; }));
                EXPECT_EQ(h.LogTexts().back(), L"QDX-Update ERROR");
            } else {
                h.Tick();  // the worker erases the area and fails; then the tool is gone
                ASSERT_TRUE(testing_support::WaitWhileWorkerRuns(h.engine));
            }
            EXPECT_TRUE(std::filesystem::exists(PendingFile(h))) << how;
            h.device.ClearFaults();
            // The device starts again from its erased area.
            ASSERT_EQ(h.device.RestartDevice(0), 1);
            h.device.Advance(h.device.config().rebootUs);
            EXPECT_EQ(h.device.ParametersAtNextStart()[device::kHardwareVersionParameter], -1);
            if (how == ToolStopped) {
                h.NewToolRun();  // a new run of the tool
                h.window.ClearLog();
                h.Init();
            }
            h.Tick();
            ASSERT_TRUE(h.Update()) << how;
            EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK") << how << "\n" << AllLines(h);
            EXPECT_EQ(CountLines(h, kKeptLine), 1u) << how << "\n" << AllLines(h);
        }
        EXPECT_EQ(h.device.SystemParameters(), originals) << how;
        EXPECT_EQ(h.device.ParametersAtNextStart(), originals) << how;
        EXPECT_FALSE(std::filesystem::exists(PendingFile(h))) << how << ": the mark is cleared";
        EXPECT_TRUE(std::filesystem::exists(h.folder.path() / "parameters-1A2B.txt")) << how;
    }
}

// ---- the waits ------------------------------------------------------------------------------

// The ticks in the wrong mode count from the device's last return: a device
// that drops its link in between is given the whole five seconds again.
TEST(Waits, TheWrongModeCountStartsAgainWhenTheLinkIsSeenDown) {
    sim::Config config;
    config.faults.push_back(sim::Fails(Op::EnterBootloader, 0));  // refused: stays in firmware
    Harness h(config);
    h.Init();
    h.Tick();
    h.dlg.OnUpdateButton();
    ASSERT_TRUE(h.TickUntil([&] { return h.device.CountCalls(Op::EnterBootloader) == 1; }));
    const int refusedAt = h.ticks;
    // Four seconds in the firmware, then the device drops its link (a power
    // cut at the next poll) and is back in its firmware 300 ms later.
    ASSERT_FALSE(h.TickUntil([&] { return h.device.CountCalls(Op::EnterBootloader) == 2; }, 80));
    h.device.AddFault(sim::PowerCutAt(
        Op::ReadVersion, static_cast<int64_t>(h.device.CountCalls(Op::ReadVersion)) + 1));
    ASSERT_TRUE(h.TickUntil([&] { return h.device.CountCalls(Op::EnterBootloader) == 2; }));
    EXPECT_GT(h.ticks - refusedAt, 80 + update::kWrongModeTicks)
        << "five seconds in the wrong mode after the device came back";
    ASSERT_TRUE(h.TickUntil([&] { return h.engine.state.updateStep == update::kStepIdle; }));
    EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK");
}

// After a boot-loader request the device did not follow, a serial number read
// that fails once or twice makes the poll show the boot loader while the
// device goes on in its firmware. The firmware's version then reads as
// another boot loader version: nothing may be erased until the device
// answers in its boot loader, and the boot loader (the file's own here) is
// never programmed.
TEST(Waits, APollThatShowsTheBootLoaderByMistakeErasesNothing) {
    for (int64_t failedReads : {1, 2}) {
        Harness h(sweep::SweepConfig(sweep::Bootloader::Same));
        h.device.AddFault(sim::Fails(Op::EnterBootloader, 0));  // stays in its firmware
        h.Init();
        h.Tick();
        h.dlg.OnUpdateButton();
        ASSERT_TRUE(h.TickUntil([&] { return h.device.CountCalls(Op::EnterBootloader) == 1; }));
        const auto serialReads = static_cast<int64_t>(h.device.CountCalls(Op::ReadSerialNumber));
        h.device.AddFault(sim::Fails(Op::ReadSerialNumber, sim::kLinkError)
                              .From(serialReads + 1)
                              .Times(failedReads));
        ASSERT_TRUE(h.TickUntil([&] { return h.engine.state.updateStep == update::kStepIdle; }));
        EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK") << failedReads;
        size_t requests = 0;
        for (const sim::Call& c : h.device.Trace()) {
            requests += c.op == Op::EnterBootloader;
            if (c.op != Op::EraseSector) continue;
            EXPECT_GE(requests, 2u) << failedReads << ": an erase before the device took a request";
            EXPECT_NE(c.args.at(0), device::kBootloaderSector) << failedReads;
        }
        EXPECT_EQ(CountLines(h, L"Bootloader Version OK 0602"), 1u) << failedReads;
    }
}

// The version read of the boot-loader compare fails each time, while the
// tick's reads succeed: a Red line per failure and the retry rule, so the
// update ends after the eleventh.
TEST(Waits, AVersionReadThatKeepsFailingEndsTheUpdate) {
    static Harness* current = nullptr;
    static int lastTick = -1;
    // The compare's read is the second ReadVersion of its tick (the poll's is the first).
    static device::ReadVersionFn simRead = nullptr;
    Harness h;
    current = &h;
    simRead = h.engine.device.ReadVersion;
    h.engine.device.ReadVersion = [](int32_t dev, uint8_t* a, uint8_t* b, uint8_t* c,
                                     uint8_t* d) -> int32_t {
        const bool second = lastTick == current->ticks;
        lastTick = current->ticks;
        if (second && current->engine.state.updateStep == update::kStepCompareBootloaderVersion)
            return sim::kLinkError;
        return simRead(dev, a, b, c, d);
    };
    h.Init();
    h.Tick();
    const bool ended = h.Update(5000);
    h.engine.device.ReadVersion = simRead;
    ASSERT_TRUE(ended) << "the update never ended";
    EXPECT_EQ(CountLines(h, L"Bootloader Version ERROR: the device did not answer"),
              static_cast<size_t>(update::kRetryLimit + 1));
    EXPECT_EQ(h.LogTexts().back(), L"QDX-Update ERROR");
    EXPECT_EQ(h.device.CountCalls(Op::EraseSector), 0u);
    EXPECT_TRUE(h.window.enabled(ui::updateButton));
}

}  // namespace

// ---- what a cut-short update leaves ------------------------------------------------------

// What the device is left as comes from what the update has asked of it, not
// from the step it stands in: a bad file found in the first step changed
// nothing, and the saves count only after the settle second that follows them.
TEST(LeftAs, TheDeviceIsUnchangedUntilTheUpdateAsksItAndSavedOnlyWhenConfirmed) {
    {
        Harness h;
        std::vector<uint8_t> fpga = samples::FileBytes(samples::Kind::Fpga);
        fpga[8] = 0x5A;  // not the FPGA area's start address
        ASSERT_TRUE(samples::WriteFile("QDX140-GA0010.Bic", fpga));
        h.Init();
        h.Tick();
        h.dlg.OnUpdateButton();
        h.Tick();
        ASSERT_EQ(h.engine.state.updateStep, update::kStepEndWithError) << AllLines(h);
        EXPECT_EQ(record::DeviceLeftAs(h.engine), L"the device is unchanged.");
        EXPECT_EQ(h.device.CountCalls(Op::EnterBootloader), 0u);
    }
    Harness h;
    h.Init();
    h.Tick();
    UpdateUntil(h, update::kStepSettleBeforeEnd);
    EXPECT_EQ(record::DeviceLeftAs(h.engine),
              L"the device is updated; its parameters were saved, but the device has not yet "
              L"confirmed it; run Update again if in doubt.");
    ASSERT_TRUE(h.TickUntil([&] { return h.engine.state.updateStep == update::kStepEndOk; }));
    EXPECT_EQ(record::DeviceLeftAs(h.engine),
              L"the device is updated and its parameters are saved.");
}
