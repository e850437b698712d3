#include "ui/terminal/EndControl.h"

#include <csignal>

namespace ui::terminal {

void EndControl::OnRequest(CloseAction action, int signal) {
    if (signal != 0) endSignal_ = signal;
    control_.OnRequest(action, signal == SIGHUP);
}

bool EndControl::OnAnswer(Command command) {
    if (!control_.asking()) return false;
    switch (command) {
        case Command::Yes: return control_.OnAnswer(true);
        case Command::No:
        case Command::Cancel: return control_.OnAnswer(false);
        default: return false;
    }
}

}  // namespace ui::terminal
