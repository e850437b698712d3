// The fault sweep's subset for every test run: every call of the operations an
// update makes fewer than a hundred times, and an even sample of the rest (the
// page, block and JTAG writes, the monitor's polls). scripts/sweep runs every
// call.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/FaultSweep.h"

namespace {

constexpr size_t kEveryCallBelow = 100;
constexpr size_t kSamplePerOperation = 24;

const sweep::Recording& Recorded() {
    static const sweep::Recording recording = sweep::Record();
    return recording;
}

std::vector<sweep::Point> Subset(sweep::Kind kind) {
    // With the file's own boot loader: every call up to the firmware stage.
    static const sweep::Recording same = sweep::Record(sweep::Bootloader::Same);
    std::vector<sweep::Point> all = sweep::Points(same, kind);
    const std::vector<sweep::Point> older = sweep::Points(Recorded(), kind);
    all.insert(all.end(), older.begin(), older.end());
    std::map<std::pair<sweep::Bootloader, sim::Op>, std::vector<sweep::Point>> byOp;
    for (const sweep::Point& p : all) byOp[{p.bootloader, p.op}].push_back(p);
    std::vector<sweep::Point> subset;
    for (const auto& [which, points] : byOp) {
        if (points.size() < kEveryCallBelow) {
            subset.insert(subset.end(), points.begin(), points.end());
            continue;
        }
        // Evenly spread, the first and the last call included.
        for (size_t k = 0; k < kSamplePerOperation; ++k)
            subset.push_back(points[k * (points.size() - 1) / (kSamplePerOperation - 1)]);
    }
    return subset;
}

class FaultSweep : public ::testing::TestWithParam<sweep::Kind> {};

TEST_P(FaultSweep, EveryRunEndsAndOkMeansTheDeviceIsUpToDate) {
    ASSERT_GT(Recorded().calls.size(), 1000u) << "the good update was not recorded";
    const std::vector<sweep::Point> points = Subset(GetParam());
    ASSERT_FALSE(points.empty());
    for (const sweep::Point& p : points) {
        const sweep::Outcome o = sweep::Run(p);
        // A fault that its run never reached would prove nothing.
        EXPECT_TRUE(o.faultMet) << sweep::Describe(p);
        EXPECT_NE(o.result, sweep::Result::Broken) << sweep::Describe(p) << ": " << o.broken;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweep, ::testing::ValuesIn(sweep::kKinds),
                         [](const auto& kind) {
                             std::string name = sweep::KindName(kind.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
