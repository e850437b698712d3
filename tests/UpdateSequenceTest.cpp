// Whole updates against the simulated device, on virtual time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "device/DeviceFacts.h"
#include "platform/Text.h"
#include "simulator/Samples.h"
#include "tests/CompleteUpdateLog.h"
#include "tests/Harness.h"
#include "update/Areas.h"
#include "update/UpdateSequence.h"

using device::kBootloaderSector, device::kFirmwareSector, device::kInterpolatorSector;
using sim::Op;
using testing_support::Harness;
using ui::LogColour;
using update::kRetryLimit;
namespace fs = std::filesystem;

namespace {

struct Line {
    std::wstring text;
    ui::LogColour colour;
};
using expected::kBlack, expected::kBlue, expected::kGreen, expected::kRed;

std::vector<Line> Log(const Harness& h) {
    std::vector<Line> lines;
    for (const ui::LogLine& l : h.window.log().lines()) lines.push_back({l.text, l.colour});
    return lines;
}

const std::wstring kWaitingLine =
    L"Waiting for the device: no answer for 30 s. Check the USB cable and that the device has "
    L"power.";

void ExpectLog(const Harness& h, const std::vector<Line>& expected) {
    const std::vector<Line> actual = Log(h);
    ASSERT_EQ(actual.size(), expected.size()) << [&] {
        std::string all;
        for (const Line& l : actual) all += platform::ToUtf8(l.text) + "\n";
        return all;
    }();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].text, expected[i].text) << "line " << i + 1;
        EXPECT_EQ(actual[i].colour, expected[i].colour) << "line " << i + 1;
    }
}

std::vector<Line> CompleteLog(bool bootloaderProgrammed) {
    std::vector<Line> lines;
    for (const expected::LogEntry& line : expected::kCompleteUpdate)
        lines.push_back({line.text, line.colour});
    if (!bootloaderProgrammed) {
        lines.erase(lines.begin() + 1, lines.begin() + 3);
        lines.insert(lines.begin() + 1, Line{L"Bootloader Version OK 0602", kBlue});
    }
    return lines;
}

std::vector<uint8_t> Contents(samples::Kind kind) {
    const std::vector<uint8_t> file = samples::FileBytes(kind);
    return std::vector<uint8_t>(file.begin() + 16, file.end());
}

size_t Count(const std::vector<sim::Call>& trace, Op op, int64_t firstArg = -1) {
    size_t n = 0;
    for (const sim::Call& c : trace)
        if (c.op == op && (firstArg < 0 || (!c.args.empty() && c.args[0] == firstArg))) ++n;
    return n;
}

size_t CountLines(const Harness& h, const std::wstring& text) {
    size_t n = 0;
    for (const ui::LogLine& l : h.window.log().lines()) n += l.text == text;
    return n;
}

TEST(Update, CompleteUpdateProgramsEveryAreaAndKeepsTheDevicesParameters) {
    sim::Config config;
    config.bootloaderVersion = {0, 6, 0, 1};
    Harness h(config);
    h.Init();
    h.Tick();
    const auto parametersBefore = h.device.SystemParameters();
    h.window.ForgetEvents();
    ASSERT_TRUE(h.Update());

    ExpectLog(h, CompleteLog(true));
    EXPECT_EQ(h.device.Flash(kBootloaderSector), Contents(samples::Kind::Bootloader));
    EXPECT_EQ(h.device.Flash(kFirmwareSector), Contents(samples::Kind::Firmware));
    EXPECT_EQ(h.device.Flash(kInterpolatorSector), Contents(samples::Kind::Interpolator));
    EXPECT_EQ(h.device.SystemParameters(), parametersBefore);
    EXPECT_EQ(h.device.fpgaVersion(), 0x00100010u) << "the FPGA took the new configuration";
    EXPECT_EQ(h.device.bootloaderVersion(), (std::array<uint8_t, 4>{0, 6, 0, 2}));
    EXPECT_EQ(h.device.firmwareVersion(), (std::array<uint8_t, 4>{2, 5, 0, 0}));
    const auto module = h.device.ModuleParameters();
    for (int p = device::kFirstClearedModuleParameter; p <= device::kLastClearedModuleParameter;
         ++p)
        EXPECT_EQ(module.at(p), 0) << p;
    EXPECT_EQ(h.device.moduleSaves(), 1);
    EXPECT_EQ(h.device.userSaves(), 1);
    EXPECT_EQ(h.window.field(ui::currentFileField), L" ");
    EXPECT_EQ(h.window.field(ui::progressField), L"");
    // The update disables all four, then EndOk enables them in this order.
    const std::vector<std::string> events = h.window.enableEvents();
    ASSERT_GE(events.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
              (std::vector<std::string>{"-1023", "-1022", "-1011", "-1"}));
    EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
              (std::vector<std::string>{"+1023", "+1022", "+1011", "+1"}));
    for (int id : {ui::updateButton, ui::infoButton, ui::restartButton, ui::exitButton})
        EXPECT_TRUE(h.window.enabled(id)) << id;
}

TEST(Update, EqualBootLoaderVersionsSkipTheBootLoader) {
    Harness h;
    h.Init();
    ASSERT_TRUE(h.Update());
    ExpectLog(h, CompleteLog(false));
    EXPECT_EQ(Count(h.device.Trace(), Op::EraseSector, kBootloaderSector), 0u)
        << "boot loader never erased";
}

TEST(Update, AMissingFileEndsTheUpdateBeforeAnyDeviceCall) {
    for (int missing = 0; missing < 4; ++missing) {
        Harness h;
        const std::string name = samples::Info(static_cast<samples::Kind>(missing)).fileName;
        std::filesystem::remove(h.folder.path() / name);
        // A later file held open elsewhere would also be missing; it must not be tried.
        h.Init();
        h.Tick();
        h.device.ClearTrace();
        h.window.ForgetEvents();
        ASSERT_TRUE(h.Update());
        ExpectLog(h, {{L"File not found: " + platform::Widen(name.c_str()), kRed}});
        EXPECT_EQ(Count(h.device.Trace(), Op::EnterBootloader), 0u);
        EXPECT_EQ(h.window.field(ui::progressField), L"");
        EXPECT_TRUE(h.window.enabled(ui::updateButton));
        EXPECT_TRUE(h.window.enabled(ui::infoButton));
        EXPECT_TRUE(h.window.enabled(ui::exitButton));
        EXPECT_FALSE(h.window.enabled(ui::restartButton)) << name;
    }
}

TEST(Update, TheFileCheckStopsAtTheFirstMissingFile) {
    Harness h;
    std::filesystem::remove(h.folder.path() / "QDX140-FW2500.Bic");
    std::filesystem::remove(h.folder.path() / "QDX140-IP0005.Bic");
    h.Init();
    ASSERT_TRUE(h.Update());
    ExpectLog(h, {{L"File not found: QDX140-FW2500.Bic", kRed}});
}

// A part of the update that follows a restart counts its failures afresh: a
// stage that needed all its attempts leaves none of them to what follows.
TEST(Update, ThePartAfterARestartHasAllItsAttempts) {
    const struct {
        const char* what;
        sim::Fault exhausting;  // ten failures of a stage before its last attempt
        sim::Fault after;       // one failure in the part after its restart
    } cases[] = {
        {"the parameter reads after the firmware",
         sim::Refuses(Op::EraseSector, sim::kEraseFaultStatus).Times(kRetryLimit),
         sim::Fails(Op::ReadSystemParameter, sim::kLinkError)},
        // Erases 1 and 2 are the firmware's and the parameters'.
        {"the FPGA stage after the interpolator",
         sim::Refuses(Op::EraseSector, sim::kEraseFaultStatus).From(3).Times(kRetryLimit),
         sim::Fails(Op::JtagStatus, sim::kLinkError)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Config config;
        config.faults = {c.exhausting, c.after};
        Harness h(config);
        h.Init();
        ASSERT_TRUE(h.Update());
        EXPECT_EQ(CountLines(h, L"Erase ERROR 7"), static_cast<size_t>(kRetryLimit));
        EXPECT_EQ(h.device.faultsFired(), kRetryLimit + 1) << "both faults met";
        EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK");
    }
}

TEST(Update, AStageIsTriedElevenTimesAtMost) {
    struct Case {
        int64_t failures;
        const wchar_t* lastLine;
        int32_t retryCount;
    } cases[] = {{kRetryLimit, L"QDX-Update OK", 0},
                 {kRetryLimit + 1, L"QDX-Update ERROR", kRetryLimit + 1}};
    for (const Case& c : cases) {
        sim::Config config;
        // Equal versions: the first erase is the firmware's.
        config.faults.push_back(
            sim::Refuses(Op::EraseSector, sim::kEraseFaultStatus).Times(c.failures));
        Harness h(config);
        h.Init();
        ASSERT_TRUE(h.Update());
        const std::vector<std::wstring> log = h.LogTexts();
        EXPECT_EQ(log.back(), c.lastLine);
        EXPECT_EQ(CountLines(h, L"Erase ERROR 7"),
                  static_cast<size_t>(std::min<int64_t>(c.failures, kRetryLimit + 1)));
        EXPECT_EQ(CountLines(h, L"Programming ERROR"), CountLines(h, L"Erase ERROR 7"));
        EXPECT_EQ(h.engine.state.retryCount, c.retryCount);
        EXPECT_EQ(h.device.Flash(kFirmwareSector) == Contents(samples::Kind::Firmware),
                  c.failures <= kRetryLimit);
        if (c.failures > kRetryLimit) {
            EXPECT_EQ(Log(h).back().colour, kRed);
            EXPECT_FALSE(h.window.enabled(ui::restartButton));
            EXPECT_EQ(h.window.field(ui::currentFileField),
                      L"Encrypted Firmware: QDX140-FW2500.Bic");
        }
    }
}

// The end of an update leaves Info as the tick leaves it at start-up for the
// mode the device is in: enabled for a device that runs its firmware, disabled
// for one left in its boot loader (which has no serial number or versions to
// report), and so it stays while the device remains there.
TEST(Update, TheEndLeavesInfoAsTheDevicesModeAllows) {
    const struct {
        int64_t firmwareFailures;
        const wchar_t* lastLine;
        update::LinkState mode;
        bool info;
    } cases[] = {{0, L"QDX-Update OK", update::kLinkFirmware, true},
                 {kRetryLimit + 1, L"QDX-Update ERROR", update::kLinkBootloader, false}};
    for (const auto& c : cases) {
        sim::Config config;
        config.faults.push_back(
            sim::Refuses(Op::EraseSector, sim::kEraseFaultStatus).Times(c.firmwareFailures));
        Harness h(config);
        h.Init();
        ASSERT_TRUE(h.Update());
        EXPECT_EQ(h.LogTexts().back(), c.lastLine);
        EXPECT_EQ(h.engine.state.linkState, c.mode);
        EXPECT_EQ(h.window.enabled(ui::infoButton), c.info) << c.firmwareFailures;
        EXPECT_TRUE(h.window.enabled(ui::updateButton)) << c.firmwareFailures;
        for (int i = 0; i < 40; ++i) h.Tick();
        EXPECT_EQ(h.window.enabled(ui::infoButton), c.info) << "two seconds later";
    }
}

TEST(Update, ARetryWaitsOneSecondBeforeTheStageStartsAgain) {
    sim::Config config;
    config.faults.push_back(sim::Refuses(Op::EraseSector, sim::kEraseFaultStatus));
    Harness h(config);
    h.Init();
    h.dlg.OnUpdateButton();
    ASSERT_TRUE(h.TickUntil(
        [&] { return h.engine.state.updateStep == update::kStepWaitBootloaderForFirmware; }));
    ASSERT_TRUE(h.TickUntil([&] { return h.engine.state.retryCount == 1; }));
    EXPECT_EQ(h.engine.state.delayTicks, 20);  // one second
    const int failedAt = h.ticks;
    ASSERT_TRUE(
        h.TickUntil([&] { return h.engine.state.updateStep == update::kStepWaitFirmwareStage; }));
    EXPECT_GE(h.ticks - failedAt, 20);
}

// After the boot loader was programmed, RestartAfterBootloader restarts the device. Where it
// comes back decides WaitRestartAfterBootloader's way.
TEST(Update, StepEightFollowsTheDeviceBackFromItsRestart) {
    struct Case {
        const char* what;
        std::vector<sim::Fault> faults;
        size_t enterBootloaderCalls;  // EnterBootloader and EnterBootloaderForParameters, and
                                      // EnterBootloaderForFirmware when it is passed
    } cases[] = {
        {"back in its firmware: EnterBootloaderForFirmware sends it to the boot loader", {}, 3},
        {"back in its boot loader without the link dropping: straight to WaitBootloaderForFirmware",
         {sim::Fails(Op::RestartDevice, 1)},
         2},
        {"restart refused: still in the boot loader, straight to WaitBootloaderForFirmware",
         {sim::Fails(Op::RestartDevice, 0)},
         2},
    };
    for (const Case& c : cases) {
        sim::Config config;
        config.bootloaderVersion = {0, 6, 0, 1};
        config.faults = c.faults;
        Harness h(config);
        h.Init();
        ASSERT_TRUE(h.Update()) << c.what;
        EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK") << c.what;
        EXPECT_EQ(Count(h.device.Trace(), Op::EnterBootloader), c.enterBootloaderCalls) << c.what;
    }
}

TEST(Update, ABootLoaderThatComesBackAfterTheLinkDroppedGoesStraightToTheFirmware) {
    sim::Config config;
    config.bootloaderVersion = {0, 6, 0, 1};
    // The new boot loader comes up without firmware: the firmware area was erased
    // by a failed earlier update, so a restart ends in the boot loader.
    Harness h(config);
    h.Init();
    h.dlg.OnUpdateButton();
    ASSERT_TRUE(h.TickUntil(
        [&] { return h.engine.state.updateStep == update::kStepRestartAfterBootloader; }));
    uint8_t status = 0;
    ASSERT_EQ(h.device.EraseSector(0, kFirmwareSector, &status), 1);
    ASSERT_TRUE(h.TickUntil([&] { return h.engine.state.updateStep == update::kStepIdle; }));
    EXPECT_EQ(h.engine.state.restartState, update::kRestartInBootloader);
    EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK");
    EXPECT_EQ(Count(h.device.Trace(), Op::EnterBootloader), 2u)
        << "EnterBootloader and EnterBootloaderForParameters only";
}

TEST(Update, ASecondUpdateInTheSameRunStartsItsCountsAnew) {
    sim::Config config;
    config.bootloaderVersion = {0, 6, 0, 1};
    config.faults.push_back(sim::Refuses(Op::EraseSector, sim::kEraseFaultStatus).Times(3));
    Harness h(config);
    h.Init();
    ASSERT_TRUE(h.Update());
    EXPECT_EQ(h.engine.state.retryCount, 0);
    // RestartAfterBootloader's restart was followed to 2; the boot loader answering after
    // EnterBootloaderForFirmware made it 3.
    EXPECT_EQ(h.engine.state.restartState, update::kRestartInBootloader);
    ASSERT_TRUE(h.Update());
    ExpectLog(h, CompleteLog(false));
    EXPECT_EQ(h.engine.state.restartState, update::kRestartInBootloader)
        << "carried over, never reset";
}

TEST(Update, StepsOutsideThePlanReturnToRestAndDoNothing) {
    for (int32_t step : {0, -5, int32_t{update::kStepCount}, update::kStepCount + 1, 1000}) {
        Harness h;
        h.Init();
        h.Tick();
        h.device.ClearTrace();
        h.engine.state.updateStep = static_cast<update::Step>(step);
        h.engine.RunStep(h.window);
        EXPECT_EQ(h.engine.state.updateStep, update::kStepIdle) << step;
        EXPECT_TRUE(h.device.Trace().empty()) << step;
        EXPECT_EQ(h.window.log().size(), 0u) << step;
    }
}

TEST(Update, ParametersAreProgrammedBackOnlyWhenAllSixtyFourWereRead) {
    struct Case {
        int64_t failingReads;  // of parameter reads, from the first
        const wchar_t* lastLine;
    } cases[] = {{1, L"QDX-Update OK"}, {sim::kAlways, L"QDX-Update ERROR"}};
    for (const Case& c : cases) {
        sim::Config config;
        config.faults.push_back(sim::Fails(Op::ReadSystemParameter, 0).Times(c.failingReads));
        Harness h(config);
        h.device.SetSystemParameter(7, -123456);
        const auto parameters = h.device.SystemParameters();
        h.Init();
        ASSERT_TRUE(h.Update());
        EXPECT_EQ(h.LogTexts().back(), c.lastLine);
        EXPECT_GE(CountLines(h, L"Read System Parameter ERROR"), 1u);
        EXPECT_EQ(h.device.SystemParameters(), parameters) << "the device's own values stay";
        const bool completed = c.failingReads > 0;
        EXPECT_EQ(CountLines(h, L"Read System Parameter OK"), completed ? 1u : 0u);
        EXPECT_EQ(Count(h.device.Trace(), Op::EraseSector, device::kSystemParameterSector),
                  completed ? 1u : 0u)
            << "the parameter area is erased only after a complete read";
        if (!completed) {
            EXPECT_EQ(CountLines(h, L"Read System Parameter ERROR"),
                      static_cast<size_t>(kRetryLimit + 1));
        }
    }
}

TEST(Update, ARefusedSaveOnlyLeavesOutItsLine) {
    sim::Config config;
    config.faults.push_back(sim::Fails(Op::SaveModuleParameters, 0));
    Harness h(config);
    h.Init();
    ASSERT_TRUE(h.Update());
    EXPECT_EQ(CountLines(h, L"Save OK"), 1u);
    EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK");
}

// ---- requests the device does not follow -----------------------------------------------------

const std::wstring kEnterBootloaderError = L"Enter Bootloader ERROR: the device runs its firmware";
const std::wstring kRestartError = L"Restart Device ERROR: the device runs its Bootloader";

std::vector<Line> EndsWith(const std::wstring& failure) {
    return {{failure, kRed}, {L"", kBlack}, {L"QDX-Update ERROR", kRed}};
}

void ExpectLogEnd(const Harness& h, const std::vector<Line>& expected, const std::string& what) {
    const std::vector<Line> log = Log(h);
    ASSERT_GE(log.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Line& actual = log[log.size() - expected.size() + i];
        EXPECT_EQ(actual.text, expected[i].text) << what;
        EXPECT_EQ(actual.colour, expected[i].colour) << what;
    }
}

// Every request of an update with the boot loader programmed, refused (the
// call returns 0) or lost (accepted, but the device stays where it is), once
// or for ever. The device either follows a repeated request or the update ends
// naming the request; it never waits for ever in the wrong mode.
TEST(Update, ARequestTheDeviceDoesNotFollowIsSentAgainAndEndsTheUpdateWhenNeverFollowed) {
    struct Case {
        const char* step;
        Op op;
        int64_t call;            // which call of the operation (1-based)
        size_t callsWhenOnce;    // of the operation in an update that completes
        const wchar_t* failure;  // for ever: the line that ends the update (nullptr: completes)
        size_t callsWhenForEver;
    } cases[] = {
        // In a complete update: EnterBootloader 3 times, RestartDevice 4 times.
        {"EnterBootloader", Op::EnterBootloader, 1, 4, kEnterBootloaderError.c_str(), 3},
        {"EnterBootloaderForFirmware", Op::EnterBootloader, 2, 4, kEnterBootloaderError.c_str(), 4},
        {"EnterBootloaderForParameters", Op::EnterBootloader, 3, 4, kEnterBootloaderError.c_str(),
         5},
        // Back in its boot loader, where WaitRestartAfterBootloader goes on as well; for ever,
        // RestartAfterFirmware's fails too.
        {"RestartAfterBootloader", Op::RestartDevice, 1, 4, kRestartError.c_str(), 4},
        {"RestartAfterFirmware", Op::RestartDevice, 2, 5, kRestartError.c_str(), 4},
        {"RestartAfterInterpolator", Op::RestartDevice, 3, 5, kRestartError.c_str(), 5},
        // The FPGA is loaded in the firmware, where WaitFirmwareForSaving waits for the device.
        {"RestartAfterFpga", Op::RestartDevice, 4, 4, nullptr, 4},
    };
    for (const Case& c : cases) {
        for (int32_t result : {0, 1}) {
            for (int64_t times : {int64_t{1}, sim::kAlways}) {
                const std::string what = std::string(c.step) +
                                         (result == 0 ? " refused" : " lost") +
                                         (times == 1 ? " once" : " for ever");
                sim::Config config;
                config.bootloaderVersion = {0, 6, 0, 1};
                // The fault replaces the call: refused, or accepted without effect.
                config.faults.push_back(sim::Fails(c.op, result).From(c.call).Times(times));
                Harness h(config);
                h.Init();
                ASSERT_TRUE(h.Update()) << what << ": the update never ended";
                if (times == 1 || c.failure == nullptr) {
                    ExpectLog(h, CompleteLog(true));
                    EXPECT_EQ(h.device.CountCalls(c.op),
                              times == 1 ? c.callsWhenOnce : c.callsWhenForEver)
                        << what;
                } else {
                    ExpectLogEnd(h, EndsWith(c.failure), what);
                    EXPECT_EQ(CountLines(h, c.failure), 1u) << what;
                    EXPECT_EQ(h.device.CountCalls(c.op), c.callsWhenForEver)
                        << what << ": sent 3 times";
                    EXPECT_FALSE(h.window.enabled(ui::restartButton)) << what;
                    EXPECT_TRUE(h.window.enabled(ui::updateButton)) << what;
                }
            }
        }
    }
}

// A refused request is sent again after five seconds of the device answering in
// its old mode, not sooner; a lost one after the settle second and those five.
TEST(Update, ARequestIsSentAgainOnlyAfterFiveSecondsInTheWrongMode) {
    for (int32_t result : {0, 1}) {
        sim::Config config;
        config.faults.push_back(sim::Fails(Op::EnterBootloader, result));
        Harness h(config);
        h.Init();
        h.dlg.OnUpdateButton();
        ASSERT_TRUE(h.TickUntil([&] { return h.device.CountCalls(Op::EnterBootloader) == 1; }));
        const int sentAt = h.ticks;
        ASSERT_TRUE(h.TickUntil([&] { return h.device.CountCalls(Op::EnterBootloader) == 2; }));
        // The tick in which the settle delay runs out is the first in the wrong mode.
        const int settle = result == 0 ? 0 : update::kSettleTicks - 1;
        EXPECT_EQ(h.ticks - sentAt, settle + update::kWrongModeTicks) << "result " << result;
        EXPECT_EQ(h.window.log().size(), 1u) << "nothing logged while it waits";
        ASSERT_TRUE(h.TickUntil([&] { return h.engine.state.updateStep == update::kStepIdle; }));
        ExpectLog(h, CompleteLog(false));
    }
}

// A device that is away is waited for without limit: here it needs a minute
// after each restart, and the link cannot even be opened meanwhile. Thirty
// seconds into each wait the log says what the tool waits for and what to
// check; when the device answers, it says so with the time it was away.
TEST(Update, ADeviceThatTakesAMinuteToComeBackIsWaitedFor) {
    sim::Config config;
    config.bootloaderVersion = {0, 6, 0, 1};
    config.rebootUs = 60'000'000;
    Harness h(config);
    h.Init();
    h.dlg.OnUpdateButton();
    ASSERT_TRUE(h.TickUntil(
        [&] { return h.window.field(ui::linkStatusField) == L"USB Interface: ERROR -1"; }));
    ASSERT_TRUE(h.TickUntil([&] { return h.engine.state.updateStep == update::kStepIdle; }, 40000));
    // Each wait adds its two lines, in Black, one right after the other.
    std::vector<Line> log = Log(h);
    size_t pairs = 0;
    for (size_t i = 0; i < log.size();) {
        if (log[i].text != kWaitingLine) {
            ++i;
            continue;
        }
        ASSERT_LT(i + 1, log.size());
        const std::wstring& back = log[i + 1].text;
        EXPECT_TRUE(back == L"The device answers again after 60 s." ||
                    back == L"The device answers again after 61 s.")
            << platform::ToUtf8(back);
        EXPECT_EQ(log[i].colour, kBlack);
        EXPECT_EQ(log[i + 1].colour, kBlack);
        log.erase(log.begin() + static_cast<long>(i), log.begin() + static_cast<long>(i) + 2);
        ++pairs;
    }
    EXPECT_EQ(pairs, 7u) << "one pair for each of the seven restarts";
    // Without them, the log of any complete update.
    const std::vector<Line> complete = CompleteLog(true);
    ASSERT_EQ(log.size(), complete.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].text, complete[i].text) << "line " << i + 1;
        EXPECT_EQ(log[i].colour, complete[i].colour) << "line " << i + 1;
    }
    EXPECT_EQ(h.device.CountCalls(Op::EnterBootloader), 3u) << "never sent again";
    EXPECT_EQ(h.device.CountCalls(Op::RestartDevice), 4u) << "never sent again";
    EXPECT_GT(h.ticks, 7 * 1200) << "seven restarts of a minute each";
}

// The two lines come only after thirty seconds away: a device that restarts
// in 29 s never causes them, one that needs 31 s does at each restart.
TEST(Update, OnlyADeviceAwayForMoreThanThirtySecondsIsSaidToBeAway) {
    const struct {
        int64_t rebootMs;
        size_t pairs;
    } cases[] = {{29'000, 0}, {31'000, 7}};
    for (const auto& c : cases) {
        sim::Config config;
        config.bootloaderVersion = {0, 6, 0, 1};
        config.rebootUs = c.rebootMs * 1000;
        Harness h(config);
        h.Init();
        ASSERT_TRUE(h.Update(20000)) << c.rebootMs;
        const std::vector<std::wstring> log = h.LogTexts();
        EXPECT_EQ(std::count(log.begin(), log.end(), kWaitingLine), static_cast<long>(c.pairs))
            << c.rebootMs;
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::wstring& line) {
                                    return line.rfind(L"The device answers again after ", 0) == 0;
                                }),
                  static_cast<long>(c.pairs))
            << c.rebootMs;
        EXPECT_EQ(log.back(), L"QDX-Update OK") << c.rebootMs;
    }
}

// Unplugged for three seconds at one moment of an update's first nine seconds
// (it takes about ten): the update never stays waiting. A request the device missed is sent
// again, a stage it broke off is retried, so each one completes.
TEST(Update, UnpluggedForThreeSecondsAtAnyMomentTheUpdateCompletes) {
    size_t closesWhenPlugged = 0;  // the tick closes the link while the device is away
    for (int64_t atMs = -1; atMs <= 9'000; atMs += atMs < 0 ? 1 : 200) {
        sim::Config config;
        config.bootloaderVersion = {0, 6, 0, 1};
        config.unplugAtUs = atMs < 0 ? -1 : atMs * 1000;
        config.unplugForUs = 3'000'000;
        Harness h(config);
        h.Init();
        EXPECT_TRUE(h.Update()) << "unplugged at " << atMs << " ms: still at step "
                                << h.engine.state.updateStep;
        if (atMs < 0) {
            closesWhenPlugged = h.device.CountCalls(Op::CloseLink);
        } else {
            // Three seconds away are some 60 ticks that find no device.
            EXPECT_GE(h.device.CountCalls(Op::CloseLink), closesWhenPlugged + 50) << atMs;
        }
        EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK") << "unplugged at " << atMs << " ms";
        EXPECT_EQ(h.device.firmwareVersion(), (std::array<uint8_t, 4>{2, 5, 0, 0})) << atMs;
    }
}

// ---- the boot loader's version -------------------------------------------------------------

// A failed version read at each call around CompareBootloaderVersion's: the device's boot loader
// is as new as the file's, so it is never erased, and the log is that of an
// update with equal versions.
TEST(Update, AFailedVersionReadNeverHasAnEqualBootLoaderErased) {
    int64_t stepFourRead = 0;
    {
        Harness probe;
        probe.Init();
        probe.dlg.OnUpdateButton();
        ASSERT_TRUE(probe.TickUntil([&] {
            return probe.engine.state.updateStep == update::kStepCompareBootloaderVersion;
        }));
        // The next tick polls first, then CompareBootloaderVersion reads.
        stepFourRead = static_cast<int64_t>(probe.device.CountCalls(Op::ReadVersion)) + 2;
    }
    struct Case {
        int64_t first, times;
    } cases[] = {{stepFourRead - 2, 1}, {stepFourRead - 1, 1}, {stepFourRead, 1},
                 {stepFourRead + 1, 1}, {stepFourRead + 2, 1}, {stepFourRead, 2},
                 {stepFourRead, 5},     {stepFourRead - 1, 4}};
    // Failed: a negative result, the outputs not written. (0 or more is a
    // read: the outputs then hold the version.)
    for (const Case& c : cases)
        for (int32_t result : {-1, INT32_MIN}) {
            sim::Config config;
            config.faults.push_back(
                sim::Fails(Op::ReadVersion, result).From(c.first).Times(c.times));
            Harness h(config);
            h.Init();
            ASSERT_TRUE(h.Update()) << c.first << " x" << c.times;
            const std::vector<sim::Call> trace = h.device.Trace();
            EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [result](const sim::Call& call) {
                return call.op == Op::ReadVersion && call.result == result;
            })) << "the read failed";
            // Each failed read of CompareBootloaderVersion says so in Red and is retried; the rest
            // of the log is a complete update's.
            const std::wstring readError = L"Bootloader Version ERROR: the device did not answer";
            std::vector<Line> lines = Log(h);
            const size_t before = lines.size();
            lines.erase(std::remove_if(
                            lines.begin(), lines.end(),
                            [&](const Line& l) { return l.text == readError && l.colour == kRed; }),
                        lines.end());
            // The compare reads only in a tick whose poll found the boot
            // loader: after a failed poll it waits for the device again.
            const bool pollFailed =
                c.first <= stepFourRead - 1 && stepFourRead - 1 < c.first + c.times;
            const bool stepFourFailed =
                !pollFailed && c.first <= stepFourRead && stepFourRead < c.first + c.times;
            EXPECT_EQ(before - lines.size() > 0, stepFourFailed) << c.first << " x" << c.times;
            const std::vector<Line> complete = CompleteLog(false);
            ASSERT_EQ(lines.size(), complete.size());
            for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, complete[i].text);
            EXPECT_EQ(Count(trace, Op::EraseSector, kBootloaderSector), 0u)
                << c.first << " x" << c.times;
            EXPECT_EQ(h.device.bootloaderVersion(), (std::array<uint8_t, 4>{0, 6, 0, 2}));
        }
}

// ---- files that their stage would refuse -----------------------------------------------------

std::vector<uint8_t> WithStart(std::vector<uint8_t> file, uint32_t start) {
    for (int i = 0; i < 4; ++i) file[8 + i] = static_cast<uint8_t>(start >> (24 - 8 * i));
    return file;
}
std::vector<uint8_t> Resized(std::vector<uint8_t> file, size_t size) {
    file.resize(size, 0x5A);
    return file;
}

bool PollOnly(const sim::Call& call) {
    return call.op == Op::ReadVersion || call.op == Op::ReadSerialNumber ||
           call.op == Op::OpenLink || call.op == Op::CloseLink;
}

// A file its stage would refuse ends the update in its first step, with the
// text its stage would have logged, before the device is asked anything but
// the tick's poll; the versions are equal, so a bad boot-loader file would
// otherwise not even be read.
TEST(Update, AFileItsStageWouldRefuseEndsTheUpdateBeforeTheDeviceIsTouched) {
    using samples::Kind;
    const auto bl = samples::FileBytes(Kind::Bootloader);
    const auto fw = samples::FileBytes(Kind::Firmware);
    const auto ip = samples::FileBytes(Kind::Interpolator);
    const auto ga = samples::FileBytes(Kind::Fpga);
    struct Case {
        Kind kind;
        std::vector<uint8_t> bytes;
        std::wstring caption, reason;
    } cases[] = {
        {Kind::Bootloader, WithStart(bl, 0x00FFC000u), L"Encrypted Bootloader: QDX140-BL0602.Bic",
         L"Address ERROR: 0x00FFC000"},
        {Kind::Bootloader, Resized(bl, bl.size() + 256), L"Encrypted Bootloader: QDX140-BL0602.Bic",
         L"Flashsize ERROR: EBIN = 16kB, Flash = 16kB"},
        {Kind::Firmware, Resized(fw, fw.size() - 1024), L"Encrypted Firmware: QDX140-FW2500.Bic",
         L"Flashsize ERROR: EBIN = 95kB, Flash = 96kB"},
        {Kind::Interpolator, WithStart(ip, 0x00106000u),
         L"Encrypted Interpolator Configuration: QDX140-IP0005.Bic", L"Address ERROR: 0x00106000"},
        {Kind::Interpolator, Resized(ip, ip.size() + 2048),
         L"Encrypted Interpolator Configuration: QDX140-IP0005.Bic",
         L"Flashsize ERROR: EBIN = 4kB, Flash = 2kB"},
        {Kind::Fpga, Resized(ga, 16), L"Encrypted FPGA Program QDX: QDX140-GA0010.Bic",
         L"No FPGA data in Input file: QDX140-GA0010.Bic"},
        // The FPGA file's header names its area as a flash file's does.
        {Kind::Fpga, fw, L"Encrypted FPGA Program QDX: QDX140-GA0010.Bic",
         L"Address ERROR: 0xFFFE0000"},
        {Kind::Fpga, std::vector<uint8_t>(1000, 0x5A),
         L"Encrypted FPGA Program QDX: QDX140-GA0010.Bic", L"Address ERROR: 0x5A5A5A5A"},
        {Kind::Fpga, WithStart(ga, 0x00106800u), L"Encrypted FPGA Program QDX: QDX140-GA0010.Bic",
         L"Address ERROR: 0x00106800"},
    };
    for (const Case& c : cases) {
        const std::string what = platform::ToUtf8(c.reason);
        Harness h;
        ASSERT_TRUE(samples::WriteFile((h.folder.path() / samples::Info(c.kind).fileName).string(),
                                       c.bytes));
        h.Init();
        h.Tick();
        h.device.ClearTrace();
        ASSERT_TRUE(h.Update()) << what;
        ExpectLog(h, {{c.reason, kRed}, {L"", kBlack}, {L"QDX-Update ERROR", kRed}});
        const std::vector<sim::Call> trace = h.device.Trace();
        EXPECT_TRUE(std::all_of(trace.begin(), trace.end(), PollOnly)) << what;
        EXPECT_EQ(h.window.field(ui::currentFileField), c.caption) << what;
        EXPECT_EQ(h.window.field(ui::progressField), L"") << what;
        EXPECT_TRUE(h.window.enabled(ui::updateButton)) << what;
        EXPECT_TRUE(h.window.enabled(ui::infoButton)) << what;
        EXPECT_TRUE(h.window.enabled(ui::exitButton)) << what;
        EXPECT_FALSE(h.window.enabled(ui::restartButton)) << what;
    }
}

// An FPGA file with a proper header but more configuration data than any
// FPGA of the device takes is refused in the first step, before its stage
// would stream it for the better part of an hour.
TEST(Update, AnFpgaFileWithMoreDataThanAConfigurationHoldsEndsTheUpdateInItsFirstStep) {
    for (const uint64_t size :
         {update::kHeaderSize + update::kFpgaDataLimit + 1, uint64_t{1} << 30}) {
        Harness h;
        const fs::path path = h.folder.path() / samples::Info(samples::Kind::Fpga).fileName;
        fs::resize_file(path, size);  // sparse beyond the sample's bytes
        h.Init();
        h.Tick();
        h.device.ClearTrace();
        ASSERT_TRUE(h.Update()) << size;
        ExpectLog(h, {{L"Input file too large: QDX140-GA0010.Bic", kRed},
                      {L"", kBlack},
                      {L"QDX-Update ERROR", kRed}});
        const std::vector<sim::Call> trace = h.device.Trace();
        EXPECT_TRUE(std::all_of(trace.begin(), trace.end(), PollOnly)) << size;
        EXPECT_EQ(h.window.field(ui::currentFileField),
                  L"Encrypted FPGA Program QDX: QDX140-GA0010.Bic");
    }
}

// ---- update files that cannot be opened --------------------------------------------------------

// An update file that is there but is no file the update can read is named
// with what it is; one that is not there (a link that leads nowhere included)
// is not found. Either way the update ends before the device is asked anything,
// as for a missing file: nothing was tried, so no "QDX-Update ERROR".
TEST(Update, AnUpdateFileThatCannotBeOpenedIsNamedWithWhatItIs) {
    using samples::Kind;
    struct Case {
        const char* what;
        Kind kind;  // the file replaced
        std::function<void(const fs::path&)> make;
        std::wstring line;
    };
    const Case cases[] = {
        {"a folder", Kind::Bootloader, [](const fs::path& p) { fs::create_directory(p); },
         L"File ERROR: QDX140-BL0602.Bic is a folder"},
        {"a FIFO (opening it must not wait for a writer)", Kind::Fpga,
         [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         L"File ERROR: QDX140-GA0010.Bic is not a regular file"},
        {"a link to a device", Kind::Firmware,
         [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
         L"File ERROR: QDX140-FW2500.Bic is not a regular file"},
        {"a link to a link to a folder", Kind::Interpolator,
         [](const fs::path& p) {
             fs::create_directory("folder");
             fs::create_symlink("folder", "link");
             fs::create_symlink("link", p);
         },
         L"File ERROR: QDX140-IP0005.Bic is a folder"},
        {"a link loop", Kind::Firmware,
         [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         L"File ERROR: QDX140-FW2500.Bic cannot be read: Too many levels of symbolic links"},
        {"a link that leads nowhere", Kind::Fpga,
         [](const fs::path& p) { fs::create_symlink("nowhere.Bic", p); },
         L"File not found: QDX140-GA0010.Bic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        const fs::path path = h.folder.path() / samples::Info(c.kind).fileName;
        fs::remove(path);
        c.make(path);
        h.Init();
        h.Tick();
        h.device.ClearTrace();
        h.window.ForgetEvents();
        ASSERT_TRUE(h.Update());
        ExpectLog(h, {{c.line, kRed}});
        const std::vector<sim::Call> trace = h.device.Trace();
        EXPECT_TRUE(std::all_of(trace.begin(), trace.end(), PollOnly));
        EXPECT_EQ(h.window.field(ui::progressField), L"");
        EXPECT_TRUE(h.window.enabled(ui::updateButton));
        EXPECT_TRUE(h.window.enabled(ui::infoButton));
        EXPECT_TRUE(h.window.enabled(ui::exitButton));
        EXPECT_FALSE(h.window.enabled(ui::restartButton));
    }
}

// No limit on the path's length on Linux: update files in a folder whose path
// is far longer than 260 characters update the device.
TEST(Update, UpdateFilesInAFolderDeeperThan260CharactersAreUsed) {
    Harness h(sim::Config{}, false);
    fs::path deep = h.folder.path();
    while (deep.string().size() <= 300) deep /= std::string(50, 'd');
    fs::create_directories(deep);
    fs::current_path(deep);
    ASSERT_GT((deep / samples::Info(samples::Kind::Firmware).fileName).string().size(), 300u);
    ASSERT_TRUE(samples::WriteAll(deep.string()));
    h.Init();
    ASSERT_TRUE(h.Update());
    ExpectLog(h, CompleteLog(false));
    EXPECT_EQ(h.device.Flash(kFirmwareSector), Contents(samples::Kind::Firmware));
}

}  // namespace
