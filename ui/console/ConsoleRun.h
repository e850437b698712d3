// The console program's window: the same window logic, tick, update sequence,
// workers and record as the other front ends, with its log written to
// standard output line by line (or as JSON events) and its end told by the
// exit code. The program's loop calls Tick every 50 ms, Interrupt for each
// Ctrl-C or SIGTERM and HangUp when the terminal or console is gone; tests do
// the same on virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "record/UpdateRecorder.h"
#include "ui/FlasherDlg.h"
#include "ui/Shell.h"
#include "ui/UpdateObserver.h"
#include "ui/WindowPort.h"
#include "update/UpdateEvents.h"

namespace ui::console {

// The program's exit codes (README and --help list them).
enum ExitCode : int {
    kExitOk = 0,           // "QDX-Update OK", or info, restart, check, watch succeeded
    kExitUpdateError = 1,  // "QDX-Update ERROR" (with --repeat: not every device was OK)
    kExitUsage = 2,
    kExitInterrupted = 3,  // Ctrl-C, SIGTERM or a closed console, after the running stage
    kExitNoLibrary = 4,
    kExitNoDevice = 5,     // no device answered within --wait
    kExitBadFile = 6,      // an update file is missing or bad; no device call was made
    kExitAlreadyRuns = 7,  // another copy of the tool uses the device, or the lock cannot be
                           // made; no device call was made
};
static_assert(kExitInterrupted == kQuitNowExitCode, "one code for an update cut short");

enum class Command { Update, Info, Restart, Check, Watch, Help, Version };

struct Options {
    Command command = Command::Help;
    bool json = false;
    bool repeat = false;
    int waitSeconds = 10;
    std::string folder;  // empty: the current folder
};

// Reads the arguments after the program's name. False: `error` says what is wrong.
bool ParseArguments(const std::vector<std::string>& arguments, Options& options,
                    std::string& error);

// The --help text, with the commands, options and exit codes.
std::string HelpText(const char* version);
inline constexpr const char* kUsage =
    "usage: qdx-update-cli [--json] [--wait SECONDS] [--folder DIR] "
    "update [--repeat] | info | restart | check | watch\n"
    "       qdx-update-cli --help | -h | --version\n";

// Where the program's output goes (tests collect it), and how it is shown.
struct Output {
    std::function<void(const std::string&)> out;  // standard output, whole lines
    std::function<void(const std::string&)> err;  // standard error
    bool colour = false;    // standard output is a terminal and NO_COLOR is not set
    bool progress = false;  // standard error is a terminal: one progress line, rewritten
    std::function<int64_t()> nowMs;
};

// One JSON string (quotes included) for UTF-8 text.
std::string JsonString(const std::string& utf8);

class ConsoleRun : public WindowOps, public UpdateObserver, public update::UpdateEvents {
public:
    static constexpr int kTicksPerSecond = 20;

    ConsoleRun(const Options& options, Output output, std::string recordsFolder);
    ~ConsoleRun() override;

    // Before the first tick (and, for `update`, before any device call): the
    // files are checked; then the link is opened. False when the run has
    // already ended (exitCode() tells how).
    bool Start();
    // The 50 ms tick. False once the run has ended.
    bool Tick();
    // Ctrl-C or SIGTERM. A running stage is never cut: the run ends after it.
    // True when the interruption came again while a stage still runs: the
    // caller quits at once (QuitNow, then the end of the run).
    bool Interrupt();
    // SIGHUP, a closed console, a log-off or a shutdown: the run ends as after
    // an interruption, but a hang-up never quits at once, however often it
    // comes (a terminal that goes away may send several); only a repeated
    // Interrupt does.
    void HangUp();
    // Quitting under a running stage: says what the device is left as.
    void QuitNow();

    bool ended() const { return ended_; }
    int exitCode() const { return exitCode_; }

    // WindowOps
    void SetFieldText(int controlId, const std::wstring& text) override;
    void EnableControl(int controlId, bool enabled) override;
    void RefreshControl(int controlId) override;
    void AppendLogLine(std::wstring text, LogColour colour) override;
    void ClearLog() override {}

    // UpdateObserver
    void UpdateStarted() override;
    void UpdateEnded(bool succeeded) override;

    // update::UpdateEvents: with --json, no safety copy of the parameters is
    // an event of its own (its red line is a log event too).
    void ParametersNotKept(const std::wstring& line) override;

private:
    enum class Phase { WaitDevice, Updating, WaitAway, WaitNext, Watching };
    struct DeviceResult {
        std::string serial, result, record;
        double seconds;
    };

    bool CheckFiles(bool quietWhenGood);
    void OnDeviceAnswering();
    void Finish(int code, const std::string& result);
    void FinishRepeat();
    bool Request(bool hangUp);
    void FinishInterrupted();
    void Log(const std::string& text, LogColour colour);
    void ShowProgress();
    void ClearProgress();
    void ReportLink();
    double Seconds(int64_t sinceMs) const;
    bool enabled(int controlId) const;
    std::string field(int controlId) const;

    Options options_;
    Output output_;
    record::UpdateRecorder recorder_;
    CFlasherDlg logic_;
    Phase phase_ = Phase::WaitDevice;
    std::map<int, std::wstring> fields_;
    std::map<int, bool> enabled_;
    int waitTicks_ = 0;
    int interrupts_ = 0;  // Interrupt calls during the update; hang-ups are not counted
    bool toldEnding_ = false;
    int64_t startMs_ = 0, updateStartMs_ = 0;
    bool ended_ = false, restartAccepted_ = false;
    shell::CloseControl close_;
    int exitCode_ = kExitOk;
    std::string lastLink_, lastProgress_, lastSerial_, progressShown_;
    std::vector<DeviceResult> devices_;
};

}  // namespace ui::console
