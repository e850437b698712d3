// One fault at one device call of a complete update, for every call: the
// update must end in bounded time with a result line, a failed update must be
// finished by a second Update, and "QDX-Update OK" must mean that the device
// holds what the update files give and still has its own parameters.
//
// A good update is recorded first. On virtual time the runs are exact
// repeats of it up to the fault, so the i-th call of the recording is the call
// that the fault meets in run i.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "device/DeviceFacts.h"
#include "platform/Text.h"
#include "record/UpdateRecorder.h"
#include "simulator/Samples.h"
#include "simulator/SimDevice.h"
#include "tests/Harness.h"
#include "ui/ExitCode.h"
#include "ui/console/ConsoleRun.h"
#include "update/UpdateState.h"

namespace sweep {

using sim::Op;

enum class Kind {
    Fail,        // no effect; the result its callers take for a failure
    Refuse,      // the device says no: a status byte where the call has one, else result 0
    PowerCut,    // the power goes as the call arrives
    AnswerLost,  // the call takes its effect, then the power goes: the answer is lost
    DoneFails,   // the call takes its effect and answers the failure its callers test for
    Persistent,  // from the call on, every call of its operation fails
    Dies,        // from the call on, the device answers nothing: it is gone for good
    Odd,         // a read answers success with what the device cannot mean
};
inline constexpr Kind kKinds[] = {Kind::Fail,       Kind::Refuse,    Kind::PowerCut,
                                  Kind::AnswerLost, Kind::DoneFails, Kind::Persistent,
                                  Kind::Dies,       Kind::Odd};
// The kinds after which the device does not work again by itself: the run
// then revives it (the faults cleared, the device plugged in) and the update
// must come to its good end.
inline bool Lasting(Kind kind) { return kind == Kind::Persistent || kind == Kind::Dies; }

inline const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Fail: return "fail";
        case Kind::Refuse: return "refuse";
        case Kind::PowerCut: return "power-cut";
        case Kind::AnswerLost: return "answer-lost";
        case Kind::DoneFails: return "done-fail";
        case Kind::Persistent: return "persistent";
        case Kind::Dies: return "dies";
        case Kind::Odd: return "odd";
    }
    return "?";
}

// How test names show a kind.
inline void PrintTo(Kind kind, std::ostream* out) { *out << KindName(kind); }

// The operations whose result the tool tests, and how each fails and is
// refused as the library's contract has it. The page writes, module parameter
// writes and the JTAG transfer's opening and closing are tested by nobody (a
// library may return anything there); they fail in the field through the
// power cut alone. A save has no failed answer besides 0, its refusal (any
// other value says "saved"), and a version read no refusal (0 is a read): those
// kinds do not apply to them.
struct TestedOperation {
    Op op;
    std::optional<int32_t> failResult;
    bool refusable;
    bool hasStatusByte;
};
using sim::kLinkError;
inline constexpr uint8_t kRefusedStatus = 7;
inline constexpr TestedOperation kTested[] = {
    {Op::OpenLink, 0, true, false},
    {Op::RestartDevice, 0, true, false},
    {Op::ReadVersion, kLinkError, false, false},
    {Op::ReadSerialNumber, kLinkError, true, false},
    {Op::ReadModuleParameter, 0, true, false},
    {Op::SaveModuleParameters, std::nullopt, true, false},
    {Op::SaveUserParameters, std::nullopt, true, false},
    {Op::ReadSystemParameter, kLinkError, true, false},
    {Op::JtagStatus, kLinkError, true, false},
    {Op::JtagWrite, kLinkError, true, false},
    {Op::JtagWriteEncrypted, kLinkError, true, false},
    {Op::EnterBootloader, 0, true, false},
    {Op::EraseSector, kLinkError, true, true},
    {Op::ProgramPage, kLinkError, true, true},
};

inline const TestedOperation* Tested(Op op) {
    for (const TestedOperation& t : kTested)
        if (t.op == op) return &t;
    return nullptr;
}

// The answers a device cannot mean, for the reads that have an output: a
// version whose every part is 255 (a boot loader part of 16 or more is none),
// a serial number of all ones, an FPGA version of -1, a JTAG buffer word with
// every bit set. A system parameter read is left out: a value that differs
// from the device's own cannot be told from the device's own without a
// second read, and the update writes back what it read.
inline std::optional<uint32_t> OddAnswerFor(Op op) {
    switch (op) {
        case Op::ReadVersion:
        case Op::ReadSerialNumber:
        case Op::ReadFpgaVersion: return 0xFFFFFFFFu;
        case Op::JtagStatus: return 0xFFFFu;
        default: return std::nullopt;
    }
}

inline bool Applies(Kind kind, Op op) {
    const TestedOperation* tested = Tested(op);
    switch (kind) {
        case Kind::Fail: return tested != nullptr && tested->failResult.has_value();
        case Kind::Refuse: return tested != nullptr && tested->refusable;
        case Kind::PowerCut:
        case Kind::AnswerLost: return true;
        case Kind::DoneFails:
        case Kind::Persistent: return tested != nullptr;
        case Kind::Dies: return true;
        case Kind::Odd: return OddAnswerFor(op).has_value();
    }
    return false;
}

// The fault for the `nth` call of `op` (counted from the device's start), the
// `call`-th call of any operation.
inline sim::Fault FaultAt(Kind kind, Op op, int64_t nth, int64_t call) {
    if (kind == Kind::Dies) return sim::DiesAt(call);
    if (kind == Kind::Odd) return sim::OddAnswer(op, *OddAnswerFor(op)).From(nth);
    if (kind == Kind::Persistent)
        return sim::Fails(op, Tested(op)->failResult.value_or(0)).From(nth).Always();
    if (kind == Kind::PowerCut) return sim::PowerCutAt(op, nth);
    if (kind == Kind::AnswerLost) return sim::DoneAnswerLost(op).From(nth);
    if (kind == Kind::DoneFails)
        return sim::DoneThenFails(op, Tested(op)->failResult.value_or(0)).From(nth);
    if (kind == Kind::Fail) return sim::Fails(op, Tested(op)->failResult.value_or(0)).From(nth);
    if (Tested(op)->hasStatusByte) return sim::Refuses(op, kRefusedStatus).From(nth);
    return sim::Fails(op, 0).From(nth);  // a refusal without a status byte answers 0
}

// The boot loader on the device: older than the file's, so that the update
// programs every area and the sweep meets every stage; or the file's own,
// which no fault may have erased (the sweep then covers the calls up to the
// firmware stage: the version compare and the way there).
enum class Bootloader { Older, Same };

// How the device answers the calls it carries out: 1, or the value furthest
// from 1 that the library's contract allows (sim::Config::contractEdge).
enum class Answers { Plain, ContractEdge };
inline void PrintTo(Answers answers, std::ostream* out) {
    *out << (answers == Answers::Plain ? "plain" : "contract-edge");
}

inline sim::Config SweepConfig(Bootloader bootloader = Bootloader::Older,
                               Answers answers = Answers::Plain) {
    sim::Config config;
    if (bootloader == Bootloader::Older) config.bootloaderVersion = {0, 6, 0, 1};
    config.contractEdge = answers == Answers::ContractEdge;
    return config;
}

// The bound of one update's device time. A good update takes about 9 s here.
// One fault adds at most a stage tried once more (each under 5 s), a settle
// second per try, the reboot, and for a request the device did not follow the
// wrong-mode wait of 5 s before each of its two repeats: well under a minute.
// Two minutes leave room for that and still catch a sequence that waits for
// ever, or one whose recovery goes round in circles.
inline constexpr int kTickLimit = 2 * 60 * 20;  // two minutes of 50 ms ticks

struct Point {
    Kind kind;
    size_t index;  // into the recorded update's calls
    Op op;
    int64_t nth;   // the fault's call of `op`, counted from the device's start
    int64_t call;  // the fault's call of any operation, counted from the device's start
    Bootloader bootloader = Bootloader::Older;
    Answers answers = Answers::Plain;
    bool console = false;  // under the console program rather than the window
};

struct Recording {
    std::vector<sim::Call> calls;  // the good update's calls, from the Update button on
    std::vector<int64_t> nth;      // each call's number among the calls of its operation
    int64_t callsBefore = 0;       // the device's calls before the Update button
    Bootloader bootloader = Bootloader::Older;
    Answers answers = Answers::Plain;
};

inline std::vector<uint8_t> Contents(samples::Kind kind) {
    const std::vector<uint8_t> file = samples::FileBytes(kind);
    return std::vector<uint8_t>(file.begin() + 16, file.end());
}

// Starts the window logic and lets it see the device once, as before an Update.
inline void Start(testing_support::Harness& h) {
    h.Init();
    h.Tick();
}

inline Recording Record(Bootloader bootloader = Bootloader::Older,
                        Answers answers = Answers::Plain) {
    testing_support::Harness h(SweepConfig(bootloader, answers));
    Start(h);
    std::map<Op, int64_t> counts;
    Recording r;
    for (int i = 0; i < device::kOperationCount; ++i) {
        counts[static_cast<Op>(i)] = static_cast<int64_t>(h.device.CountCalls(static_cast<Op>(i)));
        r.callsBefore += counts[static_cast<Op>(i)];
    }
    h.device.ClearTrace();
    r.bootloader = bootloader;
    r.answers = answers;
    if (!h.Update(kTickLimit)) return r;
    r.calls = h.device.Trace();
    for (const sim::Call& c : r.calls) r.nth.push_back(++counts[c.op]);
    return r;
}

inline std::vector<Point> Points(const Recording& r, Kind kind) {
    std::vector<Point> points;
    for (size_t i = 0; i < r.calls.size(); ++i) {
        if (r.bootloader == Bootloader::Same && r.calls[i].op == Op::EraseSector) break;
        if (Applies(kind, r.calls[i].op))
            points.push_back({kind, i, r.calls[i].op, r.nth[i],
                              r.callsBefore + static_cast<int64_t>(i) + 1, r.bootloader,
                              r.answers});
    }
    return points;
}

inline std::string Describe(const Point& p) {
    return std::string(KindName(p.kind)) +
           (p.bootloader == Bootloader::Same ? " (same boot loader)" : "") +
           (p.answers == Answers::ContractEdge ? " (contract-edge)" : "") +
           (p.console ? " (console)" : "") + " at call " + std::to_string(p.index) + " (" +
           sim::OpName(p.op) + " #" + std::to_string(p.nth) + ")";
}

enum class Result { OkFirst, ErrorThenOk, Broken };

struct Outcome {
    Result result = Result::Broken;
    int64_t virtualUs = 0;  // the faulty update's, and the second one's when there is one
    std::string broken;     // the invariants that did not hold
    bool faultMet = false;  // the fault fired, once, in the faulty update
    int64_t faultsFired = 0;
    // With Faulted::probe: the faulty update's device calls from the
    // device's start, and how many there were as each stage ended well.
    std::vector<sim::Call> trace;
    std::vector<size_t> stagesDone;
};

inline std::wstring LastLine(const testing_support::Harness& h) {
    const std::vector<std::wstring> lines = h.LogTexts();
    return lines.empty() ? L"" : lines.back();
}

inline size_t CountLines(const testing_support::Harness& h, const std::wstring& text) {
    size_t n = 0;
    for (const std::wstring& line : h.LogTexts()) n += line == text;
    return n;
}

inline size_t SaveOkLinesOfLastRound(const std::vector<std::wstring>& lines) {
    size_t n = 0;
    for (auto it = lines.rbegin(); it != lines.rend() && *it != L"Save All Module Parameter"; ++it)
        n += *it == L"Save OK";
    return n;
}

// What the device must hold after "QDX-Update OK"; empty when it does.
// `refusedSaves`: the saves a fault answered with 0 (then only their "Save
// OK" lines are missing, and they need not have been made).
inline std::string DeviceMatches(testing_support::Harness& h,
                                 const std::array<int32_t, 64>& originals,
                                 const std::vector<Op>& refusedSaves = {},
                                 Bootloader bootloader = Bootloader::Older) {
    const auto refused = [&refusedSaves](Op save) {
        return std::find(refusedSaves.begin(), refusedSaves.end(), save) != refusedSaves.end();
    };
    std::string wrong;
    auto check = [&wrong](bool ok, const char* what) {
        if (!ok) wrong += std::string(wrong.empty() ? "" : "; ") + what;
    };
    sim::Device& d = h.device;
    check(d.Flash(device::kFirmwareSector) == Contents(samples::Kind::Firmware) &&
              d.AreaValid(device::kFirmwareSector),
          "firmware");
    check(d.Flash(device::kInterpolatorSector) == Contents(samples::Kind::Interpolator) &&
              d.AreaValid(device::kInterpolatorSector),
          "interpolator configuration");
    check(d.fpgaVersion() == 0x00100010u, "FPGA");
    if (bootloader == Bootloader::Older) {
        check(d.Flash(device::kBootloaderSector) == Contents(samples::Kind::Bootloader) &&
                  d.AreaValid(device::kBootloaderSector) &&
                  d.bootloaderVersion() == std::array<uint8_t, 4>{0, 6, 0, 2},
              "boot loader");
    } else {
        bool erased = false;
        for (const sim::Call& c : d.Trace())
            erased = erased || (c.op == Op::EraseSector && !c.args.empty() &&
                                c.args[0] == device::kBootloaderSector);
        check(!erased && d.bootloaderVersion() == std::array<uint8_t, 4>{0, 6, 0, 2},
              "boot loader left alone");
    }
    check(d.SystemParameters() == originals, "system parameters in use");
    check(d.ParametersAtNextStart() == originals, "system parameter area");
    const sim::Device::SinceStart since = d.sinceStart();
    check(since.moduleSaves > 0 || refused(Op::SaveModuleParameters),
          "module parameters saved since the last start");
    check(since.userSaves > 0 || refused(Op::SaveUserParameters),
          "user parameters saved since the last start");
    bool cleared = true;
    for (int32_t p = device::kFirstClearedModuleParameter; p <= device::kLastClearedModuleParameter;
         ++p) {
        auto it = since.moduleWrites.find(p);
        cleared = cleared && it != since.moduleWrites.end() && it->second == 0;
    }
    check(cleared, "parameters 230 to 238 written with 0 since the last start");
    return wrong;
}

// DeviceMatches for a run's faults.
struct Faulted;
inline std::string DeviceMatchesAfter(testing_support::Harness& h, const Faulted& run,
                                      const std::array<int32_t, 64>& originals,
                                      const std::vector<Op>& refusedSaves);

inline constexpr const wchar_t* kWaitingLine =
    L"Waiting for the device: no answer for 30 s. Check the USB cable and that the device has "
    L"power.";

// Red lines of the update's last round, before its result line.
inline size_t RedLinesBeforeTheEnd(const testing_support::Harness& h) {
    size_t n = 0;
    const auto& lines = h.window.log().lines();
    for (size_t i = 0; i + 2 < lines.size(); ++i) n += lines[i].colour == ui::LogColour::Red;
    return n;
}

inline bool Ended(const testing_support::Harness& h, std::string& wrong) {
    const std::wstring last = LastLine(h);
    if (last != L"QDX-Update OK" && last != L"QDX-Update ERROR") {
        wrong += "no result line; ";
        return false;
    }
    if (!h.window.enabled(ui::updateButton) || !h.window.enabled(ui::exitButton)) {
        wrong += "Update or Exit disabled; ";
        return false;
    }
    return true;
}

// Faults for one run, and what they allow.
struct Faulted {
    std::vector<sim::Fault> faults;
    bool lasting = false;          // the device does not work again by itself
    std::vector<Op> refusedSaves;  // saves a fault answers with 0: no "Save OK" for them
    bool exactSaveLines = true;    // a single fault: the last round's "Save OK" lines are known
    Bootloader bootloader = Bootloader::Older;
    Answers answers = Answers::Plain;
    bool probe = false;    // keep the faulty update's calls and stage ends in the outcome
    bool console = false;  // run the updates with the console program (update --json)
    // A version read answers what no boot loader can be: where the compare
    // meets it, it takes it for another version and the update programs the
    // boot loader with the file's, which the device then holds.
    bool oddVersion = false;
};

inline std::string DeviceMatchesAfter(testing_support::Harness& h, const Faulted& run,
                                      const std::array<int32_t, 64>& originals,
                                      const std::vector<Op>& refusedSaves) {
    const std::string wrong = DeviceMatches(h, originals, refusedSaves, run.bootloader);
    if (wrong.empty() || !run.oddVersion || run.bootloader != Bootloader::Same) return wrong;
    const std::string programmed = DeviceMatches(h, originals, refusedSaves, Bootloader::Older);
    return programmed.empty() ? "" : wrong;
}

// Counts, during the faulty update, the device's calls as each stage ends well.
class StageEnds : public update::UpdateEvents {
public:
    explicit StageEnds(std::vector<size_t>& ends) : ends_(ends) {}
    void StageEnded(update::StageName, bool ok) override {
        if (ok) ends_.push_back(sim::Instance().Trace().size());
    }

private:
    std::vector<size_t>& ends_;
};

inline bool Refusing(Kind kind) {
    return kind == Kind::Fail || kind == Kind::Refuse || kind == Kind::DoneFails ||
           kind == Kind::Persistent;
}

// The record of the update that just ended says what its log says.
inline std::string RecordAgrees(const record::UpdateRecorder& recorder, const std::wstring& last) {
    std::ifstream in(recorder.recordPath());
    std::string line, result;
    while (std::getline(in, line))
        if (line.rfind("Result: ", 0) == 0) result = line.substr(8);
    const std::string expected = last == L"QDX-Update OK" ? "OK" : "ERROR";
    return result == expected ? "" : "the record's result is \"" + result + "\"; ";
}

// A parameter area left erased has its values kept: the device's own, in the
// mark the update wrote before the erase.
inline std::string ErasedAreaIsKept(testing_support::Harness& h,
                                    const std::array<int32_t, 64>& originals) {
    const std::array<int32_t, 64> area = h.device.ParametersAtNextStart();
    if (std::any_of(area.begin(), area.end(), [](int32_t v) { return v != -1; })) return "";
    const update::KeptFile mark = h.engine.kept.LoadPending(h.device.config().serialNumber);
    update::ParameterArray values{};
    std::copy(originals.begin(), originals.end(), values.begin());
    if (mark.state == update::KeptFile::State::Read && mark.values == values) return "";
    return "the parameter area is left erased without its values kept; ";
}

// Each line of a record reaches the disk as it is written: the sweep's
// records go to memory where the system has it, or the runs would wait on
// the disk. Removed after the run.
struct RecordsFolder {
    explicit RecordsFolder(const testing_support::Harness& h) {
        static int made = 0;
        const std::filesystem::path memory = "/dev/shm";
        path =
            std::filesystem::is_directory(memory)
                ? memory / ("qdx-sweep-" + std::to_string(getpid()) + "-" + std::to_string(++made))
                : h.folder.path() / "records";
    }
    ~RecordsFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

inline Outcome RunConsoleFaults(const Faulted& run);

// One update with the faults, and a second one without them when the first
// ended with "QDX-Update ERROR". Every update is recorded.
inline Outcome RunFaults(const Faulted& run) {
    if (run.console) return RunConsoleFaults(run);
    Outcome outcome;
    testing_support::Harness h(SweepConfig(run.bootloader, run.answers));
    const RecordsFolder records(h);
    const std::filesystem::path& folder = records.path;
    record::UpdateRecorder recorder(h.engine, h.window, folder.string());
    ui::CFlasherDlg logic(h.engine, recorder);
    logic.OnInitDialog();
    h.TickWith(logic);
    const std::array<int32_t, 64> originals = h.device.SystemParameters();
    for (const sim::Fault& fault : run.faults) h.device.AddFault(fault);
    const int64_t begin = h.device.NowUs();
    std::string wrong;
    StageEnds stageEnds(outcome.stagesDone);
    if (run.probe) h.engine.AddEvents(&stageEnds);
    bool ended = h.UpdateWith(logic, kTickLimit);
    if (run.probe) {
        h.engine.RemoveEvents(&stageEnds);
        outcome.trace = h.device.Trace();
    }
    outcome.virtualUs = h.device.NowUs() - begin;
    outcome.faultsFired = h.device.faultsFired();
    outcome.faultMet = outcome.faultsFired >= 1;
    if (run.lasting) {
        // Within the bound the update has ended with its result line, or it
        // waits for a device that does not answer and has said so.
        if (!ended && (h.engine.DeviceAnswers() || CountLines(h, kWaitingLine) == 0)) {
            outcome.broken = "the update neither ended nor said that it waits for the device";
            return outcome;
        }
        if (ended && !Ended(h, wrong)) {
            outcome.broken = wrong;
            return outcome;
        }
        if (ended && LastLine(h) == L"QDX-Update ERROR" && RedLinesBeforeTheEnd(h) == 0) {
            outcome.broken = "QDX-Update ERROR without a line that names what failed";
            return outcome;
        }
        // The device works again: a waiting update goes on to its end.
        h.device.ClearFaults();
        h.device.SetPlugged(true);
        if (!ended) {
            ended = h.TickUntilWith(
                logic, [&h] { return !h.engine.UpdateRuns(); }, kTickLimit);
            if (!ended || !Ended(h, wrong)) {
                outcome.broken = wrong + "the update did not end once the device was back";
                return outcome;
            }
        }
    }
    if (!ended) {
        outcome.broken = "the update did not end within the bound";
        return outcome;
    }
    if (!Ended(h, wrong)) {
        outcome.broken = wrong;
        return outcome;
    }
    wrong += RecordAgrees(recorder, LastLine(h));
    if (LastLine(h) == L"QDX-Update OK") {
        outcome.result = Result::OkFirst;
        wrong += DeviceMatchesAfter(h, run, originals, run.refusedSaves);
        // A refused save leaves out its own "Save OK" line, nothing else (in
        // the last round of saves, when a lost one had them repeated).
        if (run.exactSaveLines &&
            SaveOkLinesOfLastRound(h.LogTexts()) != 2u - run.refusedSaves.size())
            wrong += "; Save OK lines";
    } else {
        outcome.result = Result::ErrorThenOk;
        wrong += ErasedAreaIsKept(h, originals);
        h.device.ClearFaults();
        h.device.SetPlugged(true);
        const int64_t second = h.device.NowUs();
        if (!h.UpdateWith(logic, kTickLimit) || !Ended(h, wrong) ||
            LastLine(h) != L"QDX-Update OK") {
            wrong += "the second Update did not end with QDX-Update OK";
        } else {
            wrong += RecordAgrees(recorder, LastLine(h));
            wrong += DeviceMatchesAfter(h, run, originals, {});
        }
        outcome.virtualUs = std::max(outcome.virtualUs, h.device.NowUs() - second);
    }
    if (!wrong.empty()) {
        outcome.result = Result::Broken;
        outcome.broken = wrong;
    }
    return outcome;
}

// ---- the same under the console program ---------------------------------------------------

// One run of `qdx-update-cli update --json` on the harness's device and
// virtual time: its exit code, its events, and the record it wrote.
struct ConsoleUpdate {
    int exit = -1;  // -1: not ended within the ticks given
    std::vector<nlohmann::json> events;
    std::vector<std::wstring> log;  // the log events' texts
    size_t redBeforeTheEnd = 0;     // red log lines before the last two
    std::string broken;             // standard output that is not one JSON object a line
};

class ConsoleProgram {
public:
    ConsoleProgram(testing_support::Harness& h, const std::filesystem::path& records)
        : h_(h), run_(h.engine, Options(), Output(), records.string()) {}

    // Ticks until the program ends, at most `limit` ticks.
    bool Run(int limit) {
        if (!started_) {
            started_ = true;
            if (!run_.Start()) return Collect();
        }
        for (int tick = 0; tick < limit && !run_.ended(); ++tick) {
            if (!testing_support::WaitWhileWorkerRuns(h_.engine))
                throw std::runtime_error("a worker did not finish");
            sim::Instance().Advance(int64_t{update::kTickPeriodMs} * 1000);
            if (!run_.Tick()) break;
        }
        return Collect();
    }
    const ConsoleUpdate& result() const { return result_; }

private:
    static ui::console::Options Options() {
        ui::console::Options options;
        options.command = ui::console::Command::Update;
        options.json = true;
        return options;
    }
    ui::console::Output Output() {
        ui::console::Output output;
        output.out = [this](const std::string& text) { out_ += text; };
        output.err = [](const std::string&) {};
        output.nowMs = [] { return sim::Instance().NowUs() / 1000; };
        return output;
    }
    bool Collect() {
        result_ = {};
        size_t start = 0;
        for (size_t end; (end = out_.find('\n', start)) != std::string::npos; start = end + 1) {
            nlohmann::json event =
                nlohmann::json::parse(out_.substr(start, end - start), nullptr, false);
            if (!event.is_object()) {
                result_.broken = "a line of standard output is not a JSON object; ";
                continue;
            }
            if (event.value("event", "") == "log") {
                result_.log.push_back(platform::FromUtf8(event.value("text", "")));
                logColours_.push_back(event.value("colour", ""));
            }
            result_.events.push_back(std::move(event));
        }
        if (start != out_.size()) result_.broken += "standard output ends inside a line; ";
        for (size_t i = 0; i + 2 < logColours_.size(); ++i)
            result_.redBeforeTheEnd += logColours_[i] == "Red";
        logColours_.clear();
        result_.exit = run_.ended() ? run_.exitCode() : -1;
        return run_.ended();
    }

    testing_support::Harness& h_;
    std::string out_;
    std::vector<std::string> logColours_;
    ui::console::ConsoleRun run_;
    bool started_ = false;
    ConsoleUpdate result_;
};

// The program's end agrees with itself: its exit code and its last JSON line
// (the end event, with its result and exit code) say what its last log line
// says, and so does the record it names.
inline std::string ConsoleAgrees(const ConsoleUpdate& u) {
    std::string wrong = u.broken;
    const std::wstring last = u.log.empty() ? L"" : u.log.back();
    const bool ok = last == L"QDX-Update OK";
    if (!ok && last != L"QDX-Update ERROR") return wrong + "no result line; ";
    if (u.exit != (ok ? ui::kExitOk : ui::kExitUpdateError))
        wrong += "exit code " + std::to_string(u.exit) + " after " + platform::ToUtf8(last) + "; ";
    const nlohmann::json& end = u.events.empty() ? nlohmann::json() : u.events.back();
    if (!end.is_object() || end.value("event", "") != "end" ||
        end.value("result", "") != (ok ? "OK" : "ERROR") || end.value("exit", -1) != u.exit) {
        wrong +=
            "the last JSON line is " + (end.is_null() ? std::string("missing") : end.dump()) + "; ";
        return wrong;
    }
    const std::string record = end.value("record", "");
    std::ifstream in(record);
    std::string line, result;
    while (std::getline(in, line))
        if (line.rfind("Result: ", 0) == 0) result = line.substr(8);
    if (result != (ok ? "OK" : "ERROR"))
        wrong += "the record \"" + record + "\" says \"" + result + "\"; ";
    return wrong;
}

// The faults under the console program: the same invariants as in the window,
// the second Update being a second run of the program, and the program's
// exit code, last JSON line and record agreeing with its log.
inline Outcome RunConsoleFaults(const Faulted& run) {
    Outcome outcome;
    testing_support::Harness h(SweepConfig(run.bootloader, run.answers));
    const RecordsFolder records(h);
    const std::array<int32_t, 64> originals = h.device.SystemParameters();
    for (const sim::Fault& fault : run.faults) h.device.AddFault(fault);
    std::string wrong;
    auto broken = [&outcome](const std::string& why) {
        outcome.result = Result::Broken;
        outcome.broken = why;
        return outcome;
    };
    const int64_t begin = h.device.NowUs();
    ConsoleUpdate first;
    {
        ConsoleProgram program(h, records.path);
        bool ended = program.Run(kTickLimit);
        if (!ended && run.lasting) {
            // It waits for a device that does not answer, and has said so.
            const std::vector<std::wstring>& log = program.result().log;
            if (h.engine.DeviceAnswers() ||
                std::find(log.begin(), log.end(), kWaitingLine) == log.end())
                return broken("the update neither ended nor said that it waits for the device");
            h.device.ClearFaults();
            h.device.SetPlugged(true);
            ended = program.Run(kTickLimit);
        }
        outcome.virtualUs = h.device.NowUs() - begin;
        outcome.faultsFired = h.device.faultsFired();
        outcome.faultMet = outcome.faultsFired >= 1;
        if (!ended) return broken("the program did not end within the bound");
        first = program.result();
    }
    wrong += ConsoleAgrees(first);
    if (!wrong.empty()) return broken(wrong);
    if (first.log.back() == L"QDX-Update ERROR" && run.lasting && first.redBeforeTheEnd == 0)
        return broken("QDX-Update ERROR without a line that names what failed");
    if (first.exit == ui::kExitOk) {
        outcome.result = Result::OkFirst;
        wrong += DeviceMatchesAfter(h, run, originals, run.refusedSaves);
        if (run.exactSaveLines && SaveOkLinesOfLastRound(first.log) != 2u - run.refusedSaves.size())
            wrong += "; Save OK lines";
    } else {
        outcome.result = Result::ErrorThenOk;
        wrong += ErasedAreaIsKept(h, originals);
        h.device.ClearFaults();
        h.device.SetPlugged(true);
        h.NewToolRun();
        const int64_t second = h.device.NowUs();
        ConsoleProgram program(h, records.path);
        if (!program.Run(kTickLimit) || program.result().exit != ui::kExitOk) {
            wrong += "the second run did not end with QDX-Update OK";
        } else {
            wrong += ConsoleAgrees(program.result());
            wrong += DeviceMatchesAfter(h, run, originals, {});
        }
        outcome.virtualUs = std::max(outcome.virtualUs, h.device.NowUs() - second);
    }
    if (!wrong.empty()) return broken(wrong);
    return outcome;
}

// One fault at one point.
inline Faulted FaultedAt(const Point& point) {
    Faulted run;
    run.faults = {FaultAt(point.kind, point.op, point.nth, point.call)};
    run.lasting = Lasting(point.kind);
    // A save that answered 0 leaves out its "Save OK" (the device may have
    // saved all the same: done-fail).
    if (Refusing(point.kind) &&
        (point.op == Op::SaveModuleParameters || point.op == Op::SaveUserParameters))
        run.refusedSaves = {point.op};
    run.bootloader = point.bootloader;
    run.answers = point.answers;
    run.console = point.console;
    run.oddVersion = point.kind == Kind::Odd && point.op == Op::ReadVersion;
    return run;
}

inline Outcome Run(const Point& point) {
    Outcome outcome = RunFaults(FaultedAt(point));
    // Each fault but a lasting one fires once, in the faulty update.
    if (!Lasting(point.kind)) outcome.faultMet = outcome.faultsFired == 1;
    return outcome;
}

// ---- a fault during the recovery: a second fault after each first one -----------------------

// The calls that stand for all of calls [from, to): every call, but of a
// run of more than five repeats of one pattern of up to sixteen operations (the
// pages, blocks and JTAG words of a stage with the status reads between them,
// the polls of a wait) only the first two repeats, the middle one and the last
// two. The calls inside such a run take the same path through the tool; its
// ends are where a stage, a block or a wait turns.
inline std::vector<size_t> Representatives(const std::vector<sim::Call>& calls, size_t from,
                                           size_t to) {
    constexpr size_t kLongestPattern = 16, kMostRepeats = 5;
    std::vector<size_t> chosen;
    for (size_t i = from; i < to;) {
        // The pattern at i that repeats most often, in calls.
        size_t period = 1, repeats = 1;
        for (size_t p = 1; p <= kLongestPattern && i + p <= to; ++p) {
            size_t r = 1;
            while (i + (r + 1) * p <= to &&
                   std::equal(calls.begin() + static_cast<std::ptrdiff_t>(i),
                              calls.begin() + static_cast<std::ptrdiff_t>(i + p),
                              calls.begin() + static_cast<std::ptrdiff_t>(i + r * p),
                              [](const sim::Call& a, const sim::Call& b) { return a.op == b.op; }))
                ++r;
            if (r >= 2 && r * p > repeats * period) period = p, repeats = r;
        }
        if (repeats <= kMostRepeats) {
            for (size_t k = i; k < i + period * repeats; ++k) chosen.push_back(k);
        } else {
            for (size_t r : {size_t{0}, size_t{1}, repeats / 2, repeats - 2, repeats - 1})
                for (size_t k = 0; k < period; ++k) chosen.push_back(i + r * period + k);
        }
        i += period * repeats;
    }
    return chosen;
}

// The first faults of the pairs: the points of the one-fault sweep's kinds
// that end well by themselves (fail, refuse, power-cut), at the calls that
// stand for all.
inline constexpr Kind kFirstOfPair[] = {Kind::Fail, Kind::Refuse, Kind::PowerCut};

inline std::vector<Point> RepresentativePoints(const Recording& r, Kind kind) {
    std::vector<Point> points;
    const std::vector<Point> all = Points(r, kind);
    std::vector<size_t> keep = Representatives(r.calls, 0, r.calls.size());
    for (const Point& p : all)
        if (std::binary_search(keep.begin(), keep.end(), p.index)) points.push_back(p);
    return points;
}

struct Pair {
    Point first;
    Kind secondKind;
    Op secondOp;
    int64_t secondNth, secondCall;
};

// The second faults after `first`: at every call that stands for all from
// the call after the first fault to the end of the stage that the recovery
// finishes (the next stage that ends well; the update's end when none does).
// The second fault is of the first one's kind where it applies to the call,
// else a power cut. Found from a run of the first fault alone (`probe`).
inline std::vector<Pair> PairsAfter(const Point& first, const Outcome& probe) {
    std::vector<Pair> pairs;
    const size_t faultIndex = static_cast<size_t>(first.call - 1);
    if (faultIndex >= probe.trace.size()) return pairs;
    size_t end = probe.trace.size();
    for (size_t done : probe.stagesDone)
        if (done > faultIndex + 1) {
            end = done;
            break;
        }
    std::map<Op, int64_t> counts;
    for (size_t i = 0; i <= faultIndex; ++i) ++counts[probe.trace[i].op];
    const std::vector<size_t> chosen = Representatives(probe.trace, faultIndex + 1, end);
    size_t next = 0;
    for (size_t i = faultIndex + 1; i < end; ++i) {
        const Op op = probe.trace[i].op;
        ++counts[op];
        if (next < chosen.size() && chosen[next] == i) {
            ++next;
            const Kind kind = Applies(first.kind, op) ? first.kind : Kind::PowerCut;
            pairs.push_back({first, kind, op, counts[op], static_cast<int64_t>(i) + 1});
        }
    }
    return pairs;
}

inline Faulted FaultedPair(const Pair& pair) {
    Faulted run = FaultedAt(pair.first);
    run.faults.push_back(FaultAt(pair.secondKind, pair.secondOp, pair.secondNth, pair.secondCall));
    if (Refusing(pair.secondKind) &&
        (pair.secondOp == Op::SaveModuleParameters || pair.secondOp == Op::SaveUserParameters))
        run.refusedSaves.push_back(pair.secondOp);
    run.exactSaveLines = false;
    return run;
}

// Both faults fire in the faulty update.
inline Outcome RunPair(const Pair& pair) {
    Outcome outcome = RunFaults(FaultedPair(pair));
    outcome.faultMet = outcome.faultsFired == 2;
    return outcome;
}

inline std::string DescribePair(const Pair& p) {
    return Describe(p.first) + ", then " + KindName(p.secondKind) + " at call " +
           std::to_string(p.secondCall) + " (" + sim::OpName(p.secondOp) + " #" +
           std::to_string(p.secondNth) + ")";
}

// ---- seeded random runs: two to five faults of any kind at random calls ----------------------

// The faults of random run `id`, from the good update's recording: the same
// id gives the same faults.
inline Faulted RandomRun(uint64_t id, const Recording& r) {
    std::mt19937_64 random(id);
    Faulted run;
    run.exactSaveLines = false;
    const size_t count = 2 + static_cast<size_t>(random() % 4);
    while (run.faults.size() < count) {
        const Kind kind = kKinds[random() % std::size(kKinds)];
        const size_t index = static_cast<size_t>(random() % r.calls.size());
        const Op op = r.calls[index].op;
        if (!Applies(kind, op)) continue;
        run.faults.push_back(
            FaultAt(kind, op, r.nth[index], r.callsBefore + static_cast<int64_t>(index) + 1));
        run.lasting = run.lasting || Lasting(kind);
        run.oddVersion = run.oddVersion || (kind == Kind::Odd && op == Op::ReadVersion);
        if (Refusing(kind) && (op == Op::SaveModuleParameters || op == Op::SaveUserParameters))
            run.refusedSaves.push_back(op);
    }
    run.bootloader = r.bootloader;
    run.answers = r.answers;
    return run;
}

inline std::string DescribeRandom(uint64_t id, const Faulted& run) {
    std::string text = "random run " + std::to_string(id) + ":";
    for (const sim::Fault& f : run.faults)
        text += std::string(" ") + sim::OpName(f.op) + (f.anyCall ? "@call" : "#") +
                std::to_string(f.first) +
                (f.afterEffect ? (f.powerCut ? " answer-lost" : " done-fail")
                 : f.dies      ? " dies"
                 : f.answer    ? " odd"
                 : f.powerCut  ? " power-cut"
                 : f.times < 0 ? " persistent"
                 : f.out       ? " refuse"
                               : " fail");
    return text;
}

}  // namespace sweep
