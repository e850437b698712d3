#include "update/Engine.h"

#include <algorithm>
#include <cassert>

#include "device/DeviceFacts.h"
#include "platform/Thread.h"

namespace update {

void Engine::ResetSequence() {
    state.linkState = kLinkFirmware;
    state.restartState = kRestartNone;
    state.updateStep = kStepIdle;
    state.delayTicks = 0;
    state.retryCount = 0;
    Publish(WorkerStatus::Idle);
}

void Engine::StartUpdate() {
    state.updateStep = kStepCheckFiles;
    state.deviceTouched = false;
    pinnedSerial_ =
        state.linkState == kLinkFirmware && state.serialNumber >= 0 &&
                device::SerialNumberNamesADevice(static_cast<uint32_t>(state.serialNumber))
            ? state.serialNumber
            : -1;
    otherSerial_ = -1;
    Tell([](UpdateEvents& listener) { listener.Started(); });
}

void Engine::SetLink(LinkState mode) {
    if (state.linkState == mode) return;
    state.linkState = mode;
    const int64_t serial = state.serialNumber;
    Tell([mode, serial](UpdateEvents& listener) { listener.LinkChanged(mode, serial); });
}

DeviceLeft Engine::DeviceLeftAs() const {
    if (WorkerHoldsDevice()) return DeviceLeft::PartlyProgrammed;
    // Until the update asks the device into its boot loader, nothing of it
    // has changed (the check of the files, one that found a bad file).
    if (!state.deviceTouched) return DeviceLeft::Unchanged;
    // The saves count once the device has answered through the settle second
    // after them.
    if (state.updateStep == kStepSettleBeforeEnd) return DeviceLeft::SavedUnconfirmed;
    if (state.updateStep == kStepEndOk) return DeviceLeft::UpdatedAndSaved;
    switch (state.linkState) {
        case kLinkBootloader: return DeviceLeft::InBootloader;
        case kLinkAway: return DeviceLeft::Away;
        default: return DeviceLeft::FirmwareUnfinished;
    }
}

void Engine::RemoveEvents(UpdateEvents* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

WorkerStatus Engine::ReadWorkerStatus() const {
    return static_cast<WorkerStatus>(state.workerStatus.load(std::memory_order_acquire));
}

bool Engine::ChangeWorkerStatus(WorkerStatus from, WorkerStatus to) {
    auto expected = static_cast<int32_t>(from);
    return state.workerStatus.compare_exchange_strong(
        expected, static_cast<int32_t>(to), std::memory_order_acq_rel, std::memory_order_acquire);
}

bool Engine::WorkerHoldsDevice() const {
    const WorkerStatus status = ReadWorkerStatus();
    return status == WorkerStatus::Running || status == WorkerStatus::Note;
}

void Engine::Publish(WorkerStatus status) {
    state.workerStatus.store(static_cast<int32_t>(status), std::memory_order_release);
}

// A note stays until the tick has logged it; only then may the worker write
// the message again. The tick keeps running while a worker lives (even while
// the window waits to close), so this wait always ends.
void Engine::WaitForNoteTaken() const {
    // The tick takes a note within 50 ms: yield a while first, then sleep.
    for (int spins = 0; ReadWorkerStatus() == WorkerStatus::Note; ++spins)
        platform::SleepMs(spins < 1000 ? 0 : 1);
}

namespace {
struct WorkerStart {
    Engine* engine;
    Worker worker;
};
int32_t RunWorker(void* context, int32_t argument) {
    const WorkerStart start = *static_cast<WorkerStart*>(context);
    delete static_cast<WorkerStart*>(context);
    return start.worker(*start.engine, argument);
}
}  // namespace

void Engine::StartWorker(Worker worker, int32_t argument) {
    assert(ReadWorkerStatus() == WorkerStatus::Idle && "a worker is started only when none runs");
    Publish(WorkerStatus::Running);
    auto* start = new (std::nothrow) WorkerStart{this, worker};
    if (start == nullptr || !platform::StartThread(RunWorker, start, argument)) {
        delete start;
        workerMessage.Set(L"Worker thread could not be started");
        workerProgress.Set(L"");
        Publish(WorkerStatus::Failed);
    }
}

void Engine::ApplyRetryRule(Step restartStep) {
    state.retryCount += 1;
    if (state.retryCount > kRetryLimit) {
        state.updateStep = kStepEndWithError;
        return;
    }
    state.delayTicks = kSettleTicks;
    state.updateStep = restartStep;
    const int32_t attempt = Attempt();
    Tell([attempt](UpdateEvents& e) { e.AttemptScheduled(attempt, Attempts()); });
}

void Engine::PollFoundAway(bool reopened) {
    if (reopened && state.restartState == kRestartSent) state.restartState = kRestartLinkOpened;
    SetLink(kLinkAway);
}

void Engine::PollFoundFirmware(uint32_t serial) {
    // Each time the firmware answers during an update, it is the device the
    // update began with, or the update stops before it reads or writes
    // anything of the other (a device swapped while the first rebooted). A
    // number that names no device (0, all ones) is a read gone wrong, not
    // another device.
    if (UpdateRuns() && device::SerialNumberNamesADevice(serial)) {
        if (pinnedSerial_ < 0) pinnedSerial_ = serial;
        if (serial != pinnedSerial_ && otherSerial_ < 0) otherSerial_ = serial;
    }
    if (state.serialNumber != serial && state.linkState == kLinkFirmware) {
        // Another device answers in the firmware without a break seen.
        state.serialNumber = serial;
        Tell([serial](UpdateEvents& listener) { listener.LinkChanged(kLinkFirmware, serial); });
        return;
    }
    state.serialNumber = serial;
    SetLink(kLinkFirmware);
}

bool Engine::PollFoundBootloader() {
    if (state.restartState == kRestartLinkOpened) state.restartState = kRestartInBootloader;
    if (state.linkState == kLinkBootloader) return false;
    SetLink(kLinkBootloader);
    return true;
}

void Engine::WorkerRunning(const std::wstring& progress) {
    workerProgress.Set(progress);
    Publish(WorkerStatus::Running);
}

void Engine::WorkerNote(const std::wstring& message) {
    WaitForNoteTaken();
    workerMessage.Set(message);
    Publish(WorkerStatus::Note);
}

void Engine::WorkerSucceeded() {
    WaitForNoteTaken();
    Publish(WorkerStatus::Succeeded);
}

void Engine::Fail(const std::wstring& message, const std::wstring* progress) {
    WaitForNoteTaken();
    workerMessage.Set(message);
    if (progress != nullptr) workerProgress.Set(*progress);
    Publish(WorkerStatus::Failed);
}

void Engine::WorkerFailed(const std::wstring& message, const std::wstring& progress) {
    Fail(message, &progress);
}

void Engine::WorkerFailedKeepProgress(const std::wstring& message) { Fail(message, nullptr); }

}  // namespace update
