// One tool per user: a second copy (window, terminal or console program)
// would poll the device beside the first and disturb its update. The first
// copy holds a claim for its whole run; the claim ends with the process,
// however it ends.
#pragma once

#include <string>

namespace platform {

// What a second copy learns of the one that runs, or why no claim was made.
struct RunningCopy {
    long pid = 0;               // 0 when it could not be told
    bool shownToFront = false;  // Windows: its window was found and brought to the front
    // Not empty: the claim could not be made at all (Linux), and this says
    // which lock file and why: "/home/op/.local/state/qdx-update/qdx-update.lock
    // (Is a directory)". No other copy need be running then.
    std::string failure;
};

// Whether a second copy brings the running copy's window to the front
// (Windows; a program without a window of its own leaves it where it is).
enum class ShowRunning { ToFront, Leave };

// True when this is the only copy. On Windows the claim is a named mutex; on
// Linux a lock on <home>/.local/state/qdx-update/qdx-update.lock, which holds
// the process id. The home folder is the password database's, never a
// variable's: two copies of one user find the same lock whatever their
// environment. False when another copy runs, or when the lock cannot be made
// (`running.failure` says why): a tool that cannot tell must not run.
bool ClaimOnlyInstance(RunningCopy& running, ShowRunning show = ShowRunning::ToFront);

}  // namespace platform
