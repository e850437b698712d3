/*
 * Simulates the device behind the device library's operations, and can instead replay a recorded
 * traffic file. Each operation takes the recursive mutex, then Begin charges the call's cost,
 * counts it, applies time-driven events (unplug, replug, swapping the next device in a line, JTAG
 * draining) and picks the first matching configured fault. The operation then changes the device
 * state (link, boot loader or firmware, flash sectors through a page buffer, system and module
 * parameters, the JTAG session), and End applies any after-effect fault and records the trace.
 * Reset must run before the first call, because it builds the sectors and parameter area that
 * Start reads. Scenario items parse a comma-separated text into a Config, and Instance hands out
 * the single shared Device.
 */
#include "simulator/SimDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "simulator/Image.h"

namespace sim {
namespace {

using device::kFlashStatusOk;

// Most operations answer this when the device is away; AwayAnswer lists the ones that answer 0
// instead, and CloseLink, which still succeeds.
constexpr int32_t kNoAnswer = -1;            // the device does not answer (unplugged, rebooting)
// EraseSector and ProgramPage pair each of these statuses with the answer 1, never with Success,
// so a refusal looks the same with and without contract-edge.
constexpr uint8_t kStatusNotAllowed = 0x05;  // flash operation outside the boot loader
constexpr uint8_t kStatusBadSector = 0x09;   // unknown sector, or page outside the sector
constexpr uint8_t kStatusBadImage = 0x21;    // the image did not check out on its last page

// The failure bit must lie inside the library's failed-bits mask, and each busy flag must touch
// its buffer's mask, so statuses built here read back as the library expects.
static_assert((kJtagFailed & device::kJtagFailedBits) == kJtagFailed);
static_assert((kJtagFirstBufferBusy & device::kJtagFirstBufferBits) != 0 &&
              (kJtagSecondBufferBusy & device::kJtagSecondBufferBits) != 0);

// The module parameters the device starts with.
constexpr int32_t kOldModuleVersion = 42;  // parameter 255
// Reset stores this only when the firmware is not old, so on old firmware ReadModuleParameter
// finds no entry for it and answers 0.
constexpr int32_t kModuleVersion = 107;    // parameter 511, absent from old firmware
// The system parameters it keeps when none are written: distinct and non-zero.
constexpr int32_t kHardwareVersion = 5;
constexpr int32_t kDate = 2611;

// What a call the device carried out answers: 1 on the plain device; at the
// edge of the library's contract (Config::contractEdge) the value furthest
// from 1 that the operation's callers must still take for success, and the
// most negative one where the result means nothing. Only the answers that
// must be exactly 1 stay 1. Failures and refusals answer the same in both
// modes (an erase or a page with a status byte other than 0 is refused).
struct SuccessAnswer {
    // Success looks this row up by the operation's value, so rows must follow the library's
    // operation order, which EveryOperationInOrder checks.
    Op op;
    // The answer given in contract-edge mode; on the plain device every row answers 1.
    int32_t edge;
};
// Has the same value as ReadModuleParameter's edge, INT32_MIN; the two differ only in what the row
// says about the result.
constexpr int32_t kMeaningless = INT32_MIN;
constexpr SuccessAnswer kSuccessAnswers[] = {
    {Op::OpenLink, INT32_MAX},                 // above 0: opened
    {Op::CloseLink, kMeaningless},             // nothing relies on it
    {Op::RestartDevice, -1},                   // non-zero: begun
    {Op::ReadVersion, 0},                      // 0 or more: read; negative: the link is lost
    {Op::ReadFpgaVersion, kMeaningless},       // nothing relies on it
    {Op::ReadSerialNumber, 1},                 // exactly 1: read
    {Op::ReadModuleRegister, kMeaningless},    // nothing relies on it
    {Op::ReadModuleParameter, INT32_MIN},      // 0: failed; any other value: read
    {Op::SaveModuleParameters, -1},            // non-zero: saved
    {Op::WriteModuleParameter, kMeaningless},  // nothing relies on it
    {Op::SaveUserParameters, -1},              // non-zero: saved
    {Op::ReadSystemParameter, 1},              // exactly 1: read
    {Op::JtagStatus, 1},                       // exactly 1: read
    {Op::JtagControl, kMeaningless},           // nothing relies on it
    {Op::JtagWrite, 1},                        // exactly 1: taken
    {Op::JtagWriteEncrypted, 1},               // exactly 1: taken
    {Op::EnterBootloader, -1},                 // non-zero: begun
    {Op::EraseSector, 2},                      // 1 or more with status byte 0
    {Op::ProgramPage, 2},                      // 1 or more with status byte 0
    {Op::WritePageWord, kMeaningless},         // nothing relies on it
    {Op::WritePageBlock, kMeaningless},        // nothing relies on it
};
// Runs at compile time: the table must have exactly kOperationCount rows, and row i must hold
// operation i, so that indexing by an operation's value can never pick another operation's answer.
constexpr bool EveryOperationInOrder() {
    if (std::size(kSuccessAnswers) != static_cast<size_t>(device::kOperationCount)) return false;
    for (size_t i = 0; i < std::size(kSuccessAnswers); ++i)
        if (static_cast<size_t>(kSuccessAnswers[i].op) != i) return false;
    return true;
}
static_assert(EveryOperationInOrder(), "one success answer per operation, in the library's order");

// The device's flash areas by sector id: start and end address.
struct SectorInfo {
    // Matched against the keys of sectors_, which Reset fills from this table.
    uint8_t id;
    // Both bounds are inclusive, so a sector holds end - start + 1 bytes. Pages are numbered by
    // address >> 8: the parameter sector 0x00104000..0x001047FF holds 2048 bytes, in pages 0x1040
    // to 0x1047.
    uint32_t start, end;
    bool encrypted;  // holds an encrypted image that is checked on its last page
};
// The system parameter sector, 0x00106000..0x001067FF, is 2048 bytes, the exact size that
// CheckParameterArea demands.
constexpr SectorInfo kSectors[] = {
    {device::kParameterSector, 0x00104000, 0x001047FF, false},
    {device::kUserParameterSector, 0x00105000, 0x001057FF, false},
    {device::kSystemParameterSector, 0x00106000, 0x001067FF, false},
    {device::kInterpolatorSector, 0x00106800, 0x00106FFF, true},
    {device::kMotorSinustableSector, 0x00107000, 0x001077FF, false},
    {device::kUserFlash0Sector, 0xFFF80000, 0xFFF8FFFF, false},
    {device::kUserFlash1Sector, 0xFFF90000, 0xFFF9FFFF, false},
    {device::kUserFlash2Sector, 0xFFFA0000, 0xFFFAFFFF, false},
    {device::kUserFlash3Sector, 0xFFFB0000, 0xFFFBFFFF, false},
    {device::kFirmwareSector, 0xFFFE0000, 0xFFFF7FFF, true},
    {device::kBootloaderSector, 0xFFFFC000, 0xFFFFFFFF, true},
};
using device::kBootloaderSector, device::kFirmwareSector, device::kSystemParameterSector;

// A steady clock, so only differences from realStart_ are used, never the absolute value.
int64_t RealNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads four bytes little-endian: the bytes 04 03 02 01 give 0x01020304.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The plain system parameter area: 64 values, 0xFF filler, checksum and its complement.
bool CheckParameterArea(const std::vector<uint8_t>& area) {
    // Values take bytes 0..255, the checksum bytes 2032..2035 and its complement bytes 2036..2039;
    // an area of any other size never checks out.
    if (area.size() != 2048) return false;
    const uint32_t checksum = Le32(&area[2032]);
    const uint32_t complement = Le32(&area[2036]);
    // The sum is taken with the checksum as 0 and its complement as 0xFFFFFFFF.
    uint32_t sum = 4 * 0xFFu;
    for (size_t i = 0; i < area.size(); ++i)
        if (i < 2032 || i >= 2040) sum += area[i];
    return checksum == sum && complement == ~sum;
}

// The plain system parameter area holding `values`, as the tool writes it.
std::vector<uint8_t> ParameterArea(const std::array<int32_t, 64>& values) {
    // Every byte the values do not fill stays 0xFF, including the complement bytes until the last
    // store.
    std::vector<uint8_t> area(2048, 0xFF);
    auto store = [&area](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) area[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    for (size_t i = 0; i < values.size(); ++i) store(4 * i, static_cast<uint32_t>(values[i]));
    // The checksum is zeroed and the complement left as filler while summing. With all 64 values
    // at 0, the 1788 bytes of 0xFF sum to 455940, which becomes the checksum, with its bitwise
    // complement stored after it.
    store(2032, 0);
    uint32_t sum = 0;
    for (uint8_t b : area) sum += b;
    store(2032, sum);
    store(2036, ~sum);
    return area;
}

}  // namespace

// Begin hands this fault back, and the operation answers `result` without carrying anything out.
Fault Fails(Op op, int32_t result) {
    Fault fault{};
    fault.op = op;
    fault.result = result;
    return fault;
}

// Also sets the status byte, which EraseSector and ProgramPage copy into *status before answering
// `result`.
Fault Refuses(Op op, uint8_t status, int32_t result) {
    Fault fault = Fails(op, result);
    fault.out = status;
    return fault;
}

// Both outputs are copied by JtagStatus, so a test can report any status and buffer flags.
Fault JtagReports(uint16_t status, uint16_t buffers, int32_t result) {
    Fault fault = Fails(Op::JtagStatus, result);
    fault.out = status;
    fault.out2 = buffers;
    return fault;
}

// Begin only remembers this after-effect fault, so the operation is carried out. End then cuts the
// power and answers as if the device were away, starting at the operation's first call.
Fault DoneAnswerLost(Op op) {
    Fault fault = PowerCutAt(op, 1);
    fault.afterEffect = true;
    return fault;
}

// The operation takes effect, and End replaces its answer with `result`.
Fault DoneThenFails(Op op, int32_t result) {
    Fault fault = Fails(op, result);
    fault.afterEffect = true;
    return fault;
}

// Counts calls of any kind; when it fires, the device is unplugged and any scheduled replug is
// cancelled, so it stays gone until SetPlugged or SwapDevice plugs it in.
Fault DiesAt(int64_t n) {
    Fault fault = PowerCutAt(n);
    fault.powerCut = false;
    fault.dies = true;
    return fault;
}

// Begin copies `answer` into oddAnswer_ and lets the call run normally, so the result given to
// Fails is never used. The value only has to be present: 0 is still an odd answer, and End clears
// it after the one call.
Fault OddAnswer(Op op, uint32_t value) {
    Fault fault = Fails(op, 0);
    fault.answer = value;
    return fault;
}

// With anyCall set, Begin counts against allCalls_ and ignores the operation stored here.
Fault PowerCutAt(int64_t n) {
    Fault fault = PowerCutAt(Op::OpenLink, n);  // the operation counts for nothing
    fault.anyCall = true;
    return fault;
}

Fault PowerCutAt(Op op, int64_t n) {
    Fault fault{};
    fault.op = op;
    fault.first = n;
    fault.powerCut = true;
    return fault;
}

// The names come from the same operation list macro, one per operation in its order, and the array
// is indexed by the operation's value. PowerCut compares them with the text before the colon.
const char* OpName(Op op) {
    static const char* const names[] = {
#define SIM_NAME(ord, name, params, args) #name,
        QDX_OPERATIONS(SIM_NAME)
#undef SIM_NAME
    };
    return names[static_cast<int>(op)];
}

// The order matters. Sectors are built before StoreDefaultParameters writes the parameter area,
// the area is erased only after that so Start loads -1 for every value, and Start runs last so
// that it sees the complete firmware and the stored parameters.
void Device::Reset(const Config& config) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    config_ = config;
    virtualNow_ = 0;
    realStart_ = RealNowUs();
    callCounts_.clear();
    allCalls_ = 0;
    faultsFired_ = 0;
    starts_ = 0;
    trace_.clear();
    plugged_ = config.plugged;
    inBootloader_ = config.startInBootloader;
    linkOpen_ = false;
    awayUntilUs_ = 0;
    replugAtUs_ = -1;
    blVersion_ = config.bootloaderVersion;
    fwVersion_ = config.firmwareVersion;
    fpgaVersion_ = config.fpgaVersion;
    sectors_.clear();
    for (const SectorInfo& s : kSectors) {
        // Every sector starts erased but marked valid, so Start finds the firmware complete and
        // starts in firmware unless startInBootloader is set.
        Sector sector{s.start, s.end, std::vector<uint8_t>(s.end - s.start + 1u, 0xFF), true};
        sectors_[s.id] = sector;
    }
    pageBuffer_.fill(0xFF);
    StoreDefaultParameters();
    if (config.eraseParameterArea) {
        Sector& area = sectors_[kSystemParameterSector];
        std::fill(area.bytes.begin(), area.bytes.end(), 0xFF);
        area.valid = false;
    }
    moduleParameters_.clear();
    moduleParameters_[device::kOldModuleVersionParameter] = kOldModuleVersion;
    if (!config.oldFirmware) moduleParameters_[device::kModuleVersionParameter] = kModuleVersion;
    // Each module parameter in the cleared range starts as 0x55 plus its own number.
    for (int p = device::kFirstClearedModuleParameter; p <= device::kLastClearedModuleParameter;
         ++p)
        moduleParameters_[p] = 0x55 + p;
    moduleSaves_ = userSaves_ = 0;
    jtag_ = Jtag{};
    lineIndex_ = 0;
    lineWorked_ = false;
    lineLastWorkUs_ = 0;
    // The first device in a line takes the first serial, and each later one is set by NextInLine.
    if (!config_.lineSerials.empty()) config_.serialNumber = config_.lineSerials[0];
    // lineFailing counts devices from 1, so the value 1 makes the device present at Reset refuse
    // every erase, and NextInLine handles the values 2 and above.
    if (config_.lineFailing == 1)
        config_.faults.push_back(Refuses(Op::EraseSector, kEraseFaultStatus).Always());
    // Counts as the first start and loads the system parameters from the area stored above.
    Start(inBootloader_);  // powered up
    replaying_ = !config_.replayFile.empty();
    replay_.reset();
    replayWindowKnown_ = false;
    if (replaying_) {
        replay_ = std::make_unique<Replay>();
        replay_->Load(config_.replayFile);  // a file it cannot play is its first mismatch
    }
}

// In replay, a call runs no simulation: it is matched against the recording. The first thread to
// call becomes the window thread, and calls from any other thread count as worker calls.
const device::traffic::Call* Device::ReplayCall(device::traffic::Call& made) {
    int64_t waitUs = 0;
    const device::traffic::Call* answer = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!replayWindowKnown_) {
            replayWindowKnown_ = true;
            replayWindow_ = std::this_thread::get_id();
        }
        const bool window = std::this_thread::get_id() == replayWindow_;
        made.worker = !window;
        // The call's cost is charged before matching, so the recording is compared with the time
        // at which the call arrives.
        if (config_.virtualTime) virtualNow_ += config_.callCostUs;
        answer = replay_->Match(made, window, NowUs(), waitUs);
        // In virtual time the recorded gap simply moves the clock on; in real time the thread
        // sleeps below, after the lock is released, so other threads can make their calls
        // meanwhile.
        if (config_.virtualTime) virtualNow_ += waitUs;
        const Op op = static_cast<Op>(made.op);
        ++callCounts_[op];
        ++allCalls_;
        if (config_.trace) {
            // As the device's own trace shows a call: without the device number.
            std::vector<int64_t> args = made.in;
            // The first input is the device number, which the device's own trace leaves out;
            // OpenLink and CloseLink keep their inputs.
            if (op != Op::OpenLink && op != Op::CloseLink && !args.empty())
                args.erase(args.begin());
            // Without a recorded answer the trace shows what an unreachable device answers for
            // that operation.
            trace_.push_back(Call{op, std::move(args), answer ? answer->result : AwayAnswer(op)});
        }
    }
    if (!config_.virtualTime && waitUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
    return answer;
}

std::string Device::ReplayMismatch() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return replay_ ? replay_->mismatch() : std::string();
}

std::string Device::ReplayUnfinished() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return replay_ ? replay_->Unfinished() : std::string();
}

// Does not wait for the mutex: it returns empty when another thread holds it, when nothing is
// replayed, and when a mismatch has already explained the end.
std::string Device::ReplayUnfinishedAtEnd() {
    std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !replay_ || !replay_->mismatch().empty()) return {};
    return replay_->Unfinished();
}

// The device in line is taken away and the next one made ready to be plugged in.
void Device::NextInLine() {
    // The device leaves at once, so until the replug even OpenLink fails.
    plugged_ = false;
    linkOpen_ = false;
    lineWorked_ = false;
    // After the last serial, the device stays unplugged for good, because no replug is scheduled.
    if (++lineIndex_ >= config_.lineSerials.size()) return;  // the line has ended
    // UpdateTime plugs the next device in once this time is reached, with its link closed.
    replugAtUs_ = NowUs() + config_.lineGapUs;
    config_.serialNumber = config_.lineSerials[lineIndex_];
    inBootloader_ = config_.startInBootloader;
    blVersion_ = config_.bootloaderVersion;
    fwVersion_ = config_.firmwareVersion;
    fpgaVersion_ = config_.fpgaVersion;
    // The new device has blank flash that still counts as valid, like one built by Reset.
    for (auto& [id, sector] : sectors_) {
        std::fill(sector.bytes.begin(), sector.bytes.end(), uint8_t{0xFF});
        sector.valid = true;
    }
    // The next device has system parameters of its own in its area.
    StoreDefaultParameters();
    // Only the failing device refuses its erases.
    std::erase_if(config_.faults,
                  [](const Fault& f) { return f.op == Op::EraseSector && f.times == kAlways; });
    // lineIndex_ counts from 0 and lineFailing from 1: lineFailing 2 adds the fault at the first
    // swap, when lineIndex_ becomes 1.
    if (static_cast<size_t>(config_.lineFailing) == lineIndex_ + 1)
        config_.faults.push_back(Refuses(Op::EraseSector, kEraseFaultStatus).Always());
    // Counts as a start, although the device is plugged in only later, at replugAtUs_.
    Start(inBootloader_);  // powered up when plugged in
}

// Real time counts from the last Reset, so both modes start near 0.
int64_t Device::NowUs() {
    return config_.virtualTime ? virtualNow_.load() : RealNowUs() - realStart_;
}

// Only moves the virtual clock; any unplug, replug or swap that falls due is applied by the next
// call's UpdateTime.
void Device::Advance(int64_t us) { virtualNow_ += us; }

const Fault* Device::Begin(Op op) {
    // Every call costs device time: virtual time in tests, a busy wait in real
    // time (exact to the microsecond, unlike a sleep).
    if (config_.virtualTime) {
        virtualNow_ += config_.callCostUs;
    } else if (config_.callCostUs > 0) {
        const int64_t until = RealNowUs() + config_.callCostUs;
        // Spins on the clock instead of sleeping, so each call costs exactly callCostUs.
        while (RealNowUs() < until) {
        }
    }
    const int64_t n = ++callCounts_[op];
    // Opening the link and reading the version or serial do not count as work, so a line swap
    // waits for lineSwapUs after the last other call.
    if (op != Op::OpenLink && op != Op::CloseLink && op != Op::ReadVersion &&
        op != Op::ReadSerialNumber) {
        lineWorked_ = true;
        lineLastWorkUs_ = NowUs();
    }
    const int64_t all = ++allCalls_;
    // Runs after lineLastWorkUs_ is updated, so a working call never triggers its own swap unless
    // lineSwapUs is 0 or less.
    UpdateTime();
    for (const Fault& f : config_.faults) {
        // Operation faults count the calls of that operation, and anyCall faults count all calls.
        const int64_t count = f.anyCall ? all : n;
        // A fault fires on counts first to first + times - 1, or on every count from first on when
        // times is negative: first 3 with times 2 fires on the 3rd and 4th calls. Only the first
        // matching fault in the list acts.
        if ((f.anyCall || f.op == op) && count >= f.first &&
            (f.times < 0 || count < f.first + f.times)) {
            ++faultsFired_;
            if (f.afterEffect) {
                // The pointer refers into config_.faults, and it stays valid because the lock is
                // held until End reads it.
                afterEffect_ = &f;
                return nullptr;
            }
            if (f.answer) {
                oddAnswer_ = f.answer;
                return nullptr;
            }
            if (f.dies) {
                plugged_ = false;
                linkOpen_ = false;
                replugAtUs_ = -1;
                return nullptr;
            }
            if (!f.powerCut) return &f;
            // The call reaches a device without power: it goes on and finds
            // the device away, as any call does while it reboots.
            CutPower();
            return nullptr;
        }
    }
    return nullptr;
}

int32_t Device::End(Op op, std::vector<int64_t> args, int32_t result) {
    // An odd answer affects only the call that fired it.
    oddAnswer_.reset();
    if (afterEffect_ != nullptr) {
        const Fault& f = *afterEffect_;
        afterEffect_ = nullptr;
        if (f.powerCut) {
            CutPower();
            // The operation has already taken effect, but the caller gets the same answer as from
            // a device that is away.
            result = AwayAnswer(op);
        } else {
            result = f.result;
        }
    }
    if (config_.trace) trace_.push_back(Call{op, std::move(args), result});
    return result;
}

// Operations that report success with a non-zero answer answer 0 when away; CloseLink answers
// success even when the device is away.
int32_t Device::AwayAnswer(Op op) const {
    switch (op) {
        case Op::OpenLink:
        case Op::RestartDevice:
        case Op::EnterBootloader:
        case Op::ReadModuleRegister:
        case Op::ReadModuleParameter:
        case Op::JtagControl: return 0;
        case Op::CloseLink: return Success(Op::CloseLink);
        default: return kNoAnswer;
    }
}

void Device::UpdateTime() {
    // Fires once: unplugAtUs is reset to -1. With unplugForUs 0, replugAtUs_ is now, so the replug
    // check below plugs the device back in during the same call, with its link closed.
    if (config_.unplugAtUs >= 0 && NowUs() >= config_.unplugAtUs) {
        plugged_ = false;
        if (config_.unplugForUs >= 0) replugAtUs_ = NowUs() + config_.unplugForUs;
        config_.unplugAtUs = -1;
    }
    // A line swaps only a plugged device that has done some work, once it has been left alone for
    // lineSwapUs.
    if (!config_.lineSerials.empty() && plugged_ && lineWorked_ &&
        NowUs() - lineLastWorkUs_ >= config_.lineSwapUs)
        NextInLine();
    if (replugAtUs_ >= 0 && NowUs() >= replugAtUs_) {
        plugged_ = true;
        linkOpen_ = false;  // plugged in again: the link has to be opened anew
        replugAtUs_ = -1;
    }
    // Runs on every call, so the JTAG buffers drain with time even when the tool is only polling.
    DrainJtag();
}

int32_t Device::Success(Op op) const {
    // Success is 1 on the plain device, and in contract-edge mode it is the operation's edge row
    // in kSuccessAnswers.
    return config_.contractEdge ? kSuccessAnswers[static_cast<size_t>(op)].edge : 1;
}

// Holds only when the device is plugged, its link is open, and any reboot has finished.
bool Device::Answers() { return plugged_ && linkOpen_ && NowUs() >= awayUntilUs_; }

// A reboot closes the link and loses the JTAG session and the page buffer, and the device answers
// no call until rebootUs has passed.
void Device::Reboot(bool intoBootloader) {
    linkOpen_ = false;
    awayUntilUs_ = NowUs() + config_.rebootUs;
    jtag_ = Jtag{};
    pageBuffer_.fill(0xFF);
    Start(intoBootloader);
}

// Without power the device starts as it does after a restart: in its firmware
// when that is complete.
void Device::CutPower() { Reboot(false); }

void Device::Start(bool intoBootloader) {
    // A device comes back in the boot loader when the firmware is not complete.
    inBootloader_ = intoBootloader || !sectors_[kFirmwareSector].valid;
    ++starts_;
    sinceStart_ = SinceStart{};
    // Parameters set directly but never stored in the area are lost on each start; an area that
    // fails its checksum loads -1 for every value.
    systemParameters_ = LoadParameterArea();
}

std::array<int32_t, 64> Device::LoadParameterArea() {
    const Sector& area = sectors_[kSystemParameterSector];
    const bool valid = CheckParameterArea(area.bytes);
    std::array<int32_t, 64> values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = valid ? static_cast<int32_t>(Le32(&area.bytes[4 * i])) : -1;
    return values;
}

void Device::StoreDefaultParameters() {
    // Defaults that differ from each other: index 2 gets 1034. Two indices are then overwritten
    // with the hardware version and the date before the area is written.
    for (int i = 0; i < 64; ++i) systemParameters_[static_cast<size_t>(i)] = 1000 + 17 * i;
    systemParameters_[device::kHardwareVersionParameter] = kHardwareVersion;
    systemParameters_[device::kDateParameter] = kDate;
    StoreParameterArea();
}

void Device::StoreParameterArea() {
    Sector& area = sectors_[kSystemParameterSector];
    area.bytes = ParameterArea(systemParameters_);
    area.valid = true;
}

// The lock is held for the whole operation body, including End, so the fault pointer and
// afterEffect_ cannot change under it.
#define SIM_BEGIN(op)                                   \
    std::lock_guard<std::recursive_mutex> lock(mutex_); \
    const Fault* fault = Begin(op);

int32_t Device::OpenLink() {
    SIM_BEGIN(Op::OpenLink);
    if (fault) return End(Op::OpenLink, {}, fault->result);
    // The link need not be open, only the device plugged in and not rebooting; a failed open
    // answers 0.
    const bool ok = plugged_ && NowUs() >= awayUntilUs_;
    if (ok) linkOpen_ = true;
    return End(Op::OpenLink, {}, ok ? Success(Op::OpenLink) : 0);
}

int32_t Device::CloseLink() {
    SIM_BEGIN(Op::CloseLink);
    if (fault) return End(Op::CloseLink, {}, fault->result);
    // Closes the link whether or not the device is present.
    linkOpen_ = false;
    return End(Op::CloseLink, {}, Success(Op::CloseLink));
}

int32_t Device::RestartDevice(int32_t) {
    SIM_BEGIN(Op::RestartDevice);
    if (fault) return End(Op::RestartDevice, {}, fault->result);
    if (!Answers()) return End(Op::RestartDevice, {}, 0);
    // Answers success although the device is now away; the link is closed, so the tool must reopen
    // it after rebootUs.
    Reboot(false);
    return End(Op::RestartDevice, {}, Success(Op::RestartDevice));
}

int32_t Device::EnterBootloader(int32_t) {
    SIM_BEGIN(Op::EnterBootloader);
    if (fault) return End(Op::EnterBootloader, {}, fault->result);
    if (!Answers()) return End(Op::EnterBootloader, {}, 0);
    Reboot(true);
    return End(Op::EnterBootloader, {}, Success(Op::EnterBootloader));
}

int32_t Device::ReadVersion(int32_t, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d) {
    SIM_BEGIN(Op::ReadVersion);
    if (fault) return End(Op::ReadVersion, {}, fault->result);
    if (!Answers()) return End(Op::ReadVersion, {}, kNoAnswer);
    // Reports the boot loader's version while in the boot loader, and the firmware's otherwise.
    const auto& v = inBootloader_ ? blVersion_ : fwVersion_;
    *a = v[0], *b = v[1], *c = v[2], *d = v[3];
    // Splits the odd value over the four bytes: 0x01020304 gives a=1, b=2, c=3, d=4.
    if (oddAnswer_) {  // one part a byte, the first the highest
        const uint32_t odd = *oddAnswer_;
        *a = static_cast<uint8_t>(odd >> 24), *b = static_cast<uint8_t>(odd >> 16);
        *c = static_cast<uint8_t>(odd >> 8), *d = static_cast<uint8_t>(odd);
    }
    return End(Op::ReadVersion, {}, Success(Op::ReadVersion));
}

int32_t Device::ReadFpgaVersion(int32_t, uint32_t* version) {
    SIM_BEGIN(Op::ReadFpgaVersion);
    if (fault) return End(Op::ReadFpgaVersion, {}, fault->result);
    // A reachable device in its boot loader answers 0; an unreachable one answers kNoAnswer.
    if (!Answers() || inBootloader_) return End(Op::ReadFpgaVersion, {}, Answers() ? 0 : kNoAnswer);
    *version = fpgaVersion_;
    Odd(version);
    return End(Op::ReadFpgaVersion, {}, Success(Op::ReadFpgaVersion));
}

int32_t Device::ReadSerialNumber(int32_t, uint32_t* serial) {
    SIM_BEGIN(Op::ReadSerialNumber);
    if (fault) return End(Op::ReadSerialNumber, {}, fault->result);
    if (!Answers()) return End(Op::ReadSerialNumber, {}, kNoAnswer);
    // The serial is only read in firmware, and the boot loader answers 0.
    if (inBootloader_) return End(Op::ReadSerialNumber, {}, 0);
    *serial = config_.serialNumber;
    Odd(serial);
    return End(Op::ReadSerialNumber, {}, Success(Op::ReadSerialNumber));
}

int32_t Device::ReadModuleRegister(int32_t, int32_t bank, int32_t reg, uint32_t* value) {
    SIM_BEGIN(Op::ReadModuleRegister);
    if (fault) return End(Op::ReadModuleRegister, {bank, reg}, fault->result);
    if (!Answers() || inBootloader_) return End(Op::ReadModuleRegister, {bank, reg}, 0);
    // Only the one register is known; any other bank or register answers 0 and leaves *value
    // untouched.
    if (bank != device::kIcmqModule || reg != device::kIcmqVersionRegister)
        return End(Op::ReadModuleRegister, {bank, reg}, 0);
    *value = config_.icmqVersion;
    return End(Op::ReadModuleRegister, {bank, reg}, Success(Op::ReadModuleRegister));
}

int32_t Device::ReadModuleParameter(int32_t, int32_t param, int32_t* value) {
    SIM_BEGIN(Op::ReadModuleParameter);
    if (fault) return End(Op::ReadModuleParameter, {param}, fault->result);
    if (!Answers() || inBootloader_) return End(Op::ReadModuleParameter, {param}, 0);
    auto it = moduleParameters_.find(param);
    // An unknown parameter answers 0, for example 511 on old firmware.
    if (it == moduleParameters_.end()) return End(Op::ReadModuleParameter, {param}, 0);
    *value = it->second;
    return End(Op::ReadModuleParameter, {param}, Success(Op::ReadModuleParameter));
}

int32_t Device::WriteModuleParameter(int32_t, int32_t param, int32_t value) {
    SIM_BEGIN(Op::WriteModuleParameter);
    if (fault) return End(Op::WriteModuleParameter, {param, value}, fault->result);
    if (!Answers()) return End(Op::WriteModuleParameter, {param, value}, kNoAnswer);
    if (inBootloader_) return End(Op::WriteModuleParameter, {param, value}, 0);
    moduleParameters_[param] = value;
    // sinceStart_ keeps each parameter's last value written since the last start, and Start clears
    // it.
    sinceStart_.moduleWrites[param] = value;
    return End(Op::WriteModuleParameter, {param, value}, Success(Op::WriteModuleParameter));
}

int32_t Device::SaveModuleParameters(int32_t) {
    SIM_BEGIN(Op::SaveModuleParameters);
    if (fault) return End(Op::SaveModuleParameters, {}, fault->result);
    if (!Answers()) return End(Op::SaveModuleParameters, {}, kNoAnswer);
    if (inBootloader_) return End(Op::SaveModuleParameters, {}, 0);
    ++moduleSaves_;
    ++sinceStart_.moduleSaves;
    return End(Op::SaveModuleParameters, {}, Success(Op::SaveModuleParameters));
}

int32_t Device::SaveUserParameters(int32_t) {
    SIM_BEGIN(Op::SaveUserParameters);
    if (fault) return End(Op::SaveUserParameters, {}, fault->result);
    if (!Answers()) return End(Op::SaveUserParameters, {}, kNoAnswer);
    if (inBootloader_) return End(Op::SaveUserParameters, {}, 0);
    ++userSaves_;
    ++sinceStart_.userSaves;
    return End(Op::SaveUserParameters, {}, Success(Op::SaveUserParameters));
}

int32_t Device::ReadSystemParameter(int32_t, int32_t index, int32_t* value) {
    SIM_BEGIN(Op::ReadSystemParameter);
    if (fault) return End(Op::ReadSystemParameter, {index}, fault->result);
    if (!Answers()) return End(Op::ReadSystemParameter, {index}, kNoAnswer);
    // Indices outside 0..63 answer 0, the same as in the boot loader.
    if (inBootloader_ || index < 0 || index > 63) return End(Op::ReadSystemParameter, {index}, 0);
    *value = systemParameters_[static_cast<size_t>(index)];
    Odd(value);
    return End(Op::ReadSystemParameter, {index}, Success(Op::ReadSystemParameter));
}

// ---- Flash --------------------------------------------------------------------------------

int32_t Device::EraseSector(int32_t, uint8_t sector, uint8_t* status) {
    SIM_BEGIN(Op::EraseSector);
    if (fault) {
        // A refusal fault writes its status byte only when it carries one; otherwise *status is
        // left as it was.
        if (fault->out) *status = static_cast<uint8_t>(*fault->out);
        return End(Op::EraseSector, {sector}, fault->result);
    }
    if (!Answers()) return End(Op::EraseSector, {sector}, kNoAnswer);
    auto it = sectors_.find(sector);
    // Erasing is allowed only in the boot loader. Status 5 means firmware mode, 9 an unknown
    // sector, and both answer 1.
    if (!inBootloader_) {
        *status = kStatusNotAllowed;
    } else if (it == sectors_.end()) {
        *status = kStatusBadSector;
    } else {
        std::fill(it->second.bytes.begin(), it->second.bytes.end(), 0xFF);
        // An erased area counts as incomplete until FinishImage checks its last page.
        it->second.valid = false;
        *status = kFlashStatusOk;
    }
    return End(Op::EraseSector, {sector}, *status == kFlashStatusOk ? Success(Op::EraseSector) : 1);
}

int32_t Device::WritePageBlock(int32_t, uint32_t offset, const uint8_t* data, int32_t count) {
    SIM_BEGIN(Op::WritePageBlock);
    if (fault) return End(Op::WritePageBlock, {offset, count}, fault->result);
    if (!Answers()) return End(Op::WritePageBlock, {offset, count}, kNoAnswer);
    // The block must fit inside the page buffer, and the buffer keeps its bytes until ProgramPage
    // or a reboot clears it. This check, like WritePageWord's, does not depend on the boot loader.
    if (count < 0 || offset + static_cast<uint32_t>(count) > kPageSize)
        return End(Op::WritePageBlock, {offset, count}, 0);
    std::copy(data, data + count, pageBuffer_.begin() + offset);
    return End(Op::WritePageBlock, {offset, count}, Success(Op::WritePageBlock));
}

int32_t Device::WritePageWord(int32_t, uint32_t offset, uint8_t b0, uint8_t b1, uint8_t b2,
                              uint8_t b3) {
    SIM_BEGIN(Op::WritePageWord);
    std::vector<int64_t> args{offset, b0, b1, b2, b3};
    if (fault) return End(Op::WritePageWord, std::move(args), fault->result);
    if (!Answers()) return End(Op::WritePageWord, std::move(args), kNoAnswer);
    // The four bytes must fit: the highest offset allowed is kPageSize - 4.
    if (offset > kPageSize - 4) return End(Op::WritePageWord, std::move(args), 0);
    pageBuffer_[offset] = b0, pageBuffer_[offset + 1] = b1;
    pageBuffer_[offset + 2] = b2, pageBuffer_[offset + 3] = b3;
    return End(Op::WritePageWord, std::move(args), Success(Op::WritePageWord));
}

int32_t Device::ProgramPage(int32_t, uint8_t sector, uint32_t page, uint8_t* status) {
    SIM_BEGIN(Op::ProgramPage);
    if (fault) {
        if (fault->out) *status = static_cast<uint8_t>(*fault->out);
        return End(Op::ProgramPage, {sector, page}, fault->result);
    }
    if (!Answers()) return End(Op::ProgramPage, {sector, page}, kNoAnswer);
    auto it = sectors_.find(sector);
    // Page numbers are address >> 8. The system parameter sector accepts pages 0x1060..0x1067, and
    // page 0x1061 is copied to offset 0x100.
    if (!inBootloader_) {
        *status = kStatusNotAllowed;
    } else if (it == sectors_.end() || page < (it->second.start >> 8) ||
               page > (it->second.end >> 8)) {
        *status = kStatusBadSector;
    } else {
        Sector& s = it->second;
        const uint32_t offset = (page << 8) - s.start;
        std::copy(pageBuffer_.begin(), pageBuffer_.end(), s.bytes.begin() + offset);
        *status = kFlashStatusOk;
        // Only programming the sector's last page checks the image, so the pages before it may
        // come in any order.
        if (page == (s.end >> 8)) FinishImage(sector, status);
    }
    // Cleared after every attempt that gets this far, refused or not, so each page must be written
    // into the buffer anew.
    pageBuffer_.fill(0xFF);
    return End(Op::ProgramPage, {sector, page},
               *status == kFlashStatusOk ? Success(Op::ProgramPage) : 1);
}

// The last page of an area is in: check what the area now holds.
void Device::FinishImage(uint8_t sector, uint8_t* status) {
    Sector& s = sectors_[sector];
    if (sector == kSystemParameterSector) {
        // The parameter area is checked by its checksum; once it checks out, its values are in
        // force at once, without a restart.
        s.valid = CheckParameterArea(s.bytes);
        if (!s.valid) {
            *status = kStatusBadImage;
            return;
        }
        for (int i = 0; i < 64; ++i)
            systemParameters_[static_cast<size_t>(i)] =
                static_cast<int32_t>(Le32(&s.bytes[4 * static_cast<size_t>(i)]));
        return;
    }
    const SectorInfo* info = nullptr;
    for (const SectorInfo& k : kSectors)
        if (k.id == sector) info = &k;
    // Areas that are neither encrypted nor the parameter area are left as they are, valid flag
    // included.
    if (info == nullptr || !info->encrypted) return;
    // Decrypts a copy, so the sector keeps the encrypted bytes as they were written.
    std::vector<uint8_t> plain = s.bytes;
    Crypt(plain);
    std::array<uint8_t, 4> version{};
    s.valid = CheckPlainImage(plain, &version);
    // A failed check leaves the area invalid; for the firmware, the next start comes up in the
    // boot loader.
    if (!s.valid) {
        *status = kStatusBadImage;
        return;
    }
    if (sector == kFirmwareSector) fwVersion_ = version;
    if (sector == kBootloaderSector) blVersion_ = version;
}

// ---- JTAG programmer ------------------------------------------------------------------------

void Device::DrainJtag() {
    const int64_t now = NowUs();
    // Elapsed microseconds times bytes per millisecond, over 1000: at 400 B/ms, 2500 µs drain 1000
    // bytes.
    int64_t budget = (now - jtag_.lastDrainUs) * config_.jtagDrainBytesPerMs / 1000;
    // lastDrainUs is not moved here, so short gaps add up instead of each rounding down to
    // nothing.
    if (budget <= 0) return;
    jtag_.lastDrainUs = now;
    // Buffers drain in the order they were first written, one at a time.
    while (budget > 0 && !jtag_.draining.empty()) {
        const auto b = static_cast<size_t>(jtag_.draining.front());
        const int64_t take = std::min(budget, jtag_.fill[b]);
        jtag_.fill[b] -= take;
        budget -= take;
        if (jtag_.fill[b] == 0) {
            jtag_.draining.pop_front();
            // Once the buffer being filled is empty, the next write picks a buffer afresh.
            if (jtag_.filling == static_cast<int>(b)) jtag_.filling = -1;
        }
    }
    // A session closed while bytes were still queued finishes here, on a later call.
    if (jtag_.closed && jtag_.draining.empty()) FinishJtag();
}

void Device::FinishJtag() {
    jtag_.closed = false;
    jtag_.open = false;
    // The session succeeds only if nothing overflowed, exactly the announced number of bytes
    // arrived, and the image checks out.
    const bool complete =
        !jtag_.overflow && static_cast<int64_t>(jtag_.received.size()) == jtag_.announced;
    std::array<uint8_t, 4> version{};
    if (complete && CheckPlainImage(jtag_.received, &version)) {
        // Only the FPGA target changes the reported FPGA version, read little-endian from the
        // image's version bytes.
        if (jtag_.target == device::kQdxFpgaTarget) fpgaVersion_ = Le32(version.data());
        jtag_.status = device::kJtagFinished;
    } else {
        jtag_.status = device::kJtagFinished | kJtagFailed | device::kJtagCrcFailure;
    }
}

int32_t Device::JtagStatus(int32_t, uint16_t* status, uint16_t* buffers) {
    SIM_BEGIN(Op::JtagStatus);
    if (fault) {
        if (fault->out) *status = static_cast<uint16_t>(*fault->out);
        if (fault->out2) *buffers = static_cast<uint16_t>(*fault->out2);
        return End(Op::JtagStatus, {}, fault->result);
    }
    if (!Answers()) return End(Op::JtagStatus, {}, kNoAnswer);
    if (inBootloader_) return End(Op::JtagStatus, {}, 0);
    *status = jtag_.status;
    *buffers = static_cast<uint16_t>((jtag_.fill[0] > 0 ? kJtagFirstBufferBusy : 0) |
                                     (jtag_.fill[1] > 0 ? kJtagSecondBufferBusy : 0));
    Odd(buffers);
    return End(Op::JtagStatus, {*status, *buffers}, Success(Op::JtagStatus));
}

int32_t Device::JtagControl(int32_t, int32_t length, uint8_t target) {
    SIM_BEGIN(Op::JtagControl);
    if (fault) return End(Op::JtagControl, {length, target}, fault->result);
    if (!Answers() || inBootloader_) return End(Op::JtagControl, {length, target}, 0);
    // A positive length starts a new session and drops any earlier one. A target beyond the RVQ,
    // or the RVQ without its module, fails at once with the no-RVQ status.
    if (length > 0) {
        jtag_ = Jtag{};
        jtag_.lastDrainUs = NowUs();
        jtag_.open = true;
        jtag_.announced = length;
        jtag_.target = target;
        if (target > device::kRvqFpgaTarget ||
            (target == device::kRvqFpgaTarget && !config_.rvqModuleAttached)) {
            jtag_.open = false;
            jtag_.status = device::kJtagFinished | kJtagFailed | device::kJtagNoRvqConnected;
        }
    } else if (jtag_.open) {
        jtag_.closed = true;
        DrainJtag();
        if (jtag_.draining.empty()) FinishJtag();
    }
    return End(Op::JtagControl, {length, target}, Success(Op::JtagControl));
}

int32_t Device::JtagWriteAny(Op op, const uint8_t* data, int32_t count, bool encrypted) {
    // A reachable device in the boot loader answers 0; an unreachable one answers kNoAnswer.
    if (!Answers() || inBootloader_) return End(op, {count}, Answers() ? 0 : kNoAnswer);
    // Writes need an open session that has not been closed and a count from 0 to kJtagChunk.
    if (!jtag_.open || jtag_.closed || count < 0 || count > device::kJtagChunk)
        return End(op, {count}, 0);
    // A buffer takes its 28000 bytes from the moment it opens, however much of
    // them has drained meanwhile; then the next free buffer opens.
    int b = jtag_.filling;
    // Keeps filling the current buffer while the bytes taken since it opened still fit; otherwise
    // it switches to an empty buffer other than the current one.
    if (b < 0 || jtag_.taken[static_cast<size_t>(b)] + count > device::kJtagBufferSize) {
        b = jtag_.fill[0] == 0 && b != 0 ? 0 : (jtag_.fill[1] == 0 && b != 1 ? 1 : -1);
        if (b >= 0) jtag_.taken[static_cast<size_t>(b)] = 0;
    }
    if (b < 0) {
        // The session then fails at FinishJtag, even though later writes may succeed.
        jtag_.overflow = true;  // more than the buffers grant: the bytes are lost
        return End(op, {count}, 0);
    }
    const auto slot = static_cast<size_t>(b);
    // A buffer is queued for draining when it goes from empty to holding bytes; a write of 0 bytes
    // queues nothing.
    if (jtag_.fill[slot] == 0 && count > 0) jtag_.draining.push_back(b);
    jtag_.filling = b;
    jtag_.fill[slot] += count;
    jtag_.taken[slot] += count;
    for (int32_t i = 0; i < count; ++i) {
        const auto pos = static_cast<uint32_t>(jtag_.received.size());
        // The key byte is chosen by the byte's position in the whole stream, not in the chunk, so
        // the position carries over from one write to the next.
        jtag_.received.push_back(encrypted ? static_cast<uint8_t>(data[i] ^ KeyByte(pos))
                                           : data[i]);
    }
    return End(op, {count}, Success(op));
}

int32_t Device::JtagWrite(int32_t, const uint8_t* data, int32_t count) {
    SIM_BEGIN(Op::JtagWrite);
    if (fault) return End(Op::JtagWrite, {count}, fault->result);
    // The fault check stays in these wrappers, so JtagWriteAny runs only when no fault fired.
    return JtagWriteAny(Op::JtagWrite, data, count, false);
}

int32_t Device::JtagWriteEncrypted(int32_t, const uint8_t* data, int32_t count) {
    SIM_BEGIN(Op::JtagWriteEncrypted);
    if (fault) return End(Op::JtagWriteEncrypted, {count}, fault->result);
    return JtagWriteAny(Op::JtagWriteEncrypted, data, count, true);
}

// ---- Inspection -----------------------------------------------------------------------------

std::vector<Call> Device::Trace() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return trace_;
}
void Device::ClearTrace() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    trace_.clear();
}
size_t Device::CountCalls(Op op) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return static_cast<size_t>(callCounts_[op]);
}
std::vector<uint8_t> Device::Flash(uint8_t sector) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = sectors_.find(sector);
    // An unknown sector gives an empty vector.
    return it == sectors_.end() ? std::vector<uint8_t>{} : it->second.bytes;
}
bool Device::AreaValid(uint8_t sector) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sectors_[sector].valid;
}
std::array<int32_t, 64> Device::SystemParameters() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return systemParameters_;
}
void Device::SetSystemParameter(int index, int32_t value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // at() throws for an index outside 0..63.
    systemParameters_.at(static_cast<size_t>(index)) = value;
    StoreParameterArea();  // the device keeps it over a restart
}
std::map<int32_t, int32_t> Device::ModuleParameters() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return moduleParameters_;
}
int Device::moduleSaves() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return moduleSaves_;
}
int Device::userSaves() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return userSaves_;
}
Device::SinceStart Device::sinceStart() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sinceStart_;
}
int64_t Device::starts() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return starts_;
}
int64_t Device::faultsFired() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return faultsFired_;
}
std::array<uint8_t, 4> Device::bootloaderVersion() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return blVersion_;
}
std::array<uint8_t, 4> Device::firmwareVersion() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return fwVersion_;
}
uint32_t Device::fpgaVersion() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return fpgaVersion_;
}
void Device::SetPlugged(bool plugged) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    plugged_ = plugged;
    // Plugging in does not open the link, and it does not cancel a scheduled replug.
    if (!plugged) linkOpen_ = false;
}
// Keeps every flash area except the parameter area, which is rewritten from `parameters` before
// Start loads it.
void Device::SwapDevice(uint32_t serial, const std::array<int32_t, 64>& parameters,
                        bool inBootloader) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    config_.serialNumber = serial;
    blVersion_ = config_.bootloaderVersion;
    fwVersion_ = config_.firmwareVersion;
    fpgaVersion_ = config_.fpgaVersion;
    systemParameters_ = parameters;
    StoreParameterArea();
    linkOpen_ = false;
    awayUntilUs_ = 0;
    plugged_ = true;
    Start(inBootloader);
}

void Device::AddFault(const Fault& fault) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    config_.faults.push_back(fault);
}
void Device::ClearFaults() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    config_.faults.clear();
}
std::array<int32_t, 64> Device::ParametersAtNextStart() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Reads what Start would load: the stored area, or -1 for every value if its checksum fails.
    return LoadParameterArea();
}

// ---- Scenarios ------------------------------------------------------------------------------

namespace {

// Non-numeric text gives 0, which the N items reject because they need at least 1.
long long Number(const std::string& value) { return value.empty() ? 0 : std::atoll(value.c_str()); }

// "N": at the N-th device call; "OPERATION:N": at the N-th call of that operation.
bool PowerCut(Config& config, const std::string& value) {
    if (value.empty()) return false;
    const size_t at = value.find(':');
    const std::string name = at == std::string::npos ? "" : value.substr(0, at);
    const long long n = std::atoll(value.c_str() + (at == std::string::npos ? 0 : at + 1));
    std::optional<Op> op;
    for (int i = 0; i < device::kOperationCount && !name.empty(); ++i)
        if (name == OpName(static_cast<Op>(i))) op = static_cast<Op>(i);
    if (n <= 0 || (!name.empty() && !op)) return false;
    config.faults.push_back(op ? PowerCutAt(*op, n) : PowerCutAt(n));
    return true;
}

// Each row sets up its part of the device; an item without an argument takes
// no notice of one (but contract-edge, which refuses it).
using V = const std::string&;
// ApplyScenario takes the first row with a matching name whose apply accepts the value, so the two
// power-cut rows split on whether the value holds a colon.
constexpr ScenarioItem kScenarioItems[] = {
    {"bootloader", "", "starts in its boot loader",
     [](Config& c, V) {
         c.startInBootloader = true;
         return true;
     }},
    {"old-bootloader", "", "has boot loader 0.6.0.1, so the update programs the boot loader",
     [](Config& c, V) {
         c.bootloaderVersion = {0, 6, 0, 1};
         return true;
     }},
    {"old-firmware", "", "answers module parameter 511 with 0 (Info then shows parameter 255)",
     [](Config& c, V) {
         c.oldFirmware = true;
         return true;
     }},
    {"unplugged", "", "is not connected",
     [](Config& c, V) {
         c.plugged = false;
         return true;
     }},
    {"refuse-restart", "", "refuses every restart",
     [](Config& c, V) {
         c.faults.push_back(Fails(Op::RestartDevice, 0).Always());
         return true;
     }},
    {"erase-fault", "N", "reports an erase error for its first N erases",
     [](Config& c, V v) {
         // The value is checked before the fault is added, so a refused item leaves the config
         // unchanged.
         if (Number(v) <= 0) return false;
         c.faults.push_back(Refuses(Op::EraseSector, kEraseFaultStatus).Times(Number(v)));
         return true;
     }},
    {"program-fault", "N", "reports a program error for its first N pages",
     [](Config& c, V v) {
         if (Number(v) <= 0) return false;
         c.faults.push_back(Refuses(Op::ProgramPage, kProgramFaultStatus).Times(Number(v)));
         return true;
     }},
    {"jtag-fault", "N", "fails its first N JTAG status reads",
     [](Config& c, V v) {
         if (Number(v) <= 0) return false;
         c.faults.push_back(Fails(Op::JtagStatus, kLinkError).Times(Number(v)));
         return true;
     }},
    {"rvq", "", "has an RVQ module attached",
     [](Config& c, V) {
         c.rvqModuleAttached = true;
         return true;
     }},
    {"latency", "US", "charges US microseconds per call (default 100)",
     [](Config& c, V v) {
         // An empty value sets the cost to 0.
         c.callCostUs = Number(v);
         return true;
     }},
    {"reboot", "MS", "is away MS milliseconds after a restart (default 300)",
     [](Config& c, V v) {
         // Milliseconds are stored as microseconds: reboot:300 sets 300000.
         c.rebootUs = Number(v) * 1000;
         return true;
     }},
    {"unplug-at", "MS", "is unplugged MS milliseconds after the first call",
     [](Config& c, V v) {
         c.unplugAtUs = Number(v) * 1000;
         return true;
     }},
    {"unplug-for", "MS", "after unplug-at, is plugged in again MS milliseconds later",
     [](Config& c, V v) {
         c.unplugForUs = Number(v) * 1000;
         return true;
     }},
    {"drain", "B", "JTAG buffers drain B bytes per millisecond (default 400)",
     [](Config& c, V v) {
         c.jtagDrainBytesPerMs = Number(v);
         return true;
     }},
    {"line", "S1/S2/...", "a line of devices with these serial numbers (hex)",
     [](Config& c, V v) {
         if (v.empty()) return false;
         std::stringstream serials(v);
         std::string serial;
         while (std::getline(serials, serial, '/'))
             c.lineSerials.push_back(
                 static_cast<uint32_t>(std::strtoul(serial.c_str(), nullptr, 16)));
         return true;
     }},
    {"line-failing", "N", "in a line, the N-th device refuses every erase",
     [](Config& c, V v) {
         // An empty value gives 0, which neither Reset nor NextInLine ever matches, so no device
         // fails.
         c.lineFailing = static_cast<int>(Number(v));
         return true;
     }},
    {"line-swap", "MS", "in a line, how long a device is left alone before it is taken away",
     [](Config& c, V v) {
         c.lineSwapUs = Number(v) * 1000;
         return true;
     }},
    {"power-cut", "N", "loses its power at its N-th device call of any kind",
     [](Config& c, V v) { return v.find(':') == std::string::npos && PowerCut(c, v); }},
    {"power-cut", "OPERATION:N", "loses its power at the N-th call of one operation",
     [](Config& c, V v) { return v.find(':') != std::string::npos && PowerCut(c, v); }},
    {"erase-parameters", "", "starts with its system parameter area erased",
     [](Config& c, V) {
         c.eraseParameterArea = true;
         return true;
     }},
    {"contract-edge", "",
     "answers every call it carries out at the edge of the device library's contract",
     [](Config& c, V v) {
         if (!v.empty()) return false;
         c.contractEdge = true;
         return true;
     }},
    {"replay", "FILE",
     "plays a device traffic file: answers the recorded calls, and only those, in order",
     [](Config& c, V v) {
         // The file name is stored before the empty check, and an empty name is refused.
         c.replayFile = v;
         return !v.empty();
     }},
};

}  // namespace

std::span<const ScenarioItem> ScenarioItems() { return kScenarioItems; }

std::string ScenarioItemForm(const ScenarioItem& item) {
    // Gives "name:ARG" for items that take an argument, and the bare name for the others.
    return std::string(item.name) + (*item.argument != '\0' ? ":" : "") + item.argument;
}

std::string ScenarioHelp() {
    std::string help;
    for (const ScenarioItem& item : kScenarioItems) {
        const std::string form = ScenarioItemForm(item);
        // Pads the form to 24 columns, with at least one space: "erase-fault:N" is 13 characters
        // and gets 11 spaces.
        help += "  " + form + std::string(form.size() < 24 ? 24 - form.size() : 1, ' ') +
                item.help + "\n";
    }
    return help;
}

std::string ApplyScenario(Config& config, const std::string& scenario) {
    std::stringstream items(scenario);
    std::string item, errors;
    // Items are separated by commas, and empty ones are skipped. The key ends at the first colon,
    // so "power-cut:NAME:3" gives the key power-cut and the value "NAME:3".
    while (std::getline(items, item, ',')) {
        if (item.empty()) continue;
        const size_t colon = item.find(':');
        const std::string key = item.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : item.substr(colon + 1);
        bool understood = false;
        for (const ScenarioItem& row : kScenarioItems)
            if (key == row.name && row.apply(config, value)) {
                understood = true;
                break;
            }
        // Refused items are listed as written, and the items that were understood still apply.
        if (!understood) errors += (errors.empty() ? "" : ", ") + item;
    }
    return errors.empty() ? "" : "unknown scenario items: " + errors;
}

Device& Instance() {
    // A function-local static, built on the first call and shared by every caller after that.
    static Device device;
    return device;
}

}  // namespace sim
