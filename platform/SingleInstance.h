// One tool per user: a second copy (window, terminal or console program)
// would poll the device beside the first and disturb its update. The first
// copy holds a claim for its whole run; the claim ends with the process,
// however it ends.
#pragma once

namespace platform {

// What a second copy learns of the one that runs.
struct RunningCopy {
    long pid = 0;               // 0 when it could not be told
    bool shownToFront = false;  // Windows: its window was found and brought to the front
};

// Whether a second copy brings the running copy's window to the front
// (Windows; a program without a window of its own leaves it where it is).
enum class ShowRunning { ToFront, Leave };

// True when this is the only copy. On Windows the claim is a named mutex; on
// Linux a lock on ${XDG_STATE_HOME:-$HOME/.local/state}/qdx-update/qdx-update.lock,
// which holds the process id. A claim that cannot be made (no home folder, a
// folder that cannot be written) does not stop the tool.
bool ClaimOnlyInstance(RunningCopy& running, ShowRunning show = ShowRunning::ToFront);

}  // namespace platform
