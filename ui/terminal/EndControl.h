// How the terminal window ends: the session's close protocol (ui/Session.h)
// with the terminal's keys as the answer to the quit-now question and the
// end signals as requests. A signal never ends a running worker's stage: only
// the Y key does, and only after the question.
#pragma once

#include "ui/Session.h"
#include "ui/terminal/KeyMap.h"

namespace ui::terminal {

class EndControl {
public:
    explicit EndControl(Session& session) : session_(session) {}

    // A close request; `signal` is the end signal that made it, 0 for a key.
    // SIGHUP: no one is there to answer.
    void OnRequest(int signal);
    // A key while the question is shown: true when it answered the question.
    bool OnAnswer(Command command);

    bool ended() const { return session_.close().ended(); }
    bool quitNow() const { return session_.close().quitNow(); }
    bool closing() const { return session_.close().closing(); }
    bool asking() const { return session_.close().asking(); }
    bool hungUp() const { return session_.close().hungUp(); }
    int endSignal() const { return endSignal_; }  // the last end signal, 0 for none

private:
    Session& session_;
    int endSignal_ = 0;
};

}  // namespace ui::terminal
