// The main window's logic: start-up, the 50 ms device monitor tick, the three
// buttons and the close request. It talks to the window only through WindowOps
// and to the device and the update only through its engine.
#pragma once

#include <cstdint>
#include <functional>

#include "ui/ExitCode.h"
#include "ui/WindowPort.h"
#include "update/UpdateEvents.h"

namespace update {
class Engine;
enum class WorkerStatus : int32_t;
}  // namespace update

namespace ui {

// What a request to close the window (Exit, Escape, the close box, a signal)
// leads to.
enum class CloseAction {
    End,         // no worker uses the device: the window ends now
    AfterStage,  // a worker's stage is not over: the window ends at the tick
                 // that shows its result (closeDue)
    AskQuitNow,  // asked again while the worker still programs the device: the
                 // window asks whether to quit at once
};

class CFlasherDlg {
public:
    CFlasherDlg(update::Engine& engine, WindowOps& window) : engine_(engine), window_(window) {}

    // After the window's controls exist: resets the update state, starts the
    // window's 50 ms timer through `startTimer`, opens the link and sets the
    // fields and buttons.
    bool OnInitDialog(const std::function<void()>& startTimer = {});
    // The 50 ms tick: poll or present the worker, count down, one sequence step.
    void OnTimer();
    void OnUpdateButton();
    // True when the device accepted the restart.
    bool OnRestartButton();
    void OnInfoButton();

    // Exit, Escape, the close box or a signal. The first request while a
    // worker programs the device waits for its result; closeDue() turns true at
    // the tick that shows it. No further step of the update runs meanwhile.
    CloseAction RequestClose();
    bool closeDue() const { return closeDue_; }

private:
    void Poll();
    void PresentWorker(update::WorkerStatus status);

    update::Engine& engine_;
    WindowOps& window_;
    bool closePending_ = false;
    bool closeDue_ = false;
};

}  // namespace ui
