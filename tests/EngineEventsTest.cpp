// What the engine tells its listeners: where an update starts and ends and
// what it leaves, each stage with its attempt and result, and every change
// of the device's mode, in the order they happen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/Harness.h"
#include "update/Engine.h"

namespace {

using testing_support::Harness;
using update::DeviceLeft;
using update::StageName;

const char* Name(StageName stage) {
    switch (stage) {
        case StageName::Bootloader: return "boot loader";
        case StageName::Firmware: return "firmware";
        case StageName::SystemParameters: return "parameters";
        case StageName::Interpolator: return "interpolator";
        case StageName::Fpga: return "fpga";
    }
    return "?";
}

const char* Name(DeviceLeft left) {
    switch (left) {
        case DeviceLeft::PartlyProgrammed: return "partly programmed";
        case DeviceLeft::Unchanged: return "unchanged";
        case DeviceLeft::SavedUnconfirmed: return "saved, unconfirmed";
        case DeviceLeft::UpdatedAndSaved: return "updated and saved";
        case DeviceLeft::InBootloader: return "in its boot loader";
        case DeviceLeft::Away: return "away";
        case DeviceLeft::FirmwareUnfinished: return "firmware, unfinished";
    }
    return "?";
}

// The update's own events, and apart from them the link's.
struct Heard : update::UpdateEvents {
    std::vector<std::string> update, link;
    void Started() override { update.push_back("started"); }
    void Ended(bool ok, DeviceLeft left) override {
        update.push_back(std::string("ended ") + (ok ? "OK, " : "ERROR, ") + Name(left));
    }
    void StageStarted(StageName stage, int32_t attempt, int32_t attempts) override {
        update.push_back(std::string(Name(stage)) + " " + std::to_string(attempt) + "/" +
                         std::to_string(attempts));
    }
    void StageEnded(StageName stage, bool ok) override {
        update.push_back(std::string(Name(stage)) + (ok ? " OK" : " ERROR"));
    }
    void LinkChanged(update::LinkState mode, int64_t serial) override {
        link.push_back(mode == update::kLinkAway         ? "away"
                       : mode == update::kLinkBootloader ? "boot loader"
                                                         : "firmware " + std::to_string(serial));
    }
};

Heard HearUpdate(sim::Config config, const std::function<void(Harness&)>& prepare = {}) {
    Harness h(config);
    if (prepare) prepare(h);
    h.Init();
    h.Tick();  // the device is seen, with its serial number
    Heard heard;
    h.engine.AddEvents(&heard);
    EXPECT_TRUE(h.Update());
    h.engine.RemoveEvents(&heard);
    return heard;
}

TEST(EngineEvents, ACompleteUpdateTellsEachStageAndItsEnd) {
    sim::Config config;
    config.bootloaderVersion = {0, 6, 0, 1};
    const Heard heard = HearUpdate(config);
    EXPECT_EQ(heard.update,
              (std::vector<std::string>{"started", "boot loader 1/11", "boot loader OK",
                                        "firmware 1/11", "firmware OK", "parameters 1/11",
                                        "parameters OK", "interpolator 1/11", "interpolator OK",
                                        "fpga 1/11", "fpga OK", "ended OK, updated and saved"}));
    // Each mode change once: into the boot loader for the first three
    // stages, through the restarts, back in the firmware for the FPGA and
    // the saves (0x1A2B = 6699).
    ASSERT_FALSE(heard.link.empty());
    EXPECT_EQ(heard.link.front(), "away") << "the request into the boot loader drops the link";
    EXPECT_EQ(heard.link.back(), "firmware 6699");
    for (size_t i = 1; i < heard.link.size(); ++i)
        EXPECT_NE(heard.link[i], heard.link[i - 1]) << "told only when it changes, #" << i;
}

TEST(EngineEvents, ARetriedStageTellsEveryAttemptAndTheEndWhatItLeaves) {
    sim::Config config;
    config.faults.push_back(
        sim::Refuses(sim::Op::EraseSector, sim::kEraseFaultStatus).Times(update::kRetryLimit + 1));
    const Heard heard = HearUpdate(config);
    std::vector<std::string> expected{"started"};
    for (int attempt = 1; attempt <= update::kRetryLimit + 1; ++attempt) {
        expected.push_back("firmware " + std::to_string(attempt) + "/11");
        expected.push_back("firmware ERROR");
    }
    expected.push_back("ended ERROR, in its boot loader");
    EXPECT_EQ(heard.update, expected);
}

TEST(EngineEvents, ABadFileEndsBeforeAnyStageAndLeavesTheDeviceUnchanged) {
    const Heard heard =
        HearUpdate(sim::Config{}, [](Harness&) { std::filesystem::remove("QDX140-FW2500.Bic"); });
    EXPECT_EQ(heard.update, (std::vector<std::string>{"started", "ended ERROR, unchanged"}));
    EXPECT_TRUE(heard.link.empty()) << "the device was never asked anything";
}

}  // namespace

namespace {

// What each poll finds is the engine's at once, and each change is told once:
// a device in its firmware, another one in its place without a break, the
// link gone, a device back in its boot loader, then in its firmware.
TEST(EngineEvents, EachPollsFindingIsTheLinkAtOnceAndToldOnce) {
    update::Engine engine(sim::StaticLibrary());
    Heard heard;
    engine.AddEvents(&heard);
    const struct Step {
        const char* finding;
        uint32_t serial;
        update::LinkState link;
    } steps[] = {
        {"firmware", 0x1A2B, update::kLinkFirmware}, {"firmware", 0x1A2B, update::kLinkFirmware},
        {"firmware", 0x2C3D, update::kLinkFirmware}, {"away", 0, update::kLinkAway},
        {"boot loader", 0, update::kLinkBootloader}, {"firmware", 0x3E4F, update::kLinkFirmware},
    };
    for (const Step& s : steps) {
        const std::string finding = s.finding;
        if (finding == "firmware") engine.PollFoundFirmware(s.serial);
        if (finding == "away") engine.PollFoundAway(false);
        if (finding == "boot loader") engine.PollFoundBootloader();
        EXPECT_EQ(engine.Link(), s.link) << finding << " " << s.serial;
    }
    engine.RemoveEvents(&heard);
    EXPECT_EQ(heard.link,
              (std::vector<std::string>{"firmware " + std::to_string(0x1A2B),
                                        "firmware " + std::to_string(0x2C3D), "away", "boot loader",
                                        "firmware " + std::to_string(0x3E4F)}));
}

}  // namespace
