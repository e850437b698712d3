// What the engine tells those who listen beside the window (the record, the
// console program's events, tests): where an update begins and ends, its
// stages, what the poll finds, and what became of the device's kept
// parameters. Each has a do-nothing default: a listener overrides what it
// needs. Listeners learn facts here and from the engine's queries, never
// from a label, a log line or an enable.
#pragma once

#include <cstdint>
#include <string>

#include "update/UpdateState.h"

namespace update {

// What the device is left as if the update stopped where it stands.
enum class DeviceLeft {
    PartlyProgrammed,    // a worker still programs it
    Unchanged,           // nothing that changes it was asked yet
    SavedUnconfirmed,    // saved, but the settle second after the saves has not passed
    UpdatedAndSaved,     // the update's work is done
    InBootloader,        // it waits in its boot loader
    Away,                // it does not answer
    FirmwareUnfinished,  // it runs its firmware, the update not finished
};

class UpdateEvents {
public:
    virtual ~UpdateEvents() = default;
    // The Update button has started the sequence; the files are not yet opened.
    virtual void Started() {}
    // The sequence has returned to rest: with "QDX-Update OK" (`ok`) or
    // without; `left` is what the device is left as.
    virtual void Ended(bool ok, DeviceLeft left) {
        (void)ok;
        (void)left;
    }
    // A stage's worker starts: attempt `attempt` of `attempts`.
    virtual void StageStarted(StageName stage, int32_t attempt, int32_t attempts) {
        (void)stage;
        (void)attempt;
        (void)attempts;
    }
    // The sequence has taken the stage's result.
    virtual void StageEnded(StageName stage, bool ok) {
        (void)stage;
        (void)ok;
    }
    // The device's mode changed (it went away, or answers in its firmware or
    // its boot loader), or another serial number answers; `serial` is the
    // last one read in the firmware (-1: none yet).
    virtual void LinkChanged(LinkState mode, int64_t serial) {
        (void)mode;
        (void)serial;
    }
    // During an update the device has not answered for `seconds` (told
    // once, with the line that says so); it answers again after `seconds`.
    virtual void DeviceAwayLong(int32_t seconds) { (void)seconds; }
    virtual void DeviceBack(int32_t seconds) { (void)seconds; }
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
