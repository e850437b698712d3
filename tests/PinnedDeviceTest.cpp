// The device an update began with is the device it updates: another one that
// answers in its place (swapped while the first rebooted) stops the update
// before anything of it is read or written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/Text.h"
#include "tests/FaultSweep.h"
#include "tests/Harness.h"

using sim::Op;
using testing_support::Harness;

namespace {

std::map<std::string, std::string> FilesIn(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files[entry.path().filename().string()] = text.str();
    }
    return files;
}

bool Changes(Op op) {
    return op == Op::ReadSystemParameter || op == Op::EraseSector || op == Op::ProgramPage ||
           op == Op::WritePageBlock || op == Op::SaveModuleParameters ||
           op == Op::SaveUserParameters || op == Op::WriteModuleParameter || op == Op::JtagWrite ||
           op == Op::JtagWriteEncrypted;
}

// Swapped in the reboot after the firmware stage, or in the one after the
// interpolator stage (the first device's parameters are then programmed and
// its kept mark written).
TEST(PinnedDevice, AnotherDeviceAfterARestartStopsTheUpdateAndIsNotTouched) {
    for (update::Step swapAt :
         {update::kStepWaitFirmwareForParameters, update::kStepWaitFirmwareForFpga}) {
        Harness h(sweep::SweepConfig());
        const uint32_t first = h.device.config().serialNumber, second = 0x5E0C0;
        std::array<int32_t, 64> secondParameters{};
        for (size_t i = 0; i < secondParameters.size(); ++i)
            secondParameters[i] = 7000 + static_cast<int32_t>(i);
        h.Init();
        h.Tick();
        h.dlg.OnUpdateButton();
        ASSERT_TRUE(h.TickUntil([&] {
            return h.engine.state.updateStep == swapAt && !h.engine.DeviceAnswers();
        })) << swapAt;
        const std::map<std::string, std::string> kept = FilesIn(h.folder.path());
        const size_t callsBefore = h.device.Trace().size();
        h.device.SwapDevice(second, secondParameters);
        ASSERT_TRUE(h.TickUntil([&] { return !h.engine.UpdateRuns(); })) << swapAt;

        const std::vector<std::wstring> log = h.LogTexts();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[log.size() - 3],
                  platform::FormatText(L"another device answers: serial %X; the update of %X "
                                       L"stopped",
                                       second, first))
            << swapAt;
        EXPECT_EQ(h.window.log().lines()[log.size() - 3].colour, ui::LogColour::Red);
        EXPECT_EQ(log.back(), L"QDX-Update ERROR");
        const std::vector<sim::Call> trace = h.device.Trace();
        for (size_t i = callsBefore; i < trace.size(); ++i)
            EXPECT_FALSE(Changes(trace[i].op))
                << swapAt << ": " << sim::OpName(trace[i].op) << " on the other device";
        EXPECT_EQ(h.device.SystemParameters(), secondParameters);
        EXPECT_EQ(h.device.ParametersAtNextStart(), secondParameters);
        EXPECT_EQ(FilesIn(h.folder.path()), kept) << swapAt << ": the kept files changed";
        EXPECT_EQ(h.engine.PinnedSerial(), first);

        // The operator puts the first device back: a new Update on the one
        // that answers now finishes.
        h.device.SwapDevice(first, secondParameters);
        ASSERT_TRUE(h.TickUntil([&] { return h.engine.SerialNumber() == first; }));
        ASSERT_TRUE(h.Update(sweep::kTickLimit));
        EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK") << swapAt;
    }
}

// A device that started in its boot loader cannot tell its serial number: it
// is pinned when its firmware first tells it, and a good update never stops.
TEST(PinnedDevice, ADeviceThatStartedInItsBootLoaderIsPinnedByItsFirmware) {
    sim::Config config = sweep::SweepConfig();
    config.startInBootloader = true;
    Harness h(config);
    h.Init();
    h.Tick();
    EXPECT_EQ(h.engine.SerialNumber(), -1);
    ASSERT_TRUE(h.Update(sweep::kTickLimit));
    EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK");
    EXPECT_EQ(h.engine.PinnedSerial(), h.device.config().serialNumber);
}

// The device last seen in its firmware is taken away and another one that
// waits in its boot loader is plugged in: the serial number the tool last
// read is the first one's, and this update must not take it for its own.
TEST(PinnedDevice, ADeviceInItsBootLoaderIsNotTakenForTheOneSeenBefore) {
    Harness h(sweep::SweepConfig());
    h.Init();
    h.Tick();
    ASSERT_EQ(h.engine.SerialNumber(), 0x1A2B);
    h.device.SwapDevice(0x5E0C0, h.device.SystemParameters(), true);
    ASSERT_TRUE(h.TickUntil([&] { return h.engine.Link() == update::kLinkBootloader; }));
    EXPECT_EQ(h.engine.SerialNumber(), 0x1A2B) << "the last number read stays";
    ASSERT_TRUE(h.Update(sweep::kTickLimit));
    EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK");
    EXPECT_EQ(h.engine.PinnedSerial(), 0x5E0C0);
}

}  // namespace
