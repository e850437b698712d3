// What every front end runs around its window: the window logic on the
// engine, the update record in front of the front end's window, the close
// protocol and the tick. A front end makes one, renders what the five window
// operations tell its window, and feeds the session the tick (every
// update::kTickPeriodMs), the buttons or keys, and the requests to close.
#pragma once

#include <functional>
#include <string>

#include "record/UpdateRecorder.h"
#include "ui/FlasherDlg.h"
#include "ui/Shell.h"
#include "ui/WindowPort.h"

namespace update {
class Engine;
}

namespace ui {

class Session {
public:
    // `window` is the front end's; `recordsFolder` empty: no records folder
    // is known. The engine outlives the session (a worker may still use it).
    Session(update::Engine& engine, WindowOps& window, std::string recordsFolder,
            record::Clocks clocks = {});

    // The window exists: `startTimer` starts the tick's timer, then the link
    // is opened and the fields and buttons are set.
    bool Start(const std::function<void()>& startTimer = {}) {
        return logic_.OnInitDialog(startTimer);
    }
    // The tick. True once the window is to end: a close that waited for a
    // worker's stage came due at this tick (the worker's result is shown).
    bool Tick();

    void Update() { logic_.OnUpdateButton(); }
    bool Restart() { return logic_.OnRestartButton(); }
    void Info() { logic_.OnInfoButton(); }

    // Exit, Escape, the close box, a signal; `hangUp`: no one is there to
    // answer the quit-now question (the terminal is gone).
    void RequestClose(bool hangUp = false) { close_.OnRequest(logic_.RequestClose(), hangUp); }
    // The answer to the quit-now question; false when none was asked.
    bool Answer(bool quit) { return close_.OnAnswer(quit); }
    const shell::CloseControl& close() const { return close_; }

    // An update the end cut short: how it ended and what the device is left
    // as (CloseSummary); "" when no update ran.
    std::wstring CutShortSummary() const;

    update::Engine& engine() { return engine_; }
    const update::Engine& engine() const { return engine_; }
    record::UpdateRecorder& recorder() { return recorder_; }
    const record::UpdateRecorder& recorder() const { return recorder_; }

private:
    update::Engine& engine_;
    record::UpdateRecorder recorder_;
    CFlasherDlg logic_;
    shell::CloseControl close_;
};

}  // namespace ui
