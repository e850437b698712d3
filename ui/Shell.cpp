/*
 * Holds the close state machine, the single-copy claim, the library binding and the whole run.
 * RunTool claims the device and binds the library only when the run needs a device, builds the
 * engine, runs the window on it, then closes the link unless a worker still holds the device. In
 * that case it ends the process at once.
 */
#include "ui/Shell.h"

#include <cstdlib>

#include "device/DeviceLibrary.h"
#include "device/Traffic.h"
#include "platform/Text.h"
#include "ui/FlasherDlg.h"
#include "update/Engine.h"

namespace ui::shell {

void CloseControl::OnRequest(CloseAction action, bool hangUp) {
    // A hang-up is sticky: it drops any pending question, and later AskQuitNow requests never
    // raise one.
    if (hangUp) {
        hungUp_ = true;
        asking_ = false;
    }
    switch (action) {
        case CloseAction::End: ended_ = true; break;
        case CloseAction::AfterStage: closing_ = true; break;
        case CloseAction::AskQuitNow:
            closing_ = true;
            // A second request during a worker's stage asks the question unless no one can answer.
            asking_ = !hungUp_;
            break;
    }
}

bool CloseControl::OnAnswer(bool quit) {
    if (!asking_) return false;
    asking_ = false;
    // Declining leaves closing_ set, so the end still waits for the stage.
    if (quit) {
        quitNow_ = true;
        ended_ = true;
    }
    return true;
}

DeviceClaim ClaimDevice(platform::ShowRunning show) {
    DeviceClaim claim;
    platform::RunningCopy running;
    claim.ok = platform::ClaimOnlyInstance(running, show);
    if (claim.ok) return claim;
    // A non-empty failure means the lock could not be made at all, not that another copy holds it.
    if (!running.failure.empty()) {
        claim.lockFailed = true;
        claim.refusal = L"QDX-Update cannot take its lock " + platform::FromUtf8(running.failure) +
                        L"; without it another copy could use the device at the same time.";
        return claim;
    }
    claim.shownToFront = running.shownToFront;
    // The process id appears only when it is positive.
    claim.refusal =
        running.pid > 0
            ? platform::FormatText(
                  L"QDX-Update already runs (process %ld); only one may use the device.",
                  running.pid)
            : std::wstring(L"QDX-Update already runs; only one may use the device.");
    return claim;
}

bool BindDeviceLibrary(device::DeviceLibrary& library, std::wstring& explanation) {
    const device::BindResult bound = device::LoadDeviceLibrary(library);
    explanation = bound.error;
    return bound.ok;
}

bool CloseLinkUnlessWorkerRuns(const update::Engine& engine) {
    if (engine.WorkerHoldsDevice()) return false;
    // A run that needed no device (checking the files) never bound the library.
    if (engine.device.CloseLink != nullptr) engine.device.CloseLink();
    return true;
}

int RunTool(const ToolRun& run) {
    device::DeviceLibrary library;
    if (run.needsDevice) {
        const DeviceClaim claim = ClaimDevice(run.show);
        if (!claim.ok)
            return run.refuse(
                {claim.lockFailed ? StartRefusal::Kind::NoLock : StartRefusal::Kind::AlreadyRuns,
                 claim.refusal, claim.shownToFront});
        std::wstring explanation;
        if (!BindDeviceLibrary(library, explanation))
            return run.refuse({StartRefusal::Kind::NoLibrary, explanation});
    }
    // The engine outlives the window: a worker the operator quit under still uses it.
    update::Engine engine(run.needsDevice ? device::traffic::Capture(library) : library);
    const int code = run.window(engine);
    // The worker check comes after the window returns: false from the close means the operator
    // quit under a running worker.
    const bool workerRuns = !CloseLinkUnlessWorkerRuns(engine);
    if (run.ended) run.ended();
    // std::_Exit skips the destructors of engine and library, which the worker may still use;
    // run.ended has already run.
    if (workerRuns) std::_Exit(code);
    return code;
}

}  // namespace ui::shell
