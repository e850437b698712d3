// The full fault sweep: every call of a complete update, with each kind of
// fault that applies to it (and, with the device's boot loader as the file's,
// every call up to the firmware stage). Prints, per kind, how many runs ended
// "QDX-Update OK" in the same update, "QDX-Update ERROR" and then OK in a
// second Update, or broke an invariant (each such run is listed), with the
// worst virtual time of an update and the wall time.
//   fault_sweep [contract-edge] [console] [KIND…]
//   fault_sweep random COUNT [FIRST_ID]   seeded runs of two to five faults of any
//                                         kind at random calls, ids FIRST_ID on (1)
//   fault_sweep replay ID                 one of them again, exactly
//   fault_sweep pairs [SHARD SHARDS]      a fault during the recovery from each first
//                                         fault (every SHARDS-th first fault from SHARD)
//     KIND: fail, refuse, power-cut, answer-lost, done-fail, persistent, dies, odd
//     (all when none given); contract-edge: the device answers every call it
//     carries out at the edge of the library's contract; console: the updates
//     run under the console program (update --json), whose exit code, last
//     JSON line and record must agree with its log
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/FaultSweep.h"

namespace {

// One kind's line of figures; scripts/sweep reads "broken N" from it.
void PrintFigures(const char* kind, size_t runs, size_t okFirst, size_t errorThenOk, size_t broken,
                  int64_t worstUs, std::chrono::steady_clock::time_point start) {
    const double wallS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%-9s runs %6zu  OK at once %6zu  ERROR then OK %5zu  broken %4zu  worst virtual "
        "%6.1f s  wall %7.1f s\n",
        kind, runs, okFirst, errorThenOk, broken, static_cast<double>(worstUs) / 1e6, wallS);
    std::fflush(stdout);
}

// Random runs `first` to `first + count - 1`; each broken one is printed with
// its id, from which it replays exactly.
int RandomRuns(uint64_t first, uint64_t count) {
    const sweep::Recording recording = sweep::Record(sweep::Bootloader::Older);
    if (recording.calls.empty()) {
        std::fprintf(stderr, "fault_sweep: the good update did not complete\n");
        return 1;
    }
    const auto wallStart = std::chrono::steady_clock::now();
    size_t okFirst = 0, errorThenOk = 0, broken = 0;
    int64_t worstUs = 0;
    for (uint64_t id = first; id < first + count; ++id) {
        const sweep::Faulted run = sweep::RandomRun(id, recording);
        const sweep::Outcome o = sweep::RunFaults(run);
        worstUs = std::max(worstUs, o.virtualUs);
        if (o.result == sweep::Result::OkFirst) ++okFirst;
        if (o.result == sweep::Result::ErrorThenOk) ++errorThenOk;
        if (o.result == sweep::Result::Broken) {
            ++broken;
            std::printf("  BROKEN %s: %s\n", sweep::DescribeRandom(id, run).c_str(),
                        o.broken.c_str());
        } else if (count == 1) {
            std::printf("  %s: %s\n", sweep::DescribeRandom(id, run).c_str(),
                        o.result == sweep::Result::OkFirst ? "OK" : "ERROR then OK");
        }
        std::fflush(stdout);
    }
    PrintFigures("random", static_cast<size_t>(count), okFirst, errorThenOk, broken, worstUs,
                 wallStart);
    return broken == 0 ? 0 : 1;
}

// The pairs: for every first fault that stands for all (the call-th of
// them taken when `shard` of `shards`), a second fault at every call that
// stands for all of its recovery. Prints per kind of the first fault.
int Pairs(size_t shard, size_t shards) {
    const sweep::Recording older = sweep::Record(sweep::Bootloader::Older);
    const sweep::Recording same = sweep::Record(sweep::Bootloader::Same);
    if (older.calls.empty() || same.calls.empty()) {
        std::fprintf(stderr, "fault_sweep: the good update did not complete\n");
        return 1;
    }
    bool allHeld = true;
    size_t firstIndex = 0;
    for (sweep::Kind kind : sweep::kFirstOfPair) {
        const auto wallStart = std::chrono::steady_clock::now();
        size_t runs = 0, okFirst = 0, errorThenOk = 0, broken = 0, firsts = 0;
        int64_t worstUs = 0;
        std::vector<sweep::Point> points = sweep::RepresentativePoints(older, kind);
        const std::vector<sweep::Point> compare = sweep::RepresentativePoints(same, kind);
        points.insert(points.end(), compare.begin(), compare.end());
        for (const sweep::Point& first : points) {
            if (firstIndex++ % shards != shard) continue;
            ++firsts;
            sweep::Faulted alone = sweep::FaultedAt(first);
            alone.probe = true;
            const sweep::Outcome probe = sweep::RunFaults(alone);
            for (const sweep::Pair& pair : sweep::PairsAfter(first, probe)) {
                const sweep::Outcome o = sweep::RunPair(pair);
                ++runs;
                worstUs = std::max(worstUs, o.virtualUs);
                if (o.result == sweep::Result::OkFirst) ++okFirst;
                if (o.result == sweep::Result::ErrorThenOk) ++errorThenOk;
                if (!o.faultMet) {
                    ++broken;
                    std::printf("  NOT MET %s\n", sweep::DescribePair(pair).c_str());
                } else if (o.result == sweep::Result::Broken) {
                    ++broken;
                    std::printf("  BROKEN %s: %s\n", sweep::DescribePair(pair).c_str(),
                                o.broken.c_str());
                }
                std::fflush(stdout);
            }
        }
        const std::string name = std::string("pairs ") + sweep::KindName(kind);
        std::printf("%s: %zu first faults\n", name.c_str(), firsts);
        PrintFigures(name.c_str(), runs, okFirst, errorThenOk, broken, worstUs, wallStart);
        allHeld = allHeld && broken == 0;
    }
    return allHeld ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "pairs") == 0)
        return Pairs(argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 0,
                     argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1);
    if (argc >= 3 && std::strcmp(argv[1], "random") == 0)
        return RandomRuns(argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1,
                          std::strtoull(argv[2], nullptr, 10));
    if (argc == 3 && std::strcmp(argv[1], "replay") == 0)
        return RandomRuns(std::strtoull(argv[2], nullptr, 10), 1);
    std::vector<sweep::Kind> kinds;
    sweep::Answers answers = sweep::Answers::Plain;
    bool console = false;
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        if (std::strcmp(argv[i], "console") == 0) {
            console = true;
            known = true;
        }
        if (std::strcmp(argv[i], "contract-edge") == 0) {
            answers = sweep::Answers::ContractEdge;
            known = true;
        }
        for (sweep::Kind k : sweep::kKinds) {
            if (std::strcmp(argv[i], sweep::KindName(k)) == 0) {
                kinds.push_back(k);
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr,
                         "usage: fault_sweep [contract-edge] [console] "
                         "[fail|refuse|power-cut|answer-lost|done-fail|persistent|dies|odd]...\n");
            return 2;
        }
    }
    if (kinds.empty()) kinds.assign(std::begin(sweep::kKinds), std::end(sweep::kKinds));

    const sweep::Recording recording = sweep::Record(sweep::Bootloader::Older, answers);
    const sweep::Recording same = sweep::Record(sweep::Bootloader::Same, answers);
    if (recording.calls.empty() || same.calls.empty()) {
        std::fprintf(stderr, "fault_sweep: the good update did not complete\n");
        return 1;
    }
    std::printf("good update: %zu device calls (boot loader programmed%s%s)\n",
                recording.calls.size(),
                answers == sweep::Answers::ContractEdge ? ", answers at the contract's edge" : "",
                console ? ", under the console program" : "");
    bool allHeld = true;
    for (sweep::Kind kind : kinds) {
        const auto wallStart = std::chrono::steady_clock::now();
        size_t okFirst = 0, errorThenOk = 0, broken = 0;
        int64_t worstUs = 0;
        // Every call of the update that programs the boot loader, and with
        // the file's own boot loader the calls up to the firmware stage.
        std::vector<sweep::Point> points = sweep::Points(recording, kind);
        const std::vector<sweep::Point> compare = sweep::Points(same, kind);
        points.insert(points.end(), compare.begin(), compare.end());
        for (sweep::Point& p : points) p.console = console;
        for (const sweep::Point& p : points) {
            const sweep::Outcome o = sweep::Run(p);
            worstUs = std::max(worstUs, o.virtualUs);
            if (o.result == sweep::Result::OkFirst) ++okFirst;
            if (o.result == sweep::Result::ErrorThenOk) ++errorThenOk;
            if (!o.faultMet) {
                ++broken;
                std::printf("  NOT MET %s\n", sweep::Describe(p).c_str());
            } else if (o.result == sweep::Result::Broken) {
                ++broken;
                std::printf("  BROKEN %s: %s\n", sweep::Describe(p).c_str(), o.broken.c_str());
            }
            std::fflush(stdout);
        }
        PrintFigures(sweep::KindName(kind), points.size(), okFirst, errorThenOk, broken, worstUs,
                     wallStart);
        allHeld = allHeld && broken == 0;
    }
    return allHeld ? 0 : 1;
}
