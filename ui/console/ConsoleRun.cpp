#include "ui/console/ConsoleRun.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Text.h"
#include "ui/Shell.h"
#include "update/Areas.h"
#include "update/UpdateSequence.h"
#include "update/UpdateState.h"

namespace ui::console {
namespace {

constexpr const char* kProgram = "qdx-update-cli";
constexpr int kMaxWaitSeconds = 24 * 60 * 60;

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

// The colours that read on dark and light backgrounds alike.
const char* AnsiColour(LogColour colour) {
    switch (colour) {
        case LogColour::Blue: return "\x1b[1;34m";
        case LogColour::Red: return "\x1b[1;31m";
        case LogColour::Green: return "\x1b[1;32m";
        default: return nullptr;
    }
}

std::string Utf8(const std::wstring& text) { return platform::ToUtf8(text); }

std::string Fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

std::string JsonString(const std::string& utf8) {
    std::string json = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

bool ParseArguments(const std::vector<std::string>& arguments, Options& options,
                    std::string& error) {
    bool haveCommand = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        auto value = [&](const char* what) -> const std::string* {
            if (i + 1 >= arguments.size()) {
                error = a + " needs " + what;
                return nullptr;
            }
            return &arguments[++i];
        };
        if (a == "--help" || a == "-h") {
            options.command = Command::Help;
            return true;
        }
        if (a == "--version") {
            options.command = Command::Version;
            return true;
        }
        if (a == "--json") {
            options.json = true;
        } else if (a == "--repeat") {
            options.repeat = true;
        } else if (a == "--wait") {
            const std::string* seconds = value("a number of seconds");
            if (seconds == nullptr) return false;
            char* end = nullptr;
            const long n = std::strtol(seconds->c_str(), &end, 10);
            if (seconds->empty() || *end != '\0' || n < 1 || n > kMaxWaitSeconds) {
                error = "--wait takes whole seconds from 1 to " + std::to_string(kMaxWaitSeconds) +
                        ", not '" + *seconds + "'";
                return false;
            }
            options.waitSeconds = static_cast<int>(n);
        } else if (a == "--folder") {
            const std::string* folder = value("a folder");
            if (folder == nullptr) return false;
            options.folder = *folder;
        } else if (!haveCommand && (a == "update" || a == "info" || a == "restart" ||
                                    a == "check" || a == "watch")) {
            haveCommand = true;
            options.command = a == "update"    ? Command::Update
                              : a == "info"    ? Command::Info
                              : a == "restart" ? Command::Restart
                              : a == "check"   ? Command::Check
                                               : Command::Watch;
        } else {
            error = "unknown argument '" + a + "'";
            return false;
        }
    }
    if (!haveCommand) {
        error = "no command given";
        return false;
    }
    if (options.repeat && options.command != Command::Update) {
        error = "--repeat goes with update only";
        return false;
    }
    return true;
}

std::string HelpText(const char* version) {
    return std::string("QDX-Update ") + version +
           " (console): brings QDX devices up to date over USB from a script.\n"
           "\n"
           "Commands:\n"
           "  update      one update with the four update files of the folder\n"
           "  update --repeat\n"
           "              a line of devices: updates the device present, waits for it to go\n"
           "              away and for one with another serial number, and so on until Ctrl-C;\n"
           "              each device ends with a summary line, the end with a table of all\n"
           "  info        the device's versions (the QDX Info report)\n"
           "  restart     restarts the device\n"
           "  check       checks the four update files as the update does; no device needed\n"
           "  watch       prints the link status, version and serial number on every change,\n"
           "              until Ctrl-C\n"
           "\n"
           "Options:\n"
           "  --folder DIR     the update files are read from DIR (default: the current folder)\n"
           "  --wait SECONDS   how long update, info and restart wait for a device (default 10;\n"
           "                   update --repeat waits without limit)\n"
           "  --json           one JSON object per line on standard output (README.md)\n"
           "  -h, --help       this text\n"
           "  --version        the version\n"
           "\n"
           "Every log line goes to standard output as the window logs it; coloured only on a\n"
           "terminal and never when NO_COLOR is set. On a terminal, standard error shows the\n"
           "current file and the stage's progress on one line.\n"
           "\n"
           "Ctrl-C, SIGTERM or a closed console never cut a running stage: the tool ends after\n"
           "it and says what the device is left as. A second Ctrl-C quits at once; a hang-up\n"
           "(the terminal or console closed), however often it comes, never does.\n"
           "\n"
           "Exit codes:\n"
           "  0  the update ended \"QDX-Update OK\" (info, restart, check, watch: succeeded;\n"
           "     update --repeat: every device was OK)\n"
           "  1  the update ended \"QDX-Update ERROR\" (or the restart was refused)\n"
           "  2  usage\n"
           "  3  interrupted\n"
           "  4  the device library could not be loaded\n"
           "  5  no device answered within --wait\n"
           "  6  an update file is missing or bad (found before any device call)\n"
           "  7  another copy of QDX-Update runs (a window, a terminal or a console\n"
           "     program): only one may use the device; or the lock that tells cannot\n"
           "     be made (standard error names it and why)\n"
           "\n"
           "The device library is loaded from the program's own folder, as the window tools\n"
           "load it, and every update leaves its record in their records folder.\n"
           "\n";
}

ConsoleRun::ConsoleRun(const Options& options, Output output, std::string recordsFolder)
    : options_(options),
      output_(std::move(output)),
      recorder_(*this, std::move(recordsFolder),
                record::Clocks{output_.nowMs, record::Clocks{}.localTime}),
      logic_(recorder_) {
    logic_.SetObserver(this);
    update::AddUpdateEvents(this);
    startMs_ = output_.nowMs();
}

ConsoleRun::~ConsoleRun() { update::RemoveUpdateEvents(this); }

void ConsoleRun::ParametersNotKept(const std::wstring& line) {
    if (options_.json)
        output_.out(
            "{\"event\":\"parameters-not-kept\",\"text\":" + JsonString(platform::ToUtf8(line)) +
            ",\"seconds\":" + Fixed3(Seconds(startMs_)) + "}\n");
}

double ConsoleRun::Seconds(int64_t sinceMs) const {
    return static_cast<double>(output_.nowMs() - sinceMs) / 1000.0;
}

bool ConsoleRun::enabled(int controlId) const {
    const auto found = enabled_.find(controlId);
    return found != enabled_.end() && found->second;
}

std::string ConsoleRun::field(int controlId) const {
    const auto found = fields_.find(controlId);
    return found == fields_.end() ? std::string() : Utf8(found->second);
}

// The update's first step on a window of its own: its lines are shown only
// when a file fails, exactly as the window would show them.
bool ConsoleRun::CheckFiles(bool quietWhenGood) {
    update::UpdateState& s = update::updateState;
    LineCollector lines;
    s.updateStep = update::kStepCheckFiles;
    update::UpdateSequenceStep(lines);
    const bool good = s.updateStep == update::kStepEnterBootloader;
    if (!good) update::UpdateSequenceStep(lines);  // the update's end after a bad file
    s.updateStep = update::kStepIdle;
    if (good) {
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
    logic_.OnInitDialog();
    waitTicks_ = options_.waitSeconds * kTicksPerSecond;
    phase_ = options_.command == Command::Watch ? Phase::Watching : Phase::WaitDevice;
    ReportLink();
    return true;
}

bool ConsoleRun::Tick() {
    if (ended_) return false;
    logic_.OnTimer();
    ReportLink();
    if (ended_) return false;  // the update ended in this tick
    if (close_.closing()) {
        if (logic_.closeDue()) {
            close_.OnCloseDue();
            FinishInterrupted();
        }
        return !ended_;
    }
    const update::UpdateState& s = update::updateState;
    switch (phase_) {
        case Phase::WaitDevice: {
            const bool answering =
                options_.command == Command::Info ? enabled(infoButton) : enabled(updateButton);
            if (answering) {
                OnDeviceAnswering();
            } else if (!options_.repeat && --waitTicks_ <= 0) {
                output_.err(std::string(kProgram) + ": no device answered within " +
                            std::to_string(options_.waitSeconds) + " s (" +
                            (s.linkState == update::kLinkBootloader
                                 ? "the device runs its boot loader, which has no Info"
                                 : "check the cable and the power") +
                            ")\n");
                Finish(kExitNoDevice, "no device");
            }
            break;
        }
        case Phase::WaitAway:
            if (field(linkStatusField).rfind("USB Interface: ERROR", 0) == 0)
                phase_ = Phase::WaitNext;
            break;
        case Phase::WaitNext:
            // Another device: one with another serial number, or one in its boot
            // loader (which cannot tell its serial number).
            if (enabled(updateButton) &&
                (field(serialNumberField) != lastSerial_ || s.linkState == update::kLinkBootloader))
                OnDeviceAnswering();
            break;
        default: break;
    }
    return !ended_;
}

void ConsoleRun::OnDeviceAnswering() {
    switch (options_.command) {
        case Command::Update:
            phase_ = Phase::Updating;
            logic_.OnUpdateButton();
            break;
        case Command::Info:
            logic_.OnInfoButton();
            Finish(kExitOk, "OK");
            break;
        case Command::Restart: {
            restartAccepted_ = false;
            logic_.OnRestartButton();
            if (!restartAccepted_)
                output_.err(std::string(kProgram) + ": the device did not accept the restart\n");
            Finish(restartAccepted_ ? kExitOk : kExitUpdateError,
                   restartAccepted_ ? "OK" : "ERROR");
            break;
        }
        default: break;
    }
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
            const bool closing = close_.closing();
            if (!closing || (!hangUp && interrupts_ >= 2)) {
                close_.OnRequest(logic_.RequestClose());
                // Asked again under the running stage: no one is asked here,
                // the interruption itself is the answer.
                if (close_.asking()) return true;
                if (close_.ended()) {
                    FinishInterrupted();
                    return false;
                }
            }
            if (hangUp && !closing) {
                ClearProgress();
                output_.err(std::string(kProgram) +
                            ": the terminal was closed: ending after the running stage\n");
            } else if (!hangUp && !toldEnding_) {
                toldEnding_ = true;
                ClearProgress();
                output_.err(std::string(kProgram) +
                            ": interrupted: ending after the running stage "
                            "(Ctrl-C again quits at once)\n");
            }
            return false;
        }
        case Phase::Watching: Finish(kExitOk, "OK"); return false;
        case Phase::WaitAway:
        case Phase::WaitNext: FinishRepeat(); return false;
        case Phase::WaitDevice:
            if (options_.repeat && !devices_.empty())
                FinishRepeat();
            else
                Finish(kExitInterrupted, "interrupted");
            return false;
    }
    return false;
}

void ConsoleRun::QuitNow() {
    close_.OnAnswer(true);
    ClearProgress();
    output_.err(std::string(kProgram) +
                ": quitting at once while the device is being programmed: it may be left "
                "partly programmed\n");
    FinishInterrupted();
}

void ConsoleRun::FinishInterrupted() {
    const std::string summary = Utf8(shell::CloseSummary(recorder_.lastLine()));
    if (options_.json)
        output_.out("{\"event\":\"interrupted\",\"summary\":" + JsonString(summary) + "}\n");
    else
        output_.out(summary + "\n");
    if (options_.repeat) {
        devices_.push_back({record::SerialForName(fields_[serialNumberField]), "interrupted",
                            recorder_.recordPath(), Seconds(updateStartMs_)});
        FinishRepeat();
        return;
    }
    Finish(kExitInterrupted, "interrupted");
}

void ConsoleRun::FinishRepeat() {
    int good = 0;
    bool cutShort = false;
    for (const DeviceResult& d : devices_) {
        good += d.result == "OK" ? 1 : 0;
        cutShort = cutShort || d.result == "interrupted";
    }
    const int total = static_cast<int>(devices_.size());
    if (!options_.json) {
        std::string table = "\nDevices: " + std::to_string(total) + " (" + std::to_string(good) +
                            " OK, " + std::to_string(total - good) + " not OK)\n";
        char row[160];
        std::snprintf(row, sizeof row, "  %-8s %-12s %10s  %s\n", "Serial", "Result", "Duration",
                      "Record");
        table += row;
        for (const DeviceResult& d : devices_) {
            std::snprintf(row, sizeof row, "  %-8s %-12s %8.1f s  ", d.serial.c_str(),
                          d.result.c_str(), d.seconds);
            table += row + (d.record.empty() ? std::string("(none)") : d.record) + "\n";
        }
        output_.out(table);
    }
    const int code = total == 0 || cutShort ? kExitInterrupted
                     : good == total        ? kExitOk
                                            : kExitUpdateError;
    Finish(code, code == kExitOk ? "OK" : code == kExitInterrupted ? "interrupted" : "ERROR");
}

void ConsoleRun::Finish(int code, const std::string& result) {
    if (ended_) return;
    ended_ = true;
    exitCode_ = code;
    ClearProgress();
    if (options_.json) {
        std::string end = "{\"event\":\"end\",\"result\":" + JsonString(result) +
                          ",\"exit\":" + std::to_string(code) +
                          ",\"duration\":" + Fixed3(Seconds(startMs_)) +
                          ",\"record\":" + JsonString(recorder_.recordPath());
        if (options_.repeat) {
            int good = 0;
            for (const DeviceResult& d : devices_) good += d.result == "OK" ? 1 : 0;
            end += ",\"devices\":" + std::to_string(devices_.size()) +
                   ",\"ok\":" + std::to_string(good);
        }
        output_.out(end + "}\n");
    } else if (options_.command == Command::Update && !options_.repeat &&
               !recorder_.note().empty()) {
        output_.err(Utf8(recorder_.note()) + "\n");
    }
}

void ConsoleRun::UpdateStarted() {
    updateStartMs_ = output_.nowMs();
    recorder_.UpdateStarted();
}

void ConsoleRun::UpdateEnded(bool succeeded) {
    recorder_.UpdateEnded(succeeded);
    ClearProgress();
    if (!options_.repeat) {
        Finish(succeeded ? kExitOk : kExitUpdateError, succeeded ? "OK" : "ERROR");
        return;
    }
    const DeviceResult d{record::SerialForName(fields_[serialNumberField]),
                         succeeded ? "OK" : "ERROR", recorder_.recordPath(),
                         Seconds(updateStartMs_)};
    devices_.push_back(d);
    if (options_.json) {
        output_.out("{\"event\":\"device\",\"serial\":" + JsonString(d.serial) +
                    ",\"result\":" + JsonString(d.result) + ",\"duration\":" + Fixed3(d.seconds) +
                    ",\"record\":" + JsonString(d.record) + "}\n");
    } else {
        output_.out("Device " + d.serial + ": " + d.result + " in " + Fixed3(d.seconds) +
                    " s, record " + (d.record.empty() ? "(none)" : d.record) + "\n");
    }
    lastSerial_ = field(serialNumberField);
    phase_ = Phase::WaitAway;
}

// ---- the window operations ----------------------------------------------------------------

void ConsoleRun::SetFieldText(int controlId, const std::wstring& text) {
    fields_[controlId] = text;
    if (controlId != progressField && controlId != currentFileField) return;
    const std::string progress = field(currentFileField) + "\t" + field(progressField);
    if (progress == lastProgress_) return;
    lastProgress_ = progress;
    if (options_.json)
        output_.out("{\"event\":\"progress\",\"file\":" + JsonString(field(currentFileField)) +
                    ",\"text\":" + JsonString(field(progressField)) +
                    ",\"seconds\":" + Fixed3(Seconds(startMs_)) + "}\n");
    ShowProgress();
}

void ConsoleRun::EnableControl(int controlId, bool enabled) { enabled_[controlId] = enabled; }

void ConsoleRun::RefreshControl(int) {}

void ConsoleRun::AppendLogLine(std::wstring text, LogColour colour) {
    if (options_.command == Command::Restart && text == L"Restart") restartAccepted_ = true;
    Log(Utf8(text), colour);
}

void ConsoleRun::Log(const std::string& text, LogColour colour) {
    if (options_.json) {
        output_.out("{\"event\":\"log\",\"text\":" + JsonString(text) +
                    ",\"colour\":" + JsonString(Utf8(record::ColourName(colour))) +
                    ",\"seconds\":" + Fixed3(Seconds(startMs_)) + "}\n");
        return;
    }
    ClearProgress();
    const char* ansi = output_.colour ? AnsiColour(colour) : nullptr;
    output_.out(ansi != nullptr ? ansi + text + "\x1b[0m\n" : text + "\n");
    ShowProgress();
}

void ConsoleRun::ShowProgress() {
    if (!output_.progress || options_.json || phase_ != Phase::Updating || close_.closing() ||
        ended_)
        return;
    const std::string text = field(currentFileField) + "  " + field(progressField);
    if (text.find_first_not_of(' ') == std::string::npos) {
        ClearProgress();  // the stage has ended: nothing to show
        return;
    }
    if (text == progressShown_) return;
    progressShown_ = text;
    output_.err("\r" + text + "\x1b[K");
}

void ConsoleRun::ClearProgress() {
    if (progressShown_.empty()) return;
    progressShown_.clear();
    output_.err("\r\x1b[K");
}

void ConsoleRun::ReportLink() {
    const std::string status = field(linkStatusField), version = field(firmwareVersionField),
                      serial = field(serialNumberField);
    const std::string link = status + " | " + version + " | " + serial;
    if (link == lastLink_) return;
    lastLink_ = link;
    if (options_.json)
        output_.out("{\"event\":\"link\",\"status\":" + JsonString(status) +
                    ",\"version\":" + JsonString(version) + ",\"serial\":" + JsonString(serial) +
                    ",\"seconds\":" + Fixed3(Seconds(startMs_)) + "}\n");
    else if (phase_ == Phase::Watching)
        output_.out(link + "\n");
}

}  // namespace ui::console
