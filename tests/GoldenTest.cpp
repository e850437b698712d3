// Whole runs held against their dumps in tests/golden: the window operations
// (the log with its colours among them), every device call with its answer,
// the record, and for the console program its output and exit code. Any
// change of what a working run shows, records or asks of the device shows
// here, line by line; a deliberate one is taken over by running the test with
// QDX_GOLDEN_WRITE=1 and reading the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "platform/Sha256.h"
#include "record/UpdateRecorder.h"
#include "tests/Harness.h"
#include "tests/support/RecordingWindow.h"
#include "ui/console/ConsoleRun.h"
#include "update/UpdateState.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Harness;
using testing_support::RecordingWindow;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Every device call with its arguments and result. A run of eight or more
// calls of one operation (the pages and blocks of a stage) keeps its first and
// last call and the SHA-256 of all of them, so the dump stays readable.
std::string Trace(sim::Device& device) {
    std::vector<std::pair<std::string, std::string>> calls;  // operation, whole line
    for (const sim::Call& call : device.Trace()) {
        std::string line = sim::OpName(call.op);
        for (int64_t a : call.args) line += " " + std::to_string(a);
        calls.emplace_back(sim::OpName(call.op), line + " = " + std::to_string(call.result) + "\n");
    }
    std::string text;
    for (size_t i = 0; i < calls.size();) {
        size_t end = i;
        while (end < calls.size() && calls[end].first == calls[i].first) ++end;
        if (end - i < 8) {
            for (; i < end; ++i) text += calls[i].second;
            continue;
        }
        platform::Sha256 run;
        for (size_t k = i; k < end; ++k) run.Add(calls[k].second.data(), calls[k].second.size());
        text += calls[i].second + "... " + std::to_string(end - i - 2) + " more, SHA-256 of all " +
                std::to_string(end - i) + ": " + run.FinishHex() + "\n" + calls[end - 1].second;
        i = end;
    }
    return text;
}

// Every file of the records folder, by name.
std::string Records(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            // The station's log is held by its own tests: its lines carry the
            // computer, the user and the time in every column.
            if (entry.path().filename().string().rfind("station-", 0) != 0)
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path& file : files)
        text += "== record " + file.filename().string() + "\n" + ReadFile(file);
    return text;
}

// Compares with the stored dump; the path of the temporary folder reads as
// "<folder>".
void Hold(const std::string& name, std::string dump, const fs::path& folder) {
    ReplaceAll(dump, folder.string(), "<folder>");
    // What the wall clock and the machine name: the records' file names and
    // heads, and the kept values' time with the checksum over it.
    dump = std::regex_replace(dump, std::regex("[0-9]{8}-[0-9]{6}-"), "DATE-TIME-");
    dump = std::regex_replace(
        dump,
        std::regex("(^|\\n)(Written|Checksum|Started|UTC offset|Program|System|Computer|User|"
                   "Device library): [^\\n]*"),
        "$1$2: (here)");
    const fs::path stored = fs::path(QDX_GOLDEN_DIR) / (name + ".txt");
    if (const char* write = std::getenv("QDX_GOLDEN_WRITE"); write && *write == '1') {
        std::ofstream(stored, std::ios::binary) << dump;
        return;
    }
    ASSERT_TRUE(fs::exists(stored)) << stored;
    const std::string expected = ReadFile(stored);
    if (dump == expected) return;
    std::istringstream a(expected), b(dump);
    std::string lineA, lineB;
    for (int number = 1;; ++number) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB) break;
        if (moreA != moreB || lineA != lineB) {
            ADD_FAILURE() << name << " differs at line " << number
                          << ":\n stored: " << (moreA ? lineA : "(end)")
                          << "\n now:    " << (moreB ? lineB : "(end)");
            return;
        }
    }
    ADD_FAILURE() << name << " differs in its line ends";
}

// ---- the window: logic, recorder and a window noting every operation ----------------------

using Act = std::function<void(Harness&, ui::CFlasherDlg&)>;

void WindowRun(const std::string& name, sim::Config config, const Act& act,
               const std::function<void(Harness&)>& prepare = {}) {
    Harness h(config);
    if (prepare) prepare(h);
    const fs::path records = h.folder.path() / "records";
    RecordingWindow window(h.window);
    {
        record::UpdateRecorder recorder(
            h.engine, window, records.string(),
            record::Clocks{[] { return sim::Instance().NowUs() / 1000; },
                           [] { return platform::LocalTime{2026, 12, 11, 14, 30, 12}; },
                           [] { return 60; }});
        ui::CFlasherDlg logic(h.engine, recorder);
        logic.OnInitDialog();
        h.TickWith(logic);
        act(h, logic);
        for (int i = 0; i < 20; ++i) h.TickWith(logic);
        ASSERT_TRUE(testing_support::WaitWhileWorkerRuns(h.engine));
    }  // the window ends
    std::string dump = "== window\n";
    for (const std::string& op : window.operations()) dump += op + "\n";
    dump += "== device\n" + Trace(h.device) + Records(records);
    Hold(name, dump, h.folder.path());
}

void Update(Harness& h, ui::CFlasherDlg& logic) { ASSERT_TRUE(h.UpdateWith(logic)); }

sim::Config Scenario(const char* text) {
    sim::Config config;
    EXPECT_EQ(sim::ApplyScenario(config, text), "") << text;
    return config;
}

TEST(Golden, WindowRuns) {
    WindowRun("update-bootloader-programmed", Scenario("old-bootloader"), Update);
    WindowRun("update-bootloader-equal", Scenario(""), Update);
    WindowRun("update-from-bootloader", Scenario("bootloader"), Update);
    WindowRun("info", Scenario(""), [](Harness&, ui::CFlasherDlg& logic) { logic.OnInfoButton(); });
    WindowRun("restart", Scenario(""),
              [](Harness&, ui::CFlasherDlg& logic) { logic.OnRestartButton(); });
    sim::Config failing;
    failing.faults.push_back(
        sim::Refuses(sim::Op::EraseSector, sim::kEraseFaultStatus).Times(update::kRetryLimit + 1));
    WindowRun("eleven-erase-failures", failing, Update);
    WindowRun("close-during-stage", Scenario(""), [&](Harness& h, ui::CFlasherDlg& logic) {
        logic.OnUpdateButton();
        ASSERT_TRUE(h.TickUntilWith(
            logic, [&] { return h.engine.ReadWorkerStatus() == update::WorkerStatus::Running; }));
        ASSERT_EQ(logic.RequestClose(), ui::CloseAction::AfterStage);
        ASSERT_TRUE(h.TickUntilWith(logic, [&] { return logic.closeDue(); }));
    });
    WindowRun("bad-file", Scenario(""), Update, [](Harness&) { fs::remove("QDX140-FW2500.Bic"); });
}

// ---- the console program ------------------------------------------------------------------

void ConsoleRun(const std::string& name, sim::Config config, ui::console::Options options) {
    Harness h(config);
    const fs::path records = h.folder.path() / "records";
    std::string out, err;
    ui::console::Output output;
    output.out = [&](const std::string& text) { out += text; };
    output.err = [&](const std::string& text) { err += text; };
    output.nowMs = [] { return sim::Instance().NowUs() / 1000; };
    int code = -1;
    {
        ui::console::ConsoleRun run(h.engine, options, output, records.string());
        if (!run.Start()) code = run.exitCode();
        int quietTicks = 0;
        for (int tick = 0; code < 0 && tick < 40000; ++tick) {
            ASSERT_TRUE(testing_support::WaitWhileWorkerRuns(h.engine));
            sim::Instance().Advance(int64_t{update::kTickPeriodMs} * 1000);
            if (!run.Tick() || run.ended()) code = run.exitCode();
            // A line has no last device: the operator stops it once the last has been served.
            if (options.repeat && out.find("3E4F") != std::string::npos && ++quietTicks == 100)
                run.Interrupt();
        }
    }
    std::string dump = "== exit " + std::to_string(code) + "\n== out\n" + out + "== err\n" + err +
                       "== device\n" + Trace(h.device) + Records(records);
    Hold(name, dump, h.folder.path());
}

TEST(Golden, ConsoleRuns) {
    ui::console::Options json;
    json.command = ui::console::Command::Update;
    json.json = true;
    ConsoleRun("console-json-update", Scenario("old-bootloader"), json);
    ui::console::Options line;
    line.command = ui::console::Command::Update;
    line.repeat = true;
    sim::Config three;
    three.lineSerials = {0x1A2B, 0x2C3D, 0x3E4F};
    three.lineFailing = 2;
    ConsoleRun("console-repeat-line", three, line);
}

}  // namespace
