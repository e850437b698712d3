// The update state shared by the window thread and the one worker thread, and
// the hand-over between them.
//
// The status word is atomic: a worker publishes its texts before the status
// that announces them (release), the window thread reads the status first
// (acquire) and the texts after. The window thread's own transitions (Note to
// Running, Succeeded or Failed to Idle) are compare-and-swap, so they never
// overwrite a status the worker wrote meanwhile. A worker that has left a note
// waits for the tick to take it before it writes again, so a note is never lost
// under the result that follows it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Thread.h"

namespace update {

// The period of the window's tick, which drives the update: every wait of the
// engine is counted in ticks of it.
inline constexpr int32_t kTickPeriodMs = 50;
// Ticks in `ms` milliseconds.
constexpr int32_t TicksIn(int32_t ms) { return ms / kTickPeriodMs; }

enum class WorkerStatus : int32_t { Idle = 0, Note = 1, Running = 2, Succeeded = 3, Failed = 4 };

// The update's steps, one per tick while it waits (0: no update runs).
enum Step : int32_t {
    kStepIdle = 0,
    kStepCheckFiles = 1,
    // The boot loader.
    kStepEnterBootloader = 2,
    kStepWaitBootloader = 3,
    kStepCompareBootloaderVersion = 4,
    kStepStartBootloaderStage = 5,
    kStepWaitBootloaderStage = 6,
    kStepRestartAfterBootloader = 7,
    kStepWaitRestartAfterBootloader = 8,
    // The firmware.
    kStepEnterBootloaderForFirmware = 9,
    kStepWaitBootloaderForFirmware = 10,
    kStepStartFirmwareStage = 11,
    kStepWaitFirmwareStage = 12,
    kStepRestartAfterFirmware = 13,
    // The system parameters.
    kStepWaitFirmwareForParameters = 14,
    kStepReadParameters = 15,
    kStepEnterBootloaderForParameters = 16,
    kStepWaitBootloaderForParameters = 17,
    kStepStartParameterStage = 18,
    kStepWaitParameterStage = 19,
    // The interpolator configuration.
    kStepSettleBeforeInterpolator = 20,
    kStepStartInterpolatorStage = 21,
    kStepWaitInterpolatorStage = 22,
    kStepRestartAfterInterpolator = 23,
    // The FPGA configuration.
    kStepWaitFirmwareForFpga = 24,
    kStepStartFpgaStage = 25,
    kStepWaitFpgaStage = 26,
    kStepRestartAfterFpga = 27,
    // Saving.
    kStepWaitFirmwareForSaving = 28,
    kStepSaveModuleParameters = 29,
    kStepSaveUserParameters = 30,
    kStepClearModuleParameters = 31,
    kStepSettleBeforeEnd = 32,
    kStepEndOk = 33,
    // The ends without "QDX-Update OK".
    kStepEndWithError = 99,
    kStepEndQuietly = 100,
};

// What the last poll of the device found.
enum LinkState : int32_t { kLinkAway = -1, kLinkFirmware = 0, kLinkBootloader = 1 };

// A restart after the boot loader was programmed, followed by the poll: sent
// and accepted, the link opened again, then the boot loader answering.
enum RestartState : int32_t {
    kRestartNone = 0,
    kRestartSent = 1,
    kRestartLinkOpened = 2,
    kRestartInBootloader = 3,
};

inline constexpr int kParameterCount = 64;  // the system parameters read and written back

struct UpdateState {
    int32_t parameterValues[kParameterCount];
    int32_t delayTicks;
    Step updateStep;
    int32_t retryCount;
    std::atomic<int32_t> workerStatus;
    RestartState restartState;
    LinkState linkState;
    const uint8_t* parameterImagePointer;
    // A waiting step's count of ticks in which the device answered in the
    // wrong mode, and of the requests it has sent again (both window thread).
    int32_t wrongModeTicks;
    int32_t requestRepeats;
    // Ticks of an update in which the device has been away without a break
    // (window thread; DeviceAway.h).
    int32_t awayTicks;
    // The serial number of the device the monitor last saw running its
    // firmware (-1: none yet); it names the device's kept parameters.
    int64_t serialNumber = -1;
    // This update has asked something of the device that changes it (a
    // request into the boot loader or a restart come before every stage):
    // until then a cut-short update leaves the device unchanged.
    bool deviceTouched;
    // The parameter stage has written (or tried to write) its safety copy of
    // the values in this update (window thread).
    bool parametersKeptTried;
};

// A text shared between the threads; never read half-written.
class SharedText {
public:
    void Set(std::wstring text);
    std::wstring Get() const;
    // Tests watch every text a worker writes; nullptr to stop.
    void SetObserver(std::function<void(const std::wstring&)> observer);

private:
    mutable std::mutex mutex_;
    std::wstring text_;
    std::function<void(const std::wstring&)> observer_;
};

extern UpdateState updateState;
extern SharedText imageFileName;   // the file the next worker reads
extern SharedText workerMessage;   // a note, or the reason of a failure
extern SharedText workerProgress;  // the worker's progress line
extern std::wstring displayText;   // window thread only: scratch for one line
extern int32_t fileBootloaderVersion;

// The values of a program start (used by tests between runs, too).
void ResetUpdateState();
// The part of them the window's start sets again: no update and no worker
// runs, and the device is taken for running its firmware until a poll says
// otherwise.
void ResetSequence();

// ---- the window thread's side ----
WorkerStatus ReadWorkerStatus();
// Compare-and-swap: true when the status was `from` and is now `to`.
bool ChangeWorkerStatus(WorkerStatus from, WorkerStatus to);

// True while a worker still calls the device library (its stage is not over).
bool WorkerHoldsDevice();

// Starts a worker: Running is set before the thread exists, so nothing sees
// the Idle from before the start. A thread that cannot be created ends as
// Failed with a reason, like a worker that failed.
using Worker = int32_t (*)(int32_t argument);
void StartWorker(Worker worker, int32_t argument);

// A failed stage: count it; past kRetryLimit failures end the update
// (kStepEndWithError), otherwise settle for kSettleTicks and go back to the
// stage's restart step.
inline constexpr int32_t kRetryLimit = 10;
inline constexpr int32_t kSettleTicks = TicksIn(1000);  // one second
void ApplyRetryRule(Step restartStep);
// A part of the update that retries on its own counts its failures from here.
void StartRetryCount();

// What the last poll found, for those who wait for a device: it answers (in
// its firmware or its boot loader), it runs its firmware (and so has its
// Info), and no update runs.
bool DeviceAnswers();
bool DeviceRunsFirmware();
bool UpdateRuns();

// What the tick's poll of the device found; the sequence reads it as linkState
// and, after the restart that follows the boot loader stage, restartState.
// The version read failed (`reopened`: the link was opened again meanwhile).
void PollFoundAway(bool reopened);
void PollFoundFirmware(uint32_t serial);
// True when the device was not seen in its boot loader by the poll before.
bool PollFoundBootloader();

// ---- the worker's side ----
void WorkerRunning(const std::wstring& progress);
void WorkerNote(const std::wstring& message);
// The last act of every worker: texts first, then the final status.
void WorkerSucceeded();
void WorkerFailed(const std::wstring& message, const std::wstring& progress);
void WorkerFailedKeepProgress(const std::wstring& message);

}  // namespace update
