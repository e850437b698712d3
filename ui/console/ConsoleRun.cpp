#include "ui/console/ConsoleRun.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Text.h"
#include "ui/Shell.h"
#include "update/Areas.h"
#include "update/Engine.h"

namespace ui::console {
namespace {

constexpr const char* kProgram = "qdx-update-cli";

// A window that only keeps the lines: the file check before any device call.
class LineCollector : public WindowOps {
public:
    struct Line {
        std::wstring text;
        LogColour colour;
    };
    void SetFieldText(int, const std::wstring&) override {}
    void EnableControl(int, bool) override {}
    void RefreshControl(int) override {}
    void AppendLogLine(std::wstring text, LogColour colour) override {
        lines.push_back({std::move(text), colour});
    }
    void ClearLog() override { lines.clear(); }
    std::vector<Line> lines;
};

std::string Utf8(const std::wstring& text) { return platform::ToUtf8(text); }

}  // namespace

ConsoleRun::ConsoleRun(update::Engine& engine, const Options& options, Output output,
                       std::string recordsFolder)
    : engine_(engine),
      options_(options),
      nowMs_(output.nowMs),
      writer_(std::move(output), options.json, options.command == Command::Watch),
      session_(engine, *this, std::move(recordsFolder),
               record::Clocks{nowMs_, record::Clocks{}.localTime}) {
    engine_.AddEvents(this);
    startMs_ = nowMs_();
    // A records folder named on the command line may be shared by stations.
    if (!options_.records.empty()) session_.recorder().NameRecordsByStation(true);
    if (options_.recordTraffic != Options::Traffic::Unset)
        session_.recorder().RecordTraffic(true, options_.recordTraffic == Options::Traffic::Full
                                                    ? device::traffic::Data::Full
                                                    : device::traffic::Data::Digest);
}

ConsoleRun::~ConsoleRun() { engine_.RemoveEvents(this); }

void ConsoleRun::ParametersNotKept(const std::wstring& line) {
    TagDevice();
    writer_.Write(event::ParametersNotKept{Utf8(line), Seconds(startMs_)});
}

double ConsoleRun::Seconds(int64_t sinceMs) const {
    return static_cast<double>(nowMs_() - sinceMs) / 1000.0;
}

std::string ConsoleRun::field(int controlId) const {
    const auto found = fields_.find(controlId);
    return found == fields_.end() ? std::string() : Utf8(found->second);
}

// The update's first step on a window of its own: its lines are shown only
// when a file fails, exactly as the window would show them.
bool ConsoleRun::CheckFiles(bool quietWhenGood) {
    LineCollector lines;
    if (engine_.CheckFilesOnly(lines)) {
        if (!quietWhenGood)
            for (int row = 0; row < update::kUpdateFileCount; ++row)
                Log("File OK: " + Utf8(update::UpdateFileName(row)), LogColour::Black);
        return true;
    }
    for (const LineCollector::Line& line : lines.lines) Log(Utf8(line.text), line.colour);
    return false;
}

bool ConsoleRun::Start() {
    if (options_.command == Command::Check) {
        const bool good = CheckFiles(false);
        Finish(good ? kExitOk : kExitBadFile, good ? "OK" : "bad file");
        return false;
    }
    if (options_.command == Command::Update && !CheckFiles(true)) {
        Finish(kExitBadFile, "bad file");
        return false;
    }
    session_.Start();
    waitTicks_ = options_.waitSeconds * kTicksPerSecond;
    phase_ = options_.command == Command::Watch ? Phase::Watching : Phase::WaitDevice;
    ReportLink();
    return true;
}

bool ConsoleRun::Tick() {
    if (ended_) return false;
    const bool closeDue = session_.Tick();
    ReportLink();
    if (ended_) return false;  // the update ended in this tick
    if (session_.close().closing()) {
        if (closeDue) FinishInterrupted();
        return !ended_;
    }
    if (phase_ == Phase::Updating && options_.awayLimitSeconds > 0 && WaitedTooLong()) return false;
    switch (phase_) {
        case Phase::WaitDevice: {
            // A device to work with: its Info needs the firmware.
            const bool answering = !engine_.UpdateRuns() &&
                                   (options_.command == Command::Info ? engine_.DeviceRunsFirmware()
                                                                      : engine_.DeviceAnswers());
            if (answering) {
                OnDeviceAnswering();
            } else if (!options_.repeat && --waitTicks_ <= 0) {
                writer_.Message(std::string(kProgram) + ": no device answered within " +
                                std::to_string(options_.waitSeconds) + " s (" +
                                (engine_.Link() == update::kLinkBootloader
                                     ? "the device runs its boot loader, which has no Info"
                                     : "check the cable and the power") +
                                ")");
                Finish(kExitNoDevice, "no device");
            }
            break;
        }
        case Phase::NextDevice:
            if (line_.NextAnswers({!engine_.DeviceAnswers(), engine_.DeviceAnswers(),
                                   engine_.Link() == update::kLinkBootloader,
                                   engine_.SerialNumber()}))
                OnDeviceAnswering();
            break;
        default: break;
    }
    return !ended_;
}

// A serial number as the record's name has it ("unknown" before the
// firmware told one). An update's device is the one it pinned; the one that
// answers now may be another.
std::string ConsoleRun::SerialText(int64_t serial) {
    if (serial < 0) return "unknown";
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(serial));
    return text;
}

void ConsoleRun::OnDeviceAnswering() {
    switch (options_.command) {
        case Command::Update:
            if (!TheExpectedDevice() || !TheScannedDevice()) return;
            if (options_.repeat && !options_.again && line_.UpdatedOk(engine_.SerialNumber()) &&
                engine_.DeviceRunsFirmware()) {
                writer_.Message(std::string(kProgram) + ": serial " +
                                SerialText(engine_.SerialNumber()) +
                                " was updated OK in this run: not again (--again updates it)");
                line_.Skipped();
                return;
            }
            phase_ = Phase::Updating;
            session_.Update();
            break;
        case Command::Info:
            session_.Info();
            Finish(kExitOk, "OK");
            break;
        case Command::Restart: {
            const bool accepted = session_.Restart();
            if (!accepted)
                writer_.Message(std::string(kProgram) + ": the device did not accept the restart");
            Finish(accepted ? kExitOk : kExitUpdateError, accepted ? "OK" : "ERROR");
            break;
        }
        default: break;
    }
}

// update --away-limit: a device that does not answer while the update waits
// for it (no worker holds it) is waited for that long, with a line every 30 s
// past the log's own at 30 s; then the update ends as after an
// interruption, saying what the device is left as.
bool ConsoleRun::WaitedTooLong() {
    if (engine_.DeviceAnswers() || engine_.WorkerHoldsDevice()) {
        awayTicks_ = 0;
        return false;
    }
    ++awayTicks_;
    constexpr int kRepeatTicks = 30 * kTicksPerSecond;
    if (awayTicks_ % kRepeatTicks == 0 && awayTicks_ > kRepeatTicks)
        writer_.Message(std::string(kProgram) + ": still waiting for the device: no answer for " +
                        std::to_string(awayTicks_ / kTicksPerSecond) + " s");
    if (awayTicks_ < options_.awayLimitSeconds * kTicksPerSecond) return false;
    writer_.Message(std::string(kProgram) + ": the device has not answered for " +
                    std::to_string(options_.awayLimitSeconds) +
                    " s: the update ends (--away-limit)");
    writer_.Write(
        event::Interrupted{Utf8(shell::CloseSummary(engine_, session_.recorder().lastLine()))});
    if (options_.repeat) {
        line_.CutShort({SerialText(engine_.PinnedSerial()), "device away",
                        session_.recorder().recordPath(), Seconds(updateStartMs_)});
    }
    Finish(kExitDeviceAway, "device away");
    return true;
}

void ConsoleRun::LabelScanned(const std::string& line) {
    std::string label;
    for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') label.push_back(c);
    if (!label.empty()) labels_.push_back(label);
}

// update --repeat --scan: the next label read must be the serial number of the
// device that answers; until one is read the line asks for it once. A device
// whose number differs (or that cannot tell it, in its boot loader) is not
// touched, and the line waits for it to go away and for the next.
bool ConsoleRun::TheScannedDevice() {
    if (!options_.scan) return true;
    if (labels_.empty()) {
        if (!labelAsked_) writer_.Message(std::string(kProgram) + ": scan the label of the device");
        labelAsked_ = true;
        return false;
    }
    const std::string label = labels_.front();
    labels_.erase(labels_.begin());
    labelAsked_ = false;
    char* end = nullptr;
    const unsigned long long scanned = std::strtoull(label.c_str(), &end, 16);
    const bool readable = *end == '\0' && label.front() != '-' && scanned <= 0xFFFFFFFFull;
    if (readable && engine_.DeviceRunsFirmware() &&
        engine_.SerialNumber() == static_cast<int64_t>(scanned))
        return true;
    writer_.Message(std::string(kProgram) + ": label " + label + ", " +
                    (engine_.DeviceRunsFirmware()
                         ? "but serial " + SerialText(engine_.SerialNumber()) + " answers"
                         : "but the device answers in its boot loader, which cannot tell its "
                           "serial number") +
                    ": not touched; the line goes on with the next device");
    line_.Skipped();
    phase_ = Phase::NextDevice;
    return false;
}

// update --expect-serial: the device must tell the serial number expected
// before anything is written; one in its boot loader cannot tell it.
bool ConsoleRun::TheExpectedDevice() {
    if (options_.expectSerial < 0) return true;
    if (engine_.DeviceRunsFirmware() && engine_.SerialNumber() == options_.expectSerial)
        return true;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%X", static_cast<unsigned>(options_.expectSerial));
    writer_.Message(std::string(kProgram) + ": expected the device with serial " + expected +
                    (engine_.DeviceRunsFirmware()
                         ? ", but serial " + SerialText(engine_.SerialNumber()) + " answers"
                         : ", but a device answers in its boot loader, which cannot tell its "
                           "serial number") +
                    ": nothing was written");
    Finish(kExitWrongDevice, "wrong device");
    return false;
}

bool ConsoleRun::Interrupt() { return Request(false); }

void ConsoleRun::HangUp() { Request(true); }

bool ConsoleRun::Request(bool hangUp) {
    if (ended_) return false;
    switch (phase_) {
        case Phase::Updating: {
            if (!hangUp) ++interrupts_;
            // Once the end waits for the stage, only a second Ctrl-C asks for
            // more: a terminal that goes away may send its hang-up twice, or
            // a hang-up and then a Ctrl-C.
            const bool closing = session_.close().closing();
            if (!closing || (!hangUp && interrupts_ >= 2)) {
                session_.RequestClose();
                // Asked again under the running stage: no one is asked here,
                // the interruption itself is the answer.
                if (session_.close().asking()) return true;
                if (session_.close().ended()) {
                    FinishInterrupted();
                    return false;
                }
            }
            if (hangUp && !closing) {
                writer_.Message(std::string(kProgram) +
                                ": the terminal was closed: ending after the running stage");
            } else if (!hangUp && !toldEnding_) {
                toldEnding_ = true;
                writer_.Message(std::string(kProgram) +
                                ": interrupted: ending after the running stage "
                                "(Ctrl-C again quits at once)");
            }
            return false;
        }
        case Phase::Watching: Finish(kExitOk, "OK"); return false;
        case Phase::NextDevice: FinishLine(); return false;
        case Phase::WaitDevice:
            if (options_.repeat && !line_.devices().empty())
                FinishLine();
            else
                Finish(kExitInterrupted, "interrupted");
            return false;
    }
    return false;
}

void ConsoleRun::QuitNow() {
    session_.Answer(true);
    writer_.Message(std::string(kProgram) +
                    ": quitting at once while the device is being programmed: it may be left "
                    "partly programmed");
    FinishInterrupted();
}

void ConsoleRun::FinishInterrupted() {
    writer_.Write(
        event::Interrupted{Utf8(shell::CloseSummary(engine_, session_.recorder().lastLine()))});
    if (options_.repeat) {
        line_.CutShort({SerialText(engine_.PinnedSerial()), "interrupted",
                        session_.recorder().recordPath(), Seconds(updateStartMs_)});
        FinishLine();
        return;
    }
    Finish(kExitInterrupted, "interrupted");
}

// The line's end: its table as text, and the worst result.
void ConsoleRun::FinishLine() {
    const int code = line_.ExitCode();
    Finish(code, code == kExitOk ? "OK" : code == kExitInterrupted ? "interrupted" : "ERROR");
}

void ConsoleRun::Finish(int code, const std::string& result) {
    if (ended_) return;
    ended_ = true;
    exitCode_ = code;
    // As text, a single update names its record on standard error.
    const bool note = options_.command == Command::Update && !options_.repeat;
    writer_.Write(event::End{result, code, Seconds(startMs_), session_.recorder().recordPath(),
                             options_.repeat ? &line_ : nullptr,
                             note ? Utf8(session_.recorder().note()) : std::string()});
}

void ConsoleRun::Started() { updateStartMs_ = nowMs_(); }

void ConsoleRun::Ended(bool succeeded, update::DeviceLeft) {
    writer_.ClearProgressLine();
    if (!options_.repeat) {
        Finish(succeeded ? kExitOk : kExitUpdateError, succeeded ? "OK" : "ERROR");
        return;
    }
    line_.Ended({SerialText(engine_.PinnedSerial()), succeeded ? "OK" : "ERROR",
                 session_.recorder().recordPath(), Seconds(updateStartMs_)},
                engine_.SerialNumber());
    writer_.Write(event::Device{line_.devices().back()});
    phase_ = Phase::NextDevice;
    if (options_.stopAfter > 0 && line_.notOkInARow() >= options_.stopAfter) {
        writer_.Message(std::string(kProgram) + ": " + std::to_string(line_.notOkInARow()) +
                        " devices in a row did not end OK: the line stops (--stop-after " +
                        std::to_string(options_.stopAfter) + ")");
        FinishLine();
    }
}

// ---- the window operations ----------------------------------------------------------------

void ConsoleRun::SetFieldText(int controlId, const std::wstring& text) {
    fields_[controlId] = text;
    if (controlId != progressField && controlId != currentFileField) return;
    const std::string progress = field(currentFileField) + "\t" + field(progressField);
    if (progress == lastProgress_) return;
    lastProgress_ = progress;
    TagDevice();
    writer_.Write(
        event::Progress{field(currentFileField), field(progressField), Seconds(startMs_)});
    ShowProgress();
}

// The console has no buttons: what they would tell, the engine does.
void ConsoleRun::EnableControl(int, bool) {}

void ConsoleRun::RefreshControl(int) {}

void ConsoleRun::AppendLogLine(std::wstring text, LogColour colour) { Log(Utf8(text), colour); }

void ConsoleRun::TagDevice() {
    if (options_.repeat)
        writer_.SetDeviceSerial(phase_ == Phase::Updating && engine_.PinnedSerial() >= 0
                                    ? SerialText(engine_.PinnedSerial())
                                    : std::string());
}

void ConsoleRun::Log(const std::string& text, LogColour colour) {
    TagDevice();
    writer_.Write(event::Log{text, colour, Seconds(startMs_)});
    ShowProgress();
}

// The progress line belongs to a running update, and goes once its end is near.
void ConsoleRun::ShowProgress() {
    if (phase_ != Phase::Updating || session_.close().closing() || ended_) return;
    writer_.ShowProgressLine(field(currentFileField) + "  " + field(progressField));
}

void ConsoleRun::ReportLink() {
    const std::string status = field(linkStatusField), version = field(firmwareVersionField),
                      serial = field(serialNumberField);
    const std::string link = status + " | " + version + " | " + serial;
    if (link == lastLink_) return;
    lastLink_ = link;
    TagDevice();
    writer_.Write(event::Link{status, version, serial, Seconds(startMs_)});
}

}  // namespace ui::console
