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

#include "record/UpdateRecorder.h"
#include "ui/FlasherDlg.h"
#include "ui/Session.h"
#include "ui/Shell.h"
#include "ui/WindowPort.h"
#include "ui/console/Arguments.h"
#include "ui/console/DeviceLine.h"
#include "ui/console/EventWriter.h"
#include "update/UpdateEvents.h"

namespace ui::console {

static_assert(kExitInterrupted == kExitInterrupted, "one code for an update cut short");

class ConsoleRun : public WindowOps, public update::UpdateEvents {
public:
    static constexpr int kTicksPerSecond = update::TicksIn(1000);

    // `engine` outlives the run (a worker may still use it after the end).
    ConsoleRun(update::Engine& engine, const Options& options, Output output,
               std::string recordsFolder);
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
    // update --repeat --scan: a line read from standard input, the label of
    // the next device.
    void LabelScanned(const std::string& line);

    bool ended() const { return ended_; }
    // update --repeat: the devices whose update has ended, in order.
    const std::vector<DeviceResult>& lineDevices() const { return line_.devices(); }
    int exitCode() const { return exitCode_; }

    // WindowOps
    void SetFieldText(int controlId, const std::wstring& text) override;
    void EnableControl(int controlId, bool enabled) override;
    void RefreshControl(int controlId) override;
    void AppendLogLine(std::wstring text, LogColour colour) override;
    void ClearLog() override {}

    // update::UpdateEvents: where each update starts and ends (the record,
    // a listener too, has taken each before).
    void Started() override;
    void Ended(bool ok, update::DeviceLeft left) override;

    // update::UpdateEvents: with --json, no safety copy of the parameters is
    // an event of its own (its red line is a log event too).
    void ParametersNotKept(const std::wstring& line) override;

private:
    // Watching: `watch`. NextDevice: update --repeat between two devices.
    enum class Phase { WaitDevice, Updating, NextDevice, Watching };

    bool CheckFiles(bool quietWhenGood);
    void OnDeviceAnswering();
    bool TheExpectedDevice();
    bool TheScannedDevice();
    bool WaitedTooLong();
    static std::string SerialText(int64_t serial);
    void TagDevice();
    void Finish(int code, const std::string& result);
    void FinishLine();
    bool Request(bool hangUp);
    void FinishInterrupted();
    void Log(const std::string& text, LogColour colour);
    void ShowProgress();
    void ReportLink();
    double Seconds(int64_t sinceMs) const;
    std::string field(int controlId) const;

    update::Engine& engine_;
    Options options_;
    std::function<int64_t()> nowMs_;
    EventWriter writer_;
    Session session_;
    Phase phase_ = Phase::WaitDevice;
    std::map<int, std::wstring> fields_;
    int waitTicks_ = 0;
    int interrupts_ = 0;
    int awayTicks_ = 0;
    std::vector<std::string> labels_;  // scanned, not yet taken
    bool labelAsked_ = false;  // ticks the device has not answered during the update  // Interrupt
                               // calls during the update; hang-ups are not counted
    bool toldEnding_ = false;
    int64_t startMs_ = 0, updateStartMs_ = 0;
    bool ended_ = false;
    int exitCode_ = kExitOk;
    std::string lastLink_, lastProgress_;
    DeviceLine line_;
};

}  // namespace ui::console
