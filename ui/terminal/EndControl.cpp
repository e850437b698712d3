/*
 * Passes close requests and quit-question keys on to the session's close protocol, and remembers
 * the last nonzero end signal.
 */
#include "ui/terminal/EndControl.h"

#include <csignal>

namespace ui::terminal {

void EndControl::OnRequest(int signal) {
    if (signal != 0) endSignal_ = signal;
    session_.RequestClose(signal == SIGHUP);
}

bool EndControl::OnAnswer(Command command) {
    if (!session_.close().asking()) return false;
    switch (command) {
        case Command::Yes: return session_.Answer(true);
        case Command::No:
        // Escape answers the question like N: keep waiting.
        case Command::Cancel: return session_.Answer(false);
        default: return false;
    }
}

}  // namespace ui::terminal
