// The terminal tool's main window from start to end: starts curses, shows the
// window, runs the window logic with its 50 ms tick and the keys, and gives
// the terminal back.
#pragma once

#include <string>

namespace update {
class Engine;
}

namespace ui::terminal {

struct RunResult {
    int exitCode = 0;   // 0 after Exit or Escape; 1 without a terminal, 2 for one that
                        // cannot be driven; ui::kExitInterrupted when an update was cut short
    int endSignal = 0;  // the signal that ended the run, 0 for none
    // An update cut short: how it ended, what the device is left as, the record.
    std::string summary;
};

// `engine` outlives the window (a worker may still use it after the end).
RunResult RunMainWindow(update::Engine& engine);

}  // namespace ui::terminal
