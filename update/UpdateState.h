// The update's state: its steps, what the poll found, and the fields the
// engine (update/Engine.h) keeps for the window thread and its worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "update/Plan.h"
namespace update {

// The period of the window's tick, which drives the update: every wait of the
// engine is counted in ticks of it.
inline constexpr int32_t kTickPeriodMs = 50;
// Ticks in `ms` milliseconds.
constexpr int32_t TicksIn(int32_t ms) { return ms / kTickPeriodMs; }

enum class WorkerStatus : int32_t { Idle = 0, Note = 1, Running = 2, Succeeded = 3, Failed = 4 };

// The stages of an update, in the order it runs them.
enum class StageName : int32_t { Bootloader, Firmware, SystemParameters, Interpolator, Fpga };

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
    int32_t parameterValues[kParameterCount] = {};
    int32_t delayTicks = 0;
    Step updateStep = kStepIdle;
    int32_t retryCount = 0;
    std::atomic<int32_t> workerStatus{0};
    RestartState restartState = kRestartNone;
    LinkState linkState = kLinkFirmware;
    const uint8_t* parameterImagePointer = nullptr;
    // A waiting step's count of ticks in which the device answered in the
    // wrong mode, and of the requests it has sent again (both window thread).
    int32_t wrongModeTicks = 0;
    int32_t requestRepeats = 0;
    // Ticks of an update in which the device has been away without a break
    // (window thread; DeviceAway.h).
    int32_t awayTicks = 0;
    // The serial number of the device the monitor last saw running its
    // firmware (-1: none yet); it names the device's kept parameters.
    int64_t serialNumber = -1;
    // This update has asked something of the device that changes it (a
    // request into the boot loader or a restart come before every stage):
    // until then a cut-short update leaves the device unchanged.
    bool deviceTouched = false;
    // The parameter stage has written (or tried to write) its safety copy of
    // the values in this update (window thread).
    bool parametersKeptTried = false;
    // The stage whose worker was started last (window thread).
    StageName stage = StageName::Bootloader;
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

// A worker's entry: the engine it reports to and its stage's argument.
class Engine;
using Worker = int32_t (*)(Engine& engine, int32_t argument);

// A failed stage is tried again up to kRetryLimit times after the first
// attempt, each after a settle second.
inline constexpr int32_t kRetryLimit = 10;
inline constexpr int32_t kSettleTicks = TicksIn(1000);  // one second

}  // namespace update
