// A simulated QDX device behind the device library's 21 operations: link and
// reboots, boot loader and firmware, flash areas with a page buffer, system and
// module parameters, and the JTAG programmer with its two receive buffers.
// Tests drive it through this API; the shared library reads QDX140_SIM.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceFacts.h"
#include "device/DeviceLibrary.h"
#include "device/Traffic.h"
#include "simulator/Replay.h"

namespace sim {

enum class Op {
#define SIM_OP(ord, name, params, args) name,
    QDX_OPERATIONS(SIM_OP)
#undef SIM_OP
};
const char* OpName(Op op);

struct Call {
    Op op;
    std::vector<int64_t> args;  // scalar arguments after the device number; data as its count
    int32_t result;
};

// Makes a call fail or answer differently, from its `first`-th call (1-based)
// for `times` calls in a row (kAlways: for ever). The call then has no effect:
// it writes `out` (status byte or JTAG status word) and `out2` (buffer word)
// where given, and returns `result`.
//
// A power cut instead takes the device's power just as the call arrives: the
// call finds the device unreachable and answers as it does then (`result`,
// `out` and `out2` are not used), the link drops, the page buffer and an open
// JTAG transfer are lost, and the device starts again after its reboot time.
// With `anyCall` the count is of the device's calls of every operation.
//
// With `afterEffect` the call first takes its whole effect, as without a
// fault; then either the power goes (with `powerCut`: the answer is lost, the
// caller gets what an unreachable device answers) or the call answers
// `result` (a transfer error after the fact, the link stays). With `dies` the
// device goes for good as the call arrives: it answers nothing until a test
// plugs it in again. `answer` makes a read answer a value the device cannot
// mean (see OddAnswer).
//
// Faults are made with the builders below and narrowed with From, Times and
// Always: `Refuses(Op::EraseSector, 7).From(3).Times(2)`.
inline constexpr int64_t kAlways = -1;
struct Fault {
    Op op;
    int64_t first = 1;
    int64_t times = 1;
    int32_t result = 0;
    std::optional<uint32_t> out;
    std::optional<uint32_t> out2;
    bool powerCut = false;
    bool anyCall = false;
    bool afterEffect = false;
    bool dies = false;
    std::optional<uint32_t> answer;

    // From the n-th call on (1-based); for k calls in a row; for ever.
    Fault From(int64_t n) const {
        Fault f = *this;
        f.first = n;
        return f;
    }
    Fault Times(int64_t k) const {
        Fault f = *this;
        f.times = k;
        return f;
    }
    Fault Always() const { return Times(kAlways); }
    bool operator==(const Fault&) const = default;
};

// The call has no effect and answers `result`: a failure, or, with a result
// its callers take for success, a request the device accepts and ignores.
Fault Fails(Op op, int32_t result);
// An erase or page program the device refuses: it answers `result` (1 unless
// given) with this status byte.
Fault Refuses(Op op, uint8_t status, int32_t result = 1);
// The JTAG status read answers `result` with these status and buffer words,
// whatever the programmer is doing.
Fault JtagReports(uint16_t status, uint16_t buffers, int32_t result = 1);
// The call takes its effect, then the power goes: the caller gets an
// unreachable device's answer.
Fault DoneAnswerLost(Op op);
// The call takes its effect and answers `result`, the link staying up.
Fault DoneThenFails(Op op, int32_t result);
// From the n-th device call of any kind the device is gone for good (it
// comes back only when a test plugs it in again).
Fault DiesAt(int64_t n);
// The read answers success with an output the device cannot mean: the
// version's four parts, a byte each, the first the highest (ReadVersion),
// the serial number (ReadSerialNumber),
// the FPGA version (ReadFpgaVersion), the buffer word (JtagStatus) or the
// parameter's value (ReadSystemParameter).
Fault OddAnswer(Op op, uint32_t value);
// The power goes as the n-th device call of any kind arrives.
Fault PowerCutAt(int64_t n);
// The power goes as the n-th call of `op` arrives.
Fault PowerCutAt(Op op, int64_t n);

// The status bytes of the erase and program faults of the scenarios
// (erase-fault, program-fault, the failing device of a line).
inline constexpr uint8_t kEraseFaultStatus = 7;
inline constexpr uint8_t kProgramFaultStatus = 3;
// What a call answers when the link fails under it (jtag-fault).
inline constexpr int32_t kLinkError = -5;
// The programmer sets this one of its failed bits (with the finished bit) when
// it fails, and the lowest bit of a buffer's byte while the buffer is busy.
inline constexpr uint16_t kJtagFailed = 0x2000;
inline constexpr uint16_t kJtagFirstBufferBusy = 0x0001;
inline constexpr uint16_t kJtagSecondBufferBusy = 0x0100;

struct Config {
    bool virtualTime = true;     // tests: time moves only by Advance and call costs
    int64_t callCostUs = 10;     // charged per call: virtual time, or a busy wait in real time
    int64_t rebootUs = 300'000;  // how long the device is away after a restart
    bool plugged = true;
    bool startInBootloader = false;
    std::array<uint8_t, 4> bootloaderVersion{0, 6, 0, 2};
    std::array<uint8_t, 4> firmwareVersion{2, 4, 0, 0};
    uint32_t serialNumber = 0x1A2B;
    uint32_t fpgaVersion = 0x00120034;
    uint32_t icmqVersion = 0x12;
    bool oldFirmware = false;  // parameter 511 answers 0; 255 holds the version
    bool rvqModuleAttached = false;
    int64_t jtagDrainBytesPerMs = 2000;
    bool trace = true;
    int64_t unplugAtUs = -1;
    int64_t unplugForUs = -1;  // after unplugAtUs: plugged in again this much later (-1: never)
    bool eraseParameterArea =
        false;  // the system parameter area erased, as an update cut short leaves it
    // Every call the device carries out answers the value furthest from 1 that
    // the library's contract still lets its callers take for success.
    bool contractEdge = false;
    std::vector<Fault> faults;
    // A line of devices: once the device present has been left to the link
    // monitor alone for lineSwapUs (its update is over), it is taken away, and
    // lineGapUs later the next serial number of the list is plugged in, fresh.
    // After the last one no device comes. The lineFailing-th device (1-based,
    // 0: none) refuses every erase.
    std::vector<uint32_t> lineSerials;
    int lineFailing = 0;
    int64_t lineSwapUs = 3'000'000;
    int64_t lineGapUs = 500'000;
    // A device traffic file the device plays instead of being a device (Replay).
    std::string replayFile;

    bool operator==(const Config&) const = default;
};

// One item of a scenario text: its name, the form of its argument after the
// colon ("" when it takes none), a line of help, and what it sets up. `apply`
// answers false for an argument it cannot take.
struct ScenarioItem {
    const char* name;
    const char* argument;
    const char* help;
    bool (*apply)(Config& config, const std::string& argument);
};
// Every item a scenario text may hold, in README's order. An item whose
// argument takes two forms has a row for each.
std::span<const ScenarioItem> ScenarioItems();
// "erase-fault:N" for the row of erase-fault.
std::string ScenarioItemForm(const ScenarioItem& item);
// One line per row: its form and its help.
std::string ScenarioHelp();

// Applies a scenario text such as "bootloader,erase-fault:3,latency:200".
// Returns an error text, empty when every item was understood.
std::string ApplyScenario(Config& config, const std::string& scenario);

inline constexpr uint32_t kPageSize = 256;

class Device {
public:
    void Reset(const Config& config);
    const Config& config() const { return config_; }

    // Time.
    int64_t NowUs();
    void Advance(int64_t us);

    // Inspection and manipulation for tests.
    std::vector<Call> Trace();
    void ClearTrace();
    size_t CountCalls(Op op);
    std::vector<uint8_t> Flash(uint8_t sector);
    bool AreaValid(uint8_t sector);
    std::array<int32_t, 64> SystemParameters();
    void SetSystemParameter(int index, int32_t value);
    // What the device will load from its parameter area when it next starts.
    std::array<int32_t, 64> ParametersAtNextStart();
    std::map<int32_t, int32_t> ModuleParameters();
    int moduleSaves();
    int userSaves();
    // What the running firmware was told since the device last started
    // (restart, boot-loader entry, power-up): the two saves and the module
    // parameters written.
    struct SinceStart {
        int moduleSaves = 0, userSaves = 0;
        std::map<int32_t, int32_t> moduleWrites;
    };
    SinceStart sinceStart();
    int64_t starts();       // how often the device has started since Reset
    int64_t faultsFired();  // calls a fault replaced or met with a power cut, since Reset
    std::array<uint8_t, 4> bootloaderVersion();
    std::array<uint8_t, 4> firmwareVersion();
    uint32_t fpgaVersion();
    void SetPlugged(bool plugged);
    // Another device takes the present one's place at once, running its
    // firmware (or its boot loader), with this serial number and these system
    // parameters (the operator swapped them while the first one rebooted):
    // the link has to be opened anew.
    void SwapDevice(uint32_t serial, const std::array<int32_t, 64>& parameters,
                    bool inBootloader = false);
    void AddFault(const Fault& fault);
    void ClearFaults();

    // The operations as the library exports them: carried out, or with a
    // recording in the device's place, answered from it.
    template <typename Fn, typename... A>
    int32_t Play(Op op, Fn fn, A... args) {
        if (!replaying_) return (this->*fn)(args...);
        device::traffic::Call made;
        device::traffic::TakeRequest(made, static_cast<int>(op), args...);
        const device::traffic::Call* answer = ReplayCall(made);
        if (answer == nullptr) return AwayAnswer(op);
        device::traffic::GiveOutputs(*answer, args...);
        return answer->result;
    }
    // The first call that left the recording, with the one it expected;
    // empty while they match (or no recording plays).
    std::string ReplayMismatch();
    // What the recording holds that was not made; empty when all was.
    std::string ReplayUnfinished();
    // The same at the program's end, when no mismatch was told: never waits
    // for a worker that the end cut off while it held the device.
    std::string ReplayUnfinishedAtEnd();

    int32_t OpenLink();
    int32_t CloseLink();
    int32_t RestartDevice(int32_t dev);
    int32_t ReadVersion(int32_t dev, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d);
    int32_t ReadFpgaVersion(int32_t dev, uint32_t* version);
    int32_t ReadSerialNumber(int32_t dev, uint32_t* serial);
    int32_t ReadModuleRegister(int32_t dev, int32_t bank, int32_t reg, uint32_t* value);
    int32_t ReadModuleParameter(int32_t dev, int32_t param, int32_t* value);
    int32_t SaveModuleParameters(int32_t dev);
    int32_t WriteModuleParameter(int32_t dev, int32_t param, int32_t value);
    int32_t SaveUserParameters(int32_t dev);
    int32_t ReadSystemParameter(int32_t dev, int32_t index, int32_t* value);
    int32_t JtagStatus(int32_t dev, uint16_t* status, uint16_t* buffers);
    int32_t JtagControl(int32_t dev, int32_t length, uint8_t target);
    int32_t JtagWrite(int32_t dev, const uint8_t* data, int32_t count);
    int32_t JtagWriteEncrypted(int32_t dev, const uint8_t* data, int32_t count);
    int32_t EnterBootloader(int32_t dev);
    int32_t EraseSector(int32_t dev, uint8_t sector, uint8_t* status);
    int32_t ProgramPage(int32_t dev, uint8_t sector, uint32_t page, uint8_t* status);
    int32_t WritePageWord(int32_t dev, uint32_t offset, uint8_t b0, uint8_t b1, uint8_t b2,
                          uint8_t b3);
    int32_t WritePageBlock(int32_t dev, uint32_t offset, const uint8_t* data, int32_t count);

private:
    struct Sector {
        uint32_t start, end;
        std::vector<uint8_t> bytes;
        bool valid = true;
    };
    enum class Answer { Yes, Away };

    // Call bookkeeping: charges time, counts the call and applies a fault.
    // Returns the fault that replaces the call, if one fires.
    const Fault* Begin(Op op);
    int32_t End(Op op, std::vector<int64_t> args, int32_t result);
    // What a call answers while the device does not (unplugged, rebooting).
    int32_t AwayAnswer(Op op) const;
    // An odd answer for the call under way, when a fault gives one.
    template <typename T>
    void Odd(T* out) {
        if (oddAnswer_) *out = static_cast<T>(*oddAnswer_);
    }
    int32_t Success(Op op) const;  // what a call the device carried out answers
    void UpdateTime();
    bool Answers();  // plugged, back from a reboot and the link opened since
    void Reboot(bool intoBootloader);
    void CutPower();
    // A start loads the system parameters from their area: a valid area gives
    // its values, an erased or damaged one 0xFFFFFFFF for each.
    void Start(bool intoBootloader);
    std::array<int32_t, 64> LoadParameterArea();
    void StoreDefaultParameters();
    void StoreParameterArea();
    void FinishImage(uint8_t sector, uint8_t* status);
    void DrainJtag();
    void NextInLine();
    int32_t JtagWriteAny(Op op, const uint8_t* data, int32_t count, bool encrypted);
    void FinishJtag();

    const device::traffic::Call* ReplayCall(device::traffic::Call& made);

    std::recursive_mutex mutex_;
    Config config_;
    bool replaying_ = false;  // set by Reset, before any call
    std::unique_ptr<Replay> replay_;
    bool replayWindowKnown_ = false;
    std::thread::id replayWindow_;  // the thread of the first call
    std::atomic<int64_t> virtualNow_{0};
    int64_t realStart_ = 0;
    std::map<Op, int64_t> callCounts_;
    int64_t allCalls_ = 0;
    int64_t faultsFired_ = 0;
    const Fault* afterEffect_ = nullptr;  // met by the call under way, applied at its end
    std::optional<uint32_t> oddAnswer_;   // the call under way answers this output
    int64_t starts_ = 0;
    SinceStart sinceStart_;
    std::vector<Call> trace_;

    bool plugged_ = true;
    bool inBootloader_ = false;
    bool linkOpen_ = false;
    int64_t awayUntilUs_ = 0;
    int64_t replugAtUs_ = -1;
    std::array<uint8_t, 4> blVersion_{}, fwVersion_{};
    uint32_t fpgaVersion_ = 0;
    std::map<uint8_t, Sector> sectors_;
    std::array<uint8_t, kPageSize> pageBuffer_{};
    std::array<int32_t, 64> systemParameters_{};
    std::map<int32_t, int32_t> moduleParameters_;
    int moduleSaves_ = 0, userSaves_ = 0;
    size_t lineIndex_ = 0;
    bool lineWorked_ = false;  // the device in line had a call beyond the link monitor's
    int64_t lineLastWorkUs_ = 0;

    struct Jtag {
        bool open = false;
        int64_t announced = 0;
        uint8_t target = 0;
        std::vector<uint8_t> received;       // decrypted payload
        std::array<int64_t, 2> fill{0, 0};   // bytes waiting in each buffer
        std::array<int64_t, 2> taken{0, 0};  // bytes each took since it opened
        std::deque<int> draining;            // buffers in the order they received data
        int filling = -1;                    // buffer that takes writes, -1: none open
        bool overflow = false;
        bool closed = false;
        uint16_t status = 0;
        int64_t lastDrainUs = 0;
    } jtag_;
};

// Calls an operation of the device through Play: `Playing(device, Op::ReadVersion,
// &Device::ReadVersion)(0, &a, &b, &c, &d)`.
template <typename Fn>
struct Played {
    Device& device;
    Op op;
    Fn fn;
    template <typename... A>
    int32_t operator()(A... args) const {
        return device.Play(op, fn, args...);
    }
};
template <typename Fn>
Played<Fn> Playing(Device& device, Op op, Fn fn) {
    return {device, op, fn};
}

// The instance behind the exported operations (and the static binding in tests).
Device& Instance();

// A DeviceLibrary whose operations call Instance() directly (tests, benchmarks).
// Taking it also makes Instance()'s clock the workers' clock, so that their
// time limits run on the device's (virtual) time.
device::DeviceLibrary StaticLibrary();

}  // namespace sim
