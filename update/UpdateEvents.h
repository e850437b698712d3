// What the update tells those who listen beside the window (the record, the
// console program's events): where it begins and ends, and what became of the
// device's kept parameters (each with a do-nothing default).
#pragma once

#include <cstdint>
#include <string>

namespace update {

// Told by the window logic where an update begins and ends.
class UpdateObserver {
public:
    virtual ~UpdateObserver() = default;
    // The Update button has started the sequence; the files are not yet opened.
    virtual void UpdateStarted() = 0;
    // The sequence has returned to rest: with "QDX-Update OK" or without.
    virtual void UpdateEnded(bool succeeded) = 0;
};

class UpdateEvents {
public:
    virtual ~UpdateEvents() = default;
    // The 64 system parameters read from the device, as a kept parameter file
    // holds them (`keptText`).
    virtual void ParametersRead(uint32_t serial, const std::string& keptText) {
        (void)serial;
        (void)keptText;
    }
    // The parameter stage programs other values than it read (kept values
    // into an erased area), as a kept parameter file holds them.
    virtual void ParametersToProgram(uint32_t serial, const std::string& keptText) {
        (void)serial;
        (void)keptText;
    }
    // A failed part of the update is tried again: attempt `attempt` of
    // `attempts` (the first try is attempt 1) starts after the settle second.
    virtual void AttemptScheduled(int32_t attempt, int32_t attempts) {
        (void)attempt;
        (void)attempts;
    }
    // No safety copy of the values could be written before the erase; the
    // update goes on. `line` is the red line that said so.
    virtual void ParametersNotKept(const std::wstring& line) { (void)line; }
    // The stage succeeded but its mark could not be cleared; `what` says why.
    virtual void KeptMarkNotCleared(const std::wstring& what) { (void)what; }
};

}  // namespace update
