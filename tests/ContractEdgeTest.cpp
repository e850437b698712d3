// A device whose every answer sits at the edge of the library's contract is
// served exactly as one that answers 1: the same log, the same window and the
// same device calls, only the calls' results differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/Text.h"
#include "tests/Harness.h"
#include "tests/support/RecordingWindow.h"
#include "update/UpdateState.h"

using testing_support::Harness;
using testing_support::RecordingWindow;

namespace {

struct Seen {
    std::vector<std::string> window;  // the window operations, the log lines among them
    std::vector<std::string> calls;   // operation and arguments
    std::vector<int32_t> results;
    std::vector<std::wstring> log;
};

std::string Describe(const sim::Call& call) {
    std::string text = std::string(sim::OpName(call.op)) + "(";
    for (size_t i = 0; i < call.args.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(call.args[i]);
    return text + ")";
}

// The first entry in which the two differ, "" when they are equal.
std::string FirstDifference(const std::vector<std::string>& plain,
                            const std::vector<std::string>& edge) {
    for (size_t i = 0; i < std::max(plain.size(), edge.size()); ++i) {
        const std::string a = i < plain.size() ? plain[i] : "(none)";
        const std::string b = i < edge.size() ? edge[i] : "(none)";
        if (a != b)
            return "#" + std::to_string(i) + " of " + std::to_string(plain.size()) + " / " +
                   std::to_string(edge.size()) + ": plain " + a + ", contract-edge " + b;
    }
    return "";
}

using Act = std::function<void(Harness&, ui::CFlasherDlg&)>;

// Starts the window logic, lets it see the device, acts, and lets it watch
// the device for a second more.
Seen RunWith(const std::string& scenario, const Act& act) {
    sim::Config config;
    EXPECT_EQ(sim::ApplyScenario(config, scenario), "") << scenario;
    Harness h(config);
    RecordingWindow window(h.window);
    ui::CFlasherDlg logic(h.engine, window);
    logic.OnInitDialog();
    h.TickWith(logic);
    act(h, logic);
    for (int i = 0; i < 20; ++i) h.TickWith(logic);
    Seen run;
    run.window = window.operations();
    for (const sim::Call& call : h.device.Trace()) {
        run.calls.push_back(Describe(call));
        run.results.push_back(call.result);
    }
    run.log = h.LogTexts();
    return run;
}

void Update(Harness& h, ui::CFlasherDlg& logic) { ASSERT_TRUE(h.UpdateWith(logic)); }

TEST(ContractEdge, TheToolDoesTheSameAsWithADeviceThatAnswersOne) {
    const struct {
        const char* what;
        const char* scenario;
        Act act;
        const wchar_t* shown;  // a log line that shows the situation came about
    } situations[] = {
        {"update, boot loader programmed", "old-bootloader", Update, L"QDX-Update OK"},
        {"update, boot loader equal", "", Update, L"QDX-Update OK"},
        {"Info", "", [](Harness&, ui::CFlasherDlg& logic) { logic.OnInfoButton(); },
         L"FW-Version:           2.4.0.0       FPGA-Version:     0012  0034"},
        {"Restart", "", [](Harness&, ui::CFlasherDlg& logic) { logic.OnRestartButton(); },
         L"Restart"},
    };
    for (const auto& s : situations) {
        const std::string edgeScenario =
            std::string(s.scenario) + (*s.scenario != '\0' ? "," : "") + "contract-edge";
        const Seen plain = RunWith(s.scenario, s.act);
        const Seen edge = RunWith(edgeScenario, s.act);
        ASSERT_FALSE(plain.window.empty()) << s.what;
        ASSERT_FALSE(plain.calls.empty()) << s.what;
        EXPECT_NE(std::find(plain.log.begin(), plain.log.end(), s.shown), plain.log.end())
            << s.what;
        EXPECT_EQ(FirstDifference(plain.window, edge.window), "") << s.what;
        EXPECT_EQ(FirstDifference(plain.calls, edge.calls), "") << s.what;
        // The device did answer at the edge: the same calls, other results.
        size_t otherResults = 0;
        for (size_t i = 0; i < std::min(plain.results.size(), edge.results.size()); ++i)
            otherResults += plain.results[i] != edge.results[i];
        EXPECT_GT(otherResults, 0u) << s.what;
    }
}

}  // namespace
