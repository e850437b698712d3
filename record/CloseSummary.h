// How an update ended that a close (or an interruption) cut short, and what
// the device is left as: the record's end and the programs' last line say it.
#pragma once

#include <string>

namespace update {
class Engine;
}

namespace record {

// In one line of plain ASCII (the history shows it as it is): "closed after
// the stage ended: Programming ERROR - the device is in its boot loader; run
// Update again." `lastLine` is the last line the update logged. Read on the
// window thread after the window logic has ended.
std::wstring CloseSummary(const update::Engine& engine, const std::wstring& lastLine);

// What the device is left as after the update stopped where it stands now.
std::wstring DeviceLeftAs(const update::Engine& engine);

}  // namespace record
