// The update engine: the state of one update and the device it talks to, the
// hand-over between the window thread and the one worker thread, and the
// listeners it tells what happened. Front ends make one and feed it the tick
// and the buttons (through the window logic); tests make a fresh one per case.
//
// The status word is atomic: a worker publishes its texts before the status
// that announces them (release), the window thread reads the status first
// (acquire) and the texts after. The window thread's own transitions (Note to
// Running, Succeeded or Failed to Idle) are compare-and-swap, so they never
// overwrite a status the worker wrote meanwhile. A worker that has left a note
// waits for the tick to take it before it writes again, so a note is never lost
// under the result that follows it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/DeviceLibrary.h"
#include "update/KeptParameters.h"
#include "update/UpdateEvents.h"
#include "update/UpdateState.h"
#include "update/WindowOps.h"

namespace update {

// The 2048-byte system parameter area with its checksum, as the parameter
// stage programs it.
inline constexpr int kSystemParameterImageSize = 2048;

class Engine {
public:
    // `library`: the bound library (or the simulated device) the update calls.
    explicit Engine(const device::DeviceLibrary& library) : device(library) {}
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- inputs (window thread) ----
    // The Update button: the sequence starts with its check of the files.
    void StartUpdate();
    // The tick after the poll: a tick of the settle delay passes and one step
    // of the sequence runs.
    void RunStep(WindowOps& window);
    // The tick has taken a worker's success: the parameter stage's mark goes
    // at once, also when the window ends at this tick and no step follows.
    void WorkerSuccessTaken();
    // The update's check of its files alone, as its first step makes it, on
    // `window`; the engine stays at rest. True when every file fits its stage.
    bool CheckFilesOnly(WindowOps& window);
    // The window's start: no update and no worker runs, and the device is
    // taken for running its firmware until a poll says otherwise.
    void ResetSequence();

    // ---- queries ----
    // What the last poll found: the device answers (in its firmware or its
    // boot loader), it runs its firmware (and so has its Info).
    bool DeviceAnswers() const { return state.linkState != kLinkAway; }
    bool DeviceRunsFirmware() const { return state.linkState == kLinkFirmware; }
    bool UpdateRuns() const { return state.updateStep != kStepIdle; }
    // The serial number of the device last seen in its firmware, -1: none yet.
    int64_t SerialNumber() const { return state.serialNumber; }
    // The device this update updates: the serial number its firmware told
    // when Update was pressed, or first told during the update (a device that
    // started in its boot loader); -1: not known yet.
    int64_t PinnedSerial() const { return pinnedSerial_; }
    // Another serial number the firmware told during the update: another
    // device answers in the pinned one's place (-1: none). The update stops
    // at its next step.
    int64_t OtherSerial() const { return otherSerial_; }
    // Something that changes the device was asked of it in this update.
    bool DeviceTouched() const { return state.deviceTouched; }
    // The attempt of the part of the update that runs now (1: the first).
    int32_t Attempt() const { return state.retryCount + 1; }
    static constexpr int32_t Attempts() { return kRetryLimit + 1; }
    // What the last poll found.
    LinkState Link() const { return state.linkState; }

    // What the device is left as if the update stopped where it stands now.
    DeviceLeft DeviceLeftAs() const;

    WorkerStatus ReadWorkerStatus() const;
    // True while a worker still calls the device library (its stage is not over).
    bool WorkerHoldsDevice() const;

    // ---- the window thread's side of the hand-over ----
    // Compare-and-swap: true when the status was `from` and is now `to`.
    bool ChangeWorkerStatus(WorkerStatus from, WorkerStatus to);
    // Starts a worker: Running is set before the thread exists, so nothing sees
    // the Idle from before the start. A thread that cannot be created ends as
    // Failed with a reason, like a worker that failed.
    void StartWorker(Worker worker, int32_t argument);
    // A failed stage: count it; past kRetryLimit failures end the update
    // (kStepEndWithError), otherwise settle for kSettleTicks and go back to
    // the stage's restart step.
    void ApplyRetryRule(Step restartStep);
    // A part of the update that retries on its own counts its failures from here.
    void StartRetryCount() { state.retryCount = 0; }

    // What the tick's poll of the device found; the sequence reads it as
    // linkState and, after the restart that follows the boot loader stage,
    // restartState. The version read failed (`reopened`: the link was opened
    // again meanwhile).
    void PollFoundAway(bool reopened);
    void PollFoundFirmware(uint32_t serial);
    // True when the device was not seen in its boot loader by the poll before.
    bool PollFoundBootloader();
    // The sequence's own knowledge: a device that accepted a restart drops
    // its link.
    void DeviceRestarting() { SetLink(kLinkAway); }

    // ---- the worker's side ----
    void WorkerRunning(const std::wstring& progress);
    void WorkerNote(const std::wstring& message);
    // The last act of every worker: texts first, then the final status.
    void WorkerSucceeded();
    void WorkerFailed(const std::wstring& message, const std::wstring& progress);
    void WorkerFailedKeepProgress(const std::wstring& message);

    // ---- listeners (added and removed on the window thread) ----
    void AddEvents(UpdateEvents* listener) { listeners_.push_back(listener); }
    void RemoveEvents(UpdateEvents* listener);
    // Calls `fn` on every listener, in the order they were added.
    template <typename Fn>
    void Tell(Fn fn) {
        for (UpdateEvents* listener : listeners_) fn(*listener);
    }

    // ---- what the engine holds ----
    device::DeviceLibrary device;  // tests may wrap an operation of it
    UpdateState state;
    SharedText imageFileName;   // the file the next worker reads
    SharedText workerMessage;   // a note, or the reason of a failure
    SharedText workerProgress;  // the worker's progress line
    std::wstring displayText;   // window thread only: scratch for one line
    int32_t fileBootloaderVersion = 0;
    std::array<uint8_t, kSystemParameterImageSize> systemParameterImage{};
    KeptStore kept;

private:
    int64_t pinnedSerial_ = -1, otherSerial_ = -1;
    void SetLink(LinkState mode);
    void Publish(WorkerStatus status);
    void WaitForNoteTaken() const;
    void Fail(const std::wstring& message, const std::wstring* progress);

    std::vector<UpdateEvents*> listeners_;
};

}  // namespace update
