// One tool per computer: a second copy would poll the device beside the first
// and disturb its update. The first copy holds a claim for its whole run; the
// claim ends with the process, however it ends.
#pragma once

namespace platform {

#if defined(_WIN32)
// True when this is the only copy (a named mutex). Otherwise the running
// copy's window is brought to the front (restored when it was minimised).
bool ClaimOnlyInstance();
#else
// True when this is the only copy of the user's (a lock on
// ${XDG_STATE_HOME:-$HOME/.local/state}/qdx-update/qdx-update.lock, which holds
// the process id). Otherwise false, with the running copy's process id in
// `runningPid` (0 when it could not be read). A lock that cannot be made (no
// home folder, a folder that cannot be written) does not stop the tool.
bool ClaimOnlyInstance(long& runningPid);
#endif

}  // namespace platform
