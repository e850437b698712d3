// The exit codes of the three programs, one list: the console program uses
// them all (README and its --help list them); the window tools end with 0, 2
// when they cannot start, or 3 when the operator quit under a running stage.
#pragma once

namespace ui {

enum ExitCode : int {
    kExitOk = 0,           // "QDX-Update OK", or info, restart, check, watch succeeded
    kExitUpdateError = 1,  // "QDX-Update ERROR" (with --repeat: not every device was OK)
    kExitUsage = 2,        // the console program's command line
    // A window tool that cannot start: its command line, the device library,
    // another copy or a lock that cannot be made, a terminal it cannot drive.
    kExitNotStarted = 2,
    // Ctrl-C, SIGTERM or a closed console, after the running stage; in a
    // window tool also quitting under a running stage (the device may be left
    // partly programmed).
    kExitInterrupted = 3,
    kExitNoLibrary = 4,
    kExitNoDevice = 5,     // no device answered within --wait
    kExitBadFile = 6,      // an update file is missing or bad; no device call was made
    kExitAlreadyRuns = 7,  // another copy of the tool uses the device, or the lock cannot be
                           // made; no device call was made
    kExitDeviceAway = 9,   // update --away-limit: the device stayed away that long
    kExitWrongDevice = 8,  // update --expect-serial: the device tells another serial number (or
                           // cannot tell one, in its boot loader); nothing was written
};

}  // namespace ui
