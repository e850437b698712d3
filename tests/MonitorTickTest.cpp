// The 50 ms tick, start-up, the buttons, the Info report and the close request.
#include <gtest/gtest.h>

#include <utility>

#include "tests/CompleteUpdateLog.h"
#include "tests/Harness.h"
#include "update/UpdateSequence.h"

using sim::Op;
using testing_support::Harness;
using ui::CloseAction;
using update::WorkerStatus;

namespace ui {
// Google Test finds this overload through the enum's namespace and uses it to print a CloseAction
// in a failed assertion. The enumerator's integer value indexes the names, so the array must list
// them in the enumerators' order.
void PrintTo(CloseAction action, std::ostream* out) {
    static const char* const kNames[] = {"End", "AfterStage", "AskQuitNow"};
    *out << kNames[static_cast<int>(action)];
}
}  // namespace ui

namespace {

using expected::kBlack, expected::kGreen, expected::kRed;

// Writes the raw status into the atomic the tick reads. A test can then present Note, Succeeded,
// Failed or an unknown value at a chosen tick without starting a worker thread.
void SetStatus(update::Engine& engine, WorkerStatus status) {
    engine.state.workerStatus.store(static_cast<int32_t>(status));
}

// A failed open shows the same text whether the library returned 0 or -3, so no code reaches the
// field. A step and restart state left over from a run cut short must be reset by OnInitDialog.
TEST(StartUp, ShowsTheLinkAndLabelsWithTheActionButtonsDisabled) {
    struct Case {
        std::optional<int32_t> openLinkResult;
        const wchar_t* linkText;
    } cases[] = {{std::nullopt, L"USB Interface: Ready"},
                 {0, L"USB Interface: ERROR"},
                 {-3, L"USB Interface: ERROR"}};
    for (const Case& c : cases) {
        sim::Config config;
        // Only the failing cases add a fault: OpenLink returns the case's result.
        if (c.openLinkResult) config.faults.push_back(sim::Fails(Op::OpenLink, *c.openLinkResult));
        Harness h(config);
        // Stale state as if the tool had stopped mid-restart; start-up must clear it back to idle
        // and none.
        h.engine.state.updateStep = update::kStepRestartAfterBootloader;
        h.engine.state.restartState = update::kRestartInBootloader;
        h.Init();
        EXPECT_EQ(h.window.field(ui::linkStatusField), c.linkText);
        EXPECT_EQ(h.window.field(ui::firmwareVersionField), L"Firmw. Version:");
        EXPECT_EQ(h.window.field(ui::serialNumberField), L"Serial Number:");
        EXPECT_EQ(h.window.enableEvents(), (std::vector<std::string>{"-1011", "-1022", "-1023"}));
        EXPECT_TRUE(h.window.enabled(ui::exitButton));
        EXPECT_EQ(h.engine.state.updateStep, update::kStepIdle);
        EXPECT_EQ(h.engine.state.restartState, update::kRestartNone);
        EXPECT_EQ(h.engine.ReadWorkerStatus(), WorkerStatus::Idle);
    }
}

TEST(StartUp, StartsTheTimerAfterTheResetAndBeforeTheLinkIsOpened) {
    Harness h;
    h.engine.state.updateStep = update::kStepRestartAfterBootloader;
    h.engine.state.restartState = update::kRestartInBootloader;
    int timerStarts = 0;
    // OnInitDialog runs this callback when it starts the timer. At that point the reset must
    // already be done and no device call made. After it returns, the only call is OpenLink.
    h.dlg.OnInitDialog([&] {
        ++timerStarts;
        EXPECT_EQ(h.engine.state.updateStep, update::kStepIdle);
        EXPECT_EQ(h.engine.state.restartState, update::kRestartNone);
        EXPECT_TRUE(h.device.Trace().empty()) << "no device call before the timer runs";
        EXPECT_EQ(h.window.field(ui::linkStatusField), L"");
    });
    EXPECT_EQ(timerStarts, 1);
    const std::vector<sim::Call> trace = h.device.Trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].op, Op::OpenLink);
    EXPECT_EQ(h.window.field(ui::linkStatusField), L"USB Interface: Ready");
}

// One case per start mode. In the boot loader the version is the loader's, the serial stays empty
// and Info stays disabled, while Update is enabled in both modes.
TEST(Tick, FirstTickShowsWhatTheDeviceRuns) {
    struct Case {
        bool bootloader;
        const wchar_t* version;
        const wchar_t* serial;
        update::LinkState linkState;
        bool infoEnabled;
    } cases[] = {
        {false, L"Firmw. Version: 2.4.0.0", L"Serial Number: 1A2B", update::kLinkFirmware, true},
        {true, L"Firmw. Version: 0.6.0.2", L"Serial Number:", update::kLinkBootloader, false},
    };
    for (const Case& c : cases) {
        sim::Config config;
        config.startInBootloader = c.bootloader;
        Harness h(config);
        h.Init();
        h.Tick();
        EXPECT_EQ(h.window.field(ui::firmwareVersionField), c.version);
        EXPECT_EQ(h.window.field(ui::serialNumberField), c.serial);
        EXPECT_EQ(h.engine.state.linkState, c.linkState);
        EXPECT_EQ(h.window.enabled(ui::infoButton), c.infoEnabled);
        EXPECT_TRUE(h.window.enabled(ui::updateButton));
        EXPECT_FALSE(h.window.enabled(ui::restartButton));
    }
}

TEST(Tick, AnUnpluggedDeviceIsReportedAsTheLinkAllows) {
    // The library still opens: the fields keep what the last good poll showed.
    {
        sim::Config config;
        // From(2) lets the open at Init succeed; every later OpenLink returns 1, which the tool
        // still takes as an open library.
        config.faults.push_back(sim::Fails(Op::OpenLink, 1).From(2).Always());
        Harness h(config);
        h.Init();
        h.Tick();
        h.device.SetPlugged(false);
        // Events are forgotten so that only enable changes caused by the unplugged ticks are
        // checked; there must be none.
        h.window.ForgetEvents();
        for (int i = 0; i < 3; ++i) {
            h.Tick();
            EXPECT_EQ(h.engine.state.linkState, update::kLinkAway);
        }
        EXPECT_EQ(h.window.field(ui::linkStatusField), L"USB Interface: Ready");
        EXPECT_EQ(h.window.field(ui::firmwareVersionField), L"Firmw. Version: 2.4.0.0");
        EXPECT_TRUE(h.window.enableEvents().empty());
    }
    // The library cannot open: every tick closes it and shows the error.
    {
        Harness h;
        h.Init();
        h.Tick();
        h.device.SetPlugged(false);
        h.device.ClearTrace();
        for (int i = 0; i < 3; ++i) h.Tick();
        const auto trace = h.device.Trace();
        // Each unplugged tick makes three calls, a failed ReadVersion, a reopen and a close, so
        // three ticks give 9.
        ASSERT_EQ(trace.size(), 9u);
        for (size_t i = 0; i < trace.size(); i += 3) {
            EXPECT_EQ(trace[i].op, Op::ReadVersion);
            EXPECT_EQ(trace[i + 1].op, Op::OpenLink);
            EXPECT_EQ(trace[i + 2].op, Op::CloseLink);
        }
        EXPECT_EQ(h.window.field(ui::linkStatusField), L"USB Interface: ERROR -1");
        EXPECT_EQ(h.window.field(ui::firmwareVersionField), L"Firmw. Version:");
        // The version field is cleared, but the serial number keeps the last value read.
        EXPECT_EQ(h.window.field(ui::serialNumberField), L"Serial Number: 1A2B");
        EXPECT_FALSE(h.window.enabled(ui::infoButton));
        EXPECT_FALSE(h.window.enabled(ui::updateButton));
        // Plugged in again: the next tick opens the link, the one after reads it.
        h.device.SetPlugged(true);
        h.Tick();
        h.Tick();
        EXPECT_EQ(h.window.field(ui::linkStatusField), L"USB Interface: Ready");
        EXPECT_TRUE(h.window.enabled(ui::updateButton));
    }
}

// A waiting step with a pending delay stands for an update in progress. The tick's poll must send
// no enable event while it runs.
TEST(Tick, PollNeverEnablesButtonsDuringAnUpdate) {
    Harness h;
    h.Init();
    h.engine.state.updateStep = update::kStepWaitBootloader;
    h.engine.state.delayTicks = 5;
    h.window.ForgetEvents();
    h.Tick();
    EXPECT_TRUE(h.window.enableEvents().empty());
}

TEST(Tick, RestartStateFollowsTheDeviceThroughARestart) {
    sim::Config config;
    // A 200 ms reboot spans four 50 ms ticks of virtual time.
    config.rebootUs = 200'000;
    Harness h(config);
    h.Init();
    h.Tick();
    h.engine.state.restartState = update::kRestartSent;
    // The boot loader is entered directly on the device, and restartState is set by hand as if the
    // tool had sent the request.
    ASSERT_EQ(h.device.EnterBootloader(0), 1);
    std::vector<update::RestartState> states;
    for (int i = 0; i < 8; ++i) {
        h.Tick();
        states.push_back(h.engine.state.restartState);
    }
    // Away for four ticks (the link cannot open), opened on the 4th, boot loader on the 5th.
    using update::kRestartInBootloader, update::kRestartLinkOpened, update::kRestartSent;
    EXPECT_EQ(states, (std::vector<update::RestartState>{kRestartSent, kRestartSent, kRestartSent,
                                                         kRestartLinkOpened, kRestartInBootloader,
                                                         kRestartInBootloader, kRestartInBootloader,
                                                         kRestartInBootloader}));
    EXPECT_EQ(h.engine.state.linkState, update::kLinkBootloader);
}

// First case: a Note. The tick logs the message and hands the status back to Running. Across both
// ticks the progress field is repainted exactly once.
TEST(Tick, PresentsTheWorkersNotesAndResultsInOrder) {
    Harness h;
    h.Init();
    h.Tick();
    h.device.ClearTrace();
    h.engine.workerProgress.Set(L"42%");
    h.engine.workerMessage.Set(L"Data Transfer OK");
    SetStatus(h.engine, WorkerStatus::Note);
    h.dlg.OnTimer();
    EXPECT_EQ(h.engine.ReadWorkerStatus(), WorkerStatus::Running);
    h.dlg.OnTimer();
    EXPECT_EQ(h.window.field(ui::progressField), L"42%");
    EXPECT_EQ(h.window.refreshes(ui::progressField), 1);

    h.engine.workerMessage.Set(L"left by the worker");
    h.engine.workerProgress.Set(L"100%");
    // On Succeeded the tick replaces the worker's message with "Programming OK", logs only that
    // line and returns the status to Idle.
    SetStatus(h.engine, WorkerStatus::Succeeded);
    h.dlg.OnTimer();
    EXPECT_EQ(h.engine.ReadWorkerStatus(), WorkerStatus::Idle);
    EXPECT_EQ(h.engine.workerMessage.Get(), L"Programming OK");
    EXPECT_EQ(h.window.field(ui::progressField), L"100%");

    // A failure: the waiting step sees Failed in the same tick, the next tick polls.
    h.engine.state.updateStep = update::kStepWaitFirmwareStage;
    h.engine.workerMessage.Set(L"Erase ERROR 7");
    h.engine.workerProgress.Set(L"");
    SetStatus(h.engine, WorkerStatus::Failed);
    h.dlg.OnTimer();
    EXPECT_EQ(h.engine.state.retryCount, 1);
    EXPECT_EQ(h.engine.state.updateStep, update::kStepWaitBootloaderForFirmware);
    EXPECT_EQ(h.engine.ReadWorkerStatus(), WorkerStatus::Idle);
    EXPECT_TRUE(h.device.Trace().empty()) << "no poll while a worker's status is shown";
    h.dlg.OnTimer();
    EXPECT_EQ(h.device.Trace().front().op, Op::ReadVersion);

    // The Succeeded message "left by the worker" never reaches the log. The failure adds two red
    // lines: the reason, then "Programming ERROR".
    const auto& log = h.window.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].text, L"Data Transfer OK");
    EXPECT_EQ(log[0].colour, kBlack);
    EXPECT_EQ(log[1].text, L"Programming OK");
    EXPECT_EQ(log[1].colour, kGreen);
    EXPECT_EQ(log[2].text, L"Erase ERROR 7");
    EXPECT_EQ(log[2].colour, kRed);
    EXPECT_EQ(log[3].text, L"Programming ERROR");
    EXPECT_EQ(log[3].colour, kRed);
}

TEST(Tick, CountsTheSettleDelayDownOncePerTick) {
    Harness h;
    h.Init();
    h.engine.state.updateStep = update::kStepSettleBeforeEnd;  // waits for the delay
    // With 20 the delay runs out on the 20th tick, which also moves to kStepEndOk. A further tick
    // must leave it at 0, not below.
    h.engine.state.delayTicks = 20;
    for (int i = 1; i <= 19; ++i) {
        h.Tick();
        ASSERT_EQ(h.engine.state.delayTicks, 20 - i);
        ASSERT_EQ(h.engine.state.updateStep, update::kStepSettleBeforeEnd);
    }
    h.Tick();
    EXPECT_EQ(h.engine.state.delayTicks, 0);
    EXPECT_EQ(h.engine.state.updateStep, update::kStepEndOk) << "the wait ended in the 20th tick";
    h.Tick();
    EXPECT_EQ(h.engine.state.delayTicks, 0);
}

// An unknown status value such as 9 makes the tick skip only the poll. Nothing is logged, the
// delay still counts down from 3 to 2, and the stored value is left untouched.
TEST(Tick, AStatusOutsideTheKnownValuesOnlySkipsThePoll) {
    Harness h;
    h.Init();
    h.device.ClearTrace();
    h.engine.state.workerStatus.store(9);
    h.engine.state.delayTicks = 3;
    h.dlg.OnTimer();
    EXPECT_TRUE(h.device.Trace().empty());
    EXPECT_EQ(h.window.log().size(), 0u);
    EXPECT_EQ(h.engine.state.delayTicks, 2);
    EXPECT_EQ(h.engine.state.workerStatus.load(), 9);
}

// Whether the device takes the restart or refuses it, the progress field is cleared and
// restartState stays none. Only a restart the device took adds the "Restart" line.
TEST(Buttons, RestartLogsOnlyWhenTheDeviceTookIt) {
    for (bool refused : {false, true}) {
        sim::Config config;
        // RestartDevice returning 0 stands for a refusal.
        if (refused) config.faults.push_back(sim::Fails(Op::RestartDevice, 0));
        Harness h(config);
        h.Init();
        h.window.SetFieldText(ui::progressField, L"100%   FFFFFF");
        h.dlg.OnRestartButton();
        EXPECT_EQ(h.window.log().size(), refused ? 0u : 1u);
        if (!refused) {
            EXPECT_EQ(h.window.log()[0].text, L"Restart");
        }
        EXPECT_EQ(h.window.field(ui::progressField), L"");
        EXPECT_EQ(h.engine.state.restartState, update::kRestartNone);
    }
}

// The serial 0x1A is printed as five hex digits, "0001A". The FPGA version 0x00120034 is split
// into halves, "0012  0034". For ICMQ, 0x12 gives "0012" and 0x80000000 is printed whole, but
// 0x80000001 and 0xFFFFFFFF both give "0000".
TEST(InfoReport, FormatsTheDevicesValuesInColumns) {
    struct Case {
        uint32_t icmq;
        bool oldFirmware;
        std::wstring line4;
    } cases[] = {
        {0x12, false, L"Mod-Par-Version:         107       ICMQ-Version:    0012"},
        {0x80000000u, false, L"Mod-Par-Version:         107       ICMQ-Version:    80000000"},
        {0x80000001u, false, L"Mod-Par-Version:         107       ICMQ-Version:    0000"},
        {0xFFFFFFFFu, true, L"Mod-Par-Version:          42       ICMQ-Version:    0000"},
    };
    for (const Case& c : cases) {
        sim::Config config;
        config.serialNumber = 0x1A;
        config.fpgaVersion = 0x00120034;
        config.icmqVersion = c.icmq;
        config.oldFirmware = c.oldFirmware;
        Harness h(config);
        h.Init();
        h.device.ClearTrace();
        h.dlg.OnInfoButton();
        const auto& log = h.window.log();
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log[0].text, L"");
        EXPECT_EQ(log[1].text,
                  L"Serial Number:        0001A       HW-Version:          5      Date: 2611");
        EXPECT_EQ(log[2].text, L"FW-Version:           2.4.0.0       FPGA-Version:     0012  0034");
        EXPECT_EQ(log[3].text, c.line4);
        EXPECT_EQ(log[4].text, L"");
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(log[i].colour, kBlack);
        std::vector<Op> ops;
        for (const sim::Call& call : h.device.Trace()) ops.push_back(call.op);
        std::vector<Op> expected = {Op::ReadSerialNumber,    Op::ReadSystemParameter,
                                    Op::ReadSystemParameter, Op::ReadVersion,
                                    Op::ReadFpgaVersion,     Op::ReadModuleParameter};
        // With old firmware the report reads one more module parameter and shows 42 instead of
        // 107.
        if (c.oldFirmware) expected.push_back(Op::ReadModuleParameter);
        expected.push_back(Op::ReadModuleRegister);
        EXPECT_EQ(ops, expected);
    }
}

// With no worker the window closes at once. While a worker runs, a tick with Running leaves the
// close pending. The tick that takes the result logs it, sets closeDue, runs no further step and
// makes no device call.
TEST(Close, WaitsForARunningWorkerAndClosesAtOnceOtherwise) {
    Harness h;
    h.Init();
    EXPECT_EQ(h.dlg.RequestClose(), CloseAction::End) << "no worker: at once";
    SetStatus(h.engine, WorkerStatus::Running);
    h.engine.state.updateStep = update::kStepWaitFirmwareStage;
    EXPECT_EQ(h.dlg.RequestClose(), CloseAction::AfterStage);
    h.dlg.OnTimer();
    EXPECT_FALSE(h.dlg.closeDue());
    h.engine.workerMessage.Set(L"Flasher ERROR");
    SetStatus(h.engine, WorkerStatus::Failed);
    h.device.ClearTrace();
    h.dlg.OnTimer();
    EXPECT_TRUE(h.dlg.closeDue());
    EXPECT_EQ(h.window.log().size(), 2u) << "the result is shown before the end";
    EXPECT_EQ(h.engine.state.updateStep, update::kStepWaitFirmwareStage) << "no further step runs";
    EXPECT_TRUE(h.device.Trace().empty());
}

// The status when a request comes, and whether one came before: the answer,
// and what the following tick shows before the window may end.
TEST(Close, AnswersEachRequestByWhatTheWorkerIsDoing) {
    // A repeat request while the worker still runs asks whether to quit now. A result that is
    // already in but not yet shown answers AfterStage, even on a repeat.
    struct Case {
        WorkerStatus status;
        bool askedBefore;
        CloseAction action;
        std::vector<std::wstring> shownBeforeTheEnd;  // empty: the end is not waited for
    } cases[] = {
        {WorkerStatus::Idle, false, CloseAction::End, {}},
        {WorkerStatus::Running, false, CloseAction::AfterStage, {L"Programming OK"}},
        {WorkerStatus::Note, false, CloseAction::AfterStage, {L"a note", L"Programming OK"}},
        {WorkerStatus::Running, true, CloseAction::AskQuitNow, {L"Programming OK"}},
        {WorkerStatus::Note, true, CloseAction::AskQuitNow, {L"a note", L"Programming OK"}},
        // The worker has ended but no tick has shown its result yet.
        {WorkerStatus::Succeeded, false, CloseAction::AfterStage, {L"Programming OK"}},
        {WorkerStatus::Succeeded, true, CloseAction::AfterStage, {L"Programming OK"}},
        {WorkerStatus::Failed, false, CloseAction::AfterStage, {L"a reason", L"Programming ERROR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << static_cast<int>(c.status)
                                        << ", asked before " << c.askedBefore);
        Harness h;
        h.Init();
        h.engine.state.updateStep = update::kStepWaitFirmwareStage;
        // A first request made with Running turns the case's request into a repeat.
        if (c.askedBefore) {
            SetStatus(h.engine, WorkerStatus::Running);
            ASSERT_EQ(h.dlg.RequestClose(), CloseAction::AfterStage);
        }
        h.engine.workerMessage.Set(c.status == WorkerStatus::Note ? L"a note" : L"a reason");
        SetStatus(h.engine, c.status);
        EXPECT_EQ(h.dlg.RequestClose(), c.action);
        if (c.action == CloseAction::End) continue;
        EXPECT_FALSE(h.dlg.closeDue());
        h.device.ClearTrace();
        h.dlg.OnTimer();
        // A Note tick shows the note but keeps the close pending, because the worker still runs.
        // Only a following result tick makes it due.
        if (c.status == WorkerStatus::Note) {
            EXPECT_FALSE(h.dlg.closeDue()) << "the worker still runs after its note";
            SetStatus(h.engine, WorkerStatus::Succeeded);
            h.dlg.OnTimer();
        } else if (c.status == WorkerStatus::Running) {
            SetStatus(h.engine, WorkerStatus::Succeeded);
            h.dlg.OnTimer();
        }
        EXPECT_TRUE(h.dlg.closeDue());
        EXPECT_EQ(h.LogTexts(), c.shownBeforeTheEnd);
        EXPECT_EQ(h.engine.state.updateStep, update::kStepWaitFirmwareStage)
            << "no further step runs";
        EXPECT_TRUE(h.device.Trace().empty()) << "no device call once the end is asked for";
        // Once the end is due, any further request ends at once.
        EXPECT_EQ(h.dlg.RequestClose(), CloseAction::End) << "a request once the end is due";
    }
}

// A window on which the worker's result arrives while the tick repaints the
// progress field: between the tick's first and second read of the status.
class ResultDuringRepaint : public ui::HeadlessWindow {
public:
    // Hooks the progress repaint to publish a result between the tick's two reads of the status,
    // as a worker thread could.
    explicit ResultDuringRepaint(update::Engine& engine) : engine_(engine) {}
    void RefreshControl(int controlId) override {
        HeadlessWindow::RefreshControl(controlId);
        if (controlId == ui::progressField && result != WorkerStatus::Idle) {
            engine_.workerMessage.Set(L"Verify ERROR");
            engine_.workerProgress.Set(L"100%");
            // The exchange resets result to Idle, so the hook publishes once. The test reads that
            // reset as proof that the result came during the tick.
            SetStatus(engine_, std::exchange(result, WorkerStatus::Idle));
        }
    }
    WorkerStatus result = WorkerStatus::Idle;

private:
    update::Engine& engine_;
};

// The tick must read the status again after the repaint. Otherwise the window would end with the
// result unshown and the progress field not at 100%.
TEST(Close, AResultArrivingDuringTheTickIsShownBeforeTheEnd) {
    struct Case {
        WorkerStatus result;
        std::vector<std::wstring> lines;
        std::vector<ui::LogColour> colours;
    } cases[] = {
        {WorkerStatus::Succeeded, {L"Programming OK"}, {kGreen}},
        {WorkerStatus::Failed, {L"Verify ERROR", L"Programming ERROR"}, {kRed, kRed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        Harness h;
        ResultDuringRepaint window(h.engine);
        ui::CFlasherDlg dlg(h.engine, window);
        dlg.OnInitDialog();
        h.engine.state.updateStep = update::kStepWaitFirmwareStage;
        SetStatus(h.engine, WorkerStatus::Running);
        ASSERT_EQ(dlg.RequestClose(), CloseAction::AfterStage);
        window.result = c.result;
        h.device.ClearTrace();
        dlg.OnTimer();
        ASSERT_EQ(window.result, WorkerStatus::Idle) << "the result came during the tick";
        EXPECT_TRUE(dlg.closeDue());
        std::vector<std::wstring> lines;
        std::vector<ui::LogColour> colours;
        for (const ui::LogLine& line : window.log().lines()) {
            lines.push_back(line.text);
            colours.push_back(line.colour);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(colours, c.colours);
        EXPECT_EQ(window.field(ui::progressField), L"100%");
        EXPECT_EQ(h.engine.state.updateStep, update::kStepWaitFirmwareStage);
        EXPECT_TRUE(h.device.Trace().empty());
    }
}

// The log is capped at 10000 lines. Appending the 10001st line drops the oldest, "0", so index 0
// holds "1" and the newest line keeps its colour.
TEST(Log, KeepsTheNewestTenThousandLines) {
    ui::LogModel log;
    for (int i = 0; i < 10000; ++i) log.Append(std::to_wstring(i), ui::LogColour::Black);
    log.Append(L"newest", ui::LogColour::Blue);
    ASSERT_EQ(log.size(), 10000u);
    EXPECT_EQ(log[0].text, L"1");
    EXPECT_EQ(log[9999].text, L"newest");
    EXPECT_EQ(log[9999].colour, ui::LogColour::Blue);
    log.Clear();
    EXPECT_EQ(log.size(), 0u);
}

}  // namespace
