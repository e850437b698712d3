// The fault sweep's subset for every test run: every call of the operations an
// update makes fewer than a hundred times, and an even sample of the rest (the
// page, block and JTAG writes, the monitor's polls). With the device answering
// at the edge of the library's contract the same sweep runs on a smaller
// subset: its faults are the plain sweep's, only the answers around them
// differ. scripts/sweep runs every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>

#include "tests/FaultSweep.h"

namespace {

// Every call of an operation made fewer than `everyCallBelow` times in an
// update, else `sample` calls of it.
struct Sampling {
    size_t everyCallBelow, sample;
};
constexpr Sampling kPlainSampling{100, 24}, kContractEdgeSampling{10, 8};

const sweep::Recording& Recorded(sweep::Answers answers) {
    static std::map<sweep::Answers, sweep::Recording> recorded;
    auto it = recorded.find(answers);
    if (it == recorded.end())
        it = recorded.emplace(answers, sweep::Record(sweep::Bootloader::Older, answers)).first;
    return it->second;
}

std::vector<sweep::Point> Subset(sweep::Kind kind, sweep::Answers answers, bool console = false) {
    // With the file's own boot loader: every call up to the firmware stage.
    const sweep::Recording same = sweep::Record(sweep::Bootloader::Same, answers);
    std::vector<sweep::Point> all = sweep::Points(same, kind);
    const std::vector<sweep::Point> older = sweep::Points(Recorded(answers), kind);
    all.insert(all.end(), older.begin(), older.end());
    std::map<std::pair<sweep::Bootloader, sim::Op>, std::vector<sweep::Point>> byOp;
    for (const sweep::Point& p : all) byOp[{p.bootloader, p.op}].push_back(p);
    // The console program's runs make the window's calls: a smaller subset
    // holds its own invariants.
    const Sampling sampling =
        answers == sweep::Answers::Plain && !console ? kPlainSampling : kContractEdgeSampling;
    for (sweep::Point& p : all) p.console = console;
    std::vector<sweep::Point> subset;
    for (const auto& [which, points] : byOp) {
        if (points.size() < sampling.everyCallBelow) {
            subset.insert(subset.end(), points.begin(), points.end());
            continue;
        }
        // Evenly spread, the first and the last call included.
        for (size_t k = 0; k < sampling.sample; ++k)
            subset.push_back(points[k * (points.size() - 1) / (sampling.sample - 1)]);
    }
    return subset;
}

// The same sweep with the device answering 1 for every call it carries out,
// and with every such answer at the edge of the library's contract.
class FaultSweep : public ::testing::TestWithParam<std::tuple<sweep::Kind, sweep::Answers>> {};

TEST_P(FaultSweep, EveryRunEndsAndOkMeansTheDeviceIsUpToDate) {
    const auto [kind, answers] = GetParam();
    ASSERT_GT(Recorded(answers).calls.size(), 1000u) << "the good update was not recorded";
    const std::vector<sweep::Point> points = Subset(kind, answers);
    ASSERT_FALSE(points.empty());
    for (const sweep::Point& p : points) {
        const sweep::Outcome o = sweep::Run(p);
        // A fault that its run never reached would prove nothing.
        EXPECT_TRUE(o.faultMet) << sweep::Describe(p);
        EXPECT_NE(o.result, sweep::Result::Broken) << sweep::Describe(p) << ": " << o.broken;
    }
}

// Named by the kind ("powercut"), with "_contractedge" for the device at the
// contract's edge.
INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweep,
                         ::testing::Combine(::testing::ValuesIn(sweep::kKinds),
                                            ::testing::Values(sweep::Answers::Plain,
                                                              sweep::Answers::ContractEdge)),
                         [](const auto& test) {
                             std::string name = sweep::KindName(std::get<0>(test.param));
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             if (std::get<1>(test.param) == sweep::Answers::ContractEdge)
                                 name += "_contractedge";
                             return name;
                         });

// Under the console program (update --json), whose exit code, last JSON line
// and record must say what its log says.
class ConsoleFaultSweep : public ::testing::TestWithParam<sweep::Kind> {};

TEST_P(ConsoleFaultSweep, EveryRunEndsAndTheProgramsEndAgreesWithItsLog) {
    const std::vector<sweep::Point> points = Subset(GetParam(), sweep::Answers::Plain, true);
    ASSERT_FALSE(points.empty());
    for (const sweep::Point& p : points) {
        const sweep::Outcome o = sweep::Run(p);
        EXPECT_TRUE(o.faultMet) << sweep::Describe(p);
        EXPECT_NE(o.result, sweep::Result::Broken) << sweep::Describe(p) << ": " << o.broken;
    }
}

// The agreement the console sweep asks for fails where it should.
TEST(ConsoleFaultSweep, AnEndThatDisagreesWithTheLogIsBroken) {
    testing_support::TempFolder folder;
    const std::string record = (folder.path() / "record.txt").string();
    std::ofstream(record) << "Result: ERROR\n";
    const auto update = [&record](const wchar_t* last, int exit, const std::string& result,
                                  int endExit) {
        sweep::ConsoleUpdate u;
        u.log = {L"Save OK", last};
        u.exit = exit;
        u.events.push_back({{"event", "log"}});
        u.events.push_back(
            {{"event", "end"}, {"result", result}, {"exit", endExit}, {"record", record}});
        return u;
    };
    EXPECT_EQ(sweep::ConsoleAgrees(update(L"QDX-Update ERROR", 1, "ERROR", 1)), "");
    const struct {
        const char* what;
        sweep::ConsoleUpdate u;
    } wrong[] = {
        {"exit 0 after ERROR", update(L"QDX-Update ERROR", 0, "ERROR", 0)},
        {"the end event says OK", update(L"QDX-Update ERROR", 1, "OK", 1)},
        {"the end event's exit differs", update(L"QDX-Update ERROR", 1, "ERROR", 0)},
        {"the record says ERROR after OK", update(L"QDX-Update OK", 0, "OK", 0)},
        {"no result line", update(L"Save OK", 1, "ERROR", 1)},
    };
    for (const auto& w : wrong) EXPECT_NE(sweep::ConsoleAgrees(w.u), "") << w.what;
    sweep::ConsoleUpdate noEnd = update(L"QDX-Update ERROR", 1, "ERROR", 1);
    noEnd.events.pop_back();
    EXPECT_NE(sweep::ConsoleAgrees(noEnd), "") << "no end event";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConsoleFaultSweep, ::testing::ValuesIn(sweep::kKinds),
                         [](const auto& test) {
                             std::string name = sweep::KindName(test.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace

namespace {

// Seeded runs of two to five faults of any kind at random calls: a fixed set
// of ids, each replayable with `scripts/sweep --replay ID`.
TEST(RandomFaults, SeededRunsOfSeveralFaultsHoldEveryInvariant) {
    const sweep::Recording& recording = Recorded(sweep::Answers::Plain);
    ASSERT_GT(recording.calls.size(), 1000u);
    size_t fired = 0;
    for (uint64_t id = 1; id <= 150; ++id) {
        const sweep::Faulted run = sweep::RandomRun(id, recording);
        ASSERT_GE(run.faults.size(), 2u);
        ASSERT_LE(run.faults.size(), 5u);
        const sweep::Outcome o = sweep::RunFaults(run);
        fired += o.faultMet;
        EXPECT_NE(o.result, sweep::Result::Broken)
            << sweep::DescribeRandom(id, run) << ": " << o.broken;
    }
    EXPECT_GE(fired, 140u) << "the runs' faults met their calls";
}

TEST(RandomFaults, AnIdGivesTheSameFaultsEveryTime) {
    const sweep::Recording& recording = Recorded(sweep::Answers::Plain);
    for (uint64_t id : {1u, 77u, 4242u}) {
        const sweep::Faulted a = sweep::RandomRun(id, recording);
        const sweep::Faulted b = sweep::RandomRun(id, recording);
        EXPECT_EQ(a.faults, b.faults) << id;
    }
    EXPECT_NE(sweep::RandomRun(1, recording).faults, sweep::RandomRun(2, recording).faults);
}

}  // namespace

namespace {

// A fault during the recovery from another: a fixed even sample of the first
// faults of each kind, and of the calls of each one's recovery for the
// second. scripts/sweep --pairs runs them all.
TEST(RecoveryPairs, ASecondFaultDuringTheRecoveryHoldsEveryInvariant) {
    constexpr size_t kFirstsPerKind = 5, kSecondsPerFirst = 6;
    const sweep::Recording& recording = Recorded(sweep::Answers::Plain);
    ASSERT_GT(recording.calls.size(), 1000u);
    for (sweep::Kind kind : sweep::kFirstOfPair) {
        const std::vector<sweep::Point> firsts = sweep::RepresentativePoints(recording, kind);
        ASSERT_GE(firsts.size(), kFirstsPerKind);
        for (size_t f = 0; f < kFirstsPerKind; ++f) {
            const sweep::Point& first = firsts[f * (firsts.size() - 1) / (kFirstsPerKind - 1)];
            sweep::Faulted alone = sweep::FaultedAt(first);
            alone.probe = true;
            const sweep::Outcome probe = sweep::RunFaults(alone);
            const std::vector<sweep::Pair> pairs = sweep::PairsAfter(first, probe);
            ASSERT_FALSE(pairs.empty()) << sweep::Describe(first) << ": no calls after it";
            const size_t seconds = std::min(kSecondsPerFirst, pairs.size());
            for (size_t k = 0; k < seconds; ++k) {
                const sweep::Pair& pair =
                    pairs[seconds == 1 ? 0 : k * (pairs.size() - 1) / (seconds - 1)];
                const sweep::Outcome o = sweep::RunPair(pair);
                EXPECT_TRUE(o.faultMet) << sweep::DescribePair(pair);
                EXPECT_NE(o.result, sweep::Result::Broken)
                    << sweep::DescribePair(pair) << ": " << o.broken;
            }
        }
    }
}

// The calls that stand for all: a long run of one pattern keeps its two
// first repeats, its middle one and its two last, whole; what is around it
// stays.
TEST(RecoveryPairs, ALongRunOfOnePatternIsKeptByItsEndsAndMiddle) {
    using sim::Op;
    std::vector<sim::Call> calls;
    const auto call = [&calls](Op op) { calls.push_back({op, {}, 1}); };
    call(Op::EraseSector);
    for (int page = 0; page < 10; ++page) {
        call(Op::WritePageBlock);
        call(Op::WritePageBlock);
        call(Op::ProgramPage);
    }
    call(Op::RestartDevice);
    const std::vector<size_t> kept = sweep::Representatives(calls, 0, calls.size());
    const std::vector<size_t> expected = {0,  1,  2,  3,  4,  5,  6,  16, 17,
                                          18, 25, 26, 27, 28, 29, 30, 31};
    EXPECT_EQ(kept, expected);
}

}  // namespace
