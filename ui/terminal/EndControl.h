// How the terminal window ends: the shared close control (ui/Shell.h) with the
// terminal's keys as the answer to the quit-now question and the end signals
// as requests. A signal never ends a running worker's stage: only the Y key
// does, and only after the question.
#pragma once

#include "ui/FlasherDlg.h"
#include "ui/Shell.h"
#include "ui/terminal/KeyMap.h"

namespace ui::terminal {

class EndControl {
public:
    // A close request and the logic's answer to it; `signal` is the end signal
    // that made the request, 0 for a key. SIGHUP: no one is there to answer.
    void OnRequest(CloseAction action, int signal);
    // A key while the question is shown: true when it answered the question.
    bool OnAnswer(Command command);
    void OnCloseDue() { control_.OnCloseDue(); }

    bool ended() const { return control_.ended(); }
    bool quitNow() const { return control_.quitNow(); }
    bool closing() const { return control_.closing(); }
    bool asking() const { return control_.asking(); }
    bool hungUp() const { return control_.hungUp(); }
    int endSignal() const { return endSignal_; }  // the last end signal, 0 for none

private:
    shell::CloseControl control_;
    int endSignal_ = 0;
};

}  // namespace ui::terminal
