// What every front end (the Windows window, the terminal window, the console
// program) does around its window: bind the device library at start-up, take
// the requests to close, end the run without cutting a worker short, and say
// how an update that a close interrupted has ended.
#pragma once

#include <functional>
#include <string>

#include "device/DeviceLibrary.h"
#include "platform/SingleInstance.h"
#include "record/CloseSummary.h"
#include "ui/FlasherDlg.h"

namespace ui::shell {

// How a window ends: the requests to close it (a key, the close box, a
// signal, Ctrl-C) with the logic's answer to each, the answer to the quit-now
// question, and the tick at which the end came due. A request never ends a
// running worker's stage: only quitting after the question does.
class CloseControl {
public:
    // `hangUp`: no one is there to answer (the terminal is gone): the stage
    // ends on its own, then the window does, and no question is asked.
    void OnRequest(CloseAction action, bool hangUp = false);
    // The answer to the quit-now question; false when none was asked.
    bool OnAnswer(bool quit);
    // The logic's end came due: the worker's result is shown, the question
    // (if any) has no subject any more.
    void OnCloseDue() {
        ended_ = true;
        asking_ = false;
    }

    bool ended() const { return ended_; }
    bool quitNow() const { return quitNow_; }  // ended while a worker programs the device
    bool closing() const { return closing_; }  // the end waits for a worker's stage
    bool asking() const { return asking_; }    // the quit-now question is due or shown
    bool hungUp() const { return hungUp_; }

private:
    bool ended_ = false;
    bool quitNow_ = false;
    bool closing_ = false;
    bool asking_ = false;
    bool hungUp_ = false;
};

// Claims the device for this copy of the tool: one copy per user (per log-on
// session on Windows), since two would both poll the device and disturb each
// other's update. When another copy runs, `refusal` says so, with its process
// id where known: "QDX-Update already runs (process 4711); only one may use
// the device." When the claim cannot be made at all, `refusal` names the lock
// file and why, and the tool ends all the same.
struct DeviceClaim {
    bool ok = false;
    bool shownToFront = false;  // the running copy's window was brought to the front
    bool lockFailed = false;    // no claim could be made; no other copy need be running
    std::wstring refusal;
};
DeviceClaim ClaimDevice(platform::ShowRunning show);

// Binds the device library beside the program. False when it cannot be used;
// `explanation` then says why (missing and where it was looked for, of the
// other architecture, lacking a library or an operation), for the front end
// to show before any window exists.
bool BindDeviceLibrary(device::DeviceLibrary& library, std::wstring& explanation);

// After the window has ended: closes the link, unless a worker is still the
// library's only caller (the operator chose to quit under it); then the link
// is left to the system and this returns false.
bool CloseLinkUnlessWorkerRuns(const update::Engine& engine);

// Why a program could not start its window: another copy runs (or no claim
// could be made), or the device library cannot be used. `text` says so.
struct StartRefusal {
    enum class Kind { AlreadyRuns, NoLock, NoLibrary };
    Kind kind;
    std::wstring text;
    bool shownToFront = false;  // the running copy's window was brought to the front
};

// The start and the end of every program: claims the device, binds the
// library, makes the engine, runs the program's window on it and ends. The
// end closes the link, unless a worker is still the library's only caller
// (the operator chose to quit under it): then the process ends at once with
// the window's exit code, without running its destructors beside the worker.
struct ToolRun {
    platform::ShowRunning show = platform::ShowRunning::Leave;
    bool needsDevice = true;  // false: no claim and no library (checking the files)
    // Says why the window could not start; returns the exit code.
    std::function<int(const StartRefusal& refusal)> refuse;
    // The window's whole run; returns the exit code.
    std::function<int(update::Engine& engine)> window;
    // After the link was closed or left to a worker, before a process that
    // a worker still uses ends.
    std::function<void()> ended;
};
int RunTool(const ToolRun& run);

// How an update that a close cut short ended, and what the device is left
// as: the record's own words.
using record::CloseSummary;
using record::DeviceLeftAs;

}  // namespace ui::shell
