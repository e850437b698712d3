// qdx-update-cli report over a folder that three stations wrote to.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/UserFiles.h"
#include "record/StationLog.h"
#include "tests/Harness.h"
#include "ui/console/StationReport.h"

namespace {

// Every entry gets the same start stamp and firmware file, so each station's entries fall into one
// group for one day. Only station, serial, result, seconds, attempts and the last red text differ
// between entries.
record::StationEntry Update(const std::string& station, const std::string& serial,
                            const std::string& result, double seconds,
                            std::array<int32_t, 5> attempts, const std::string& lastRed = "") {
    record::StationEntry e;
    e.started = "2026-12-13T08:00:00+01:00";
    e.computer = station;
    e.serial = serial;
    e.result = result;
    e.seconds = seconds;
    e.attempts = attempts;
    e.firmwareFile = "QDX140-FW2500.Bic";
    e.lastRed = lastRed;
    return e;
}

TEST(StationReport, ThreeStationsGiveTheCountsTheyLogged) {
    testing_support::TempFolder folder;
    const std::string dir = folder.path().string();
    // One attempt in each of the five stages. In the failures below, the attempts array shows
    // which stage a failure and its retries are counted under.
    const std::array<int32_t, 5> once = {1, 1, 1, 1, 1};
    // Traced for line-1: devices A1 to A4 make 4, and the entries make 5 updates. A1, A2 and A4
    // pass at the first try, so 3 of 4 gives a yield of 0.75. A3 needed another update. Firmware
    // retries are (2-1) + (11-1) = 11.
    const std::vector<record::StationEntry> updates = {
        // line-1: four devices, one needing a second Update after a firmware retry.
        Update("line-1", "A1", "OK", 10, once),
        Update("line-1", "A2", "OK", 12, {1, 2, 1, 1, 1}),
        Update("line-1", "A3", "ERROR", 30, {1, 11, 0, 0, 0}, "Programming ERROR"),
        Update("line-1", "A3", "OK", 11, once),
        Update("line-1", "A4", "OK", 13, once),
        // line-2: two devices, one that never ended OK.
        Update("line-2", "B1", "OK", 9, once),
        Update("line-2", "B2", "ERROR", 5, {11, 0, 0, 0, 0}, "Erase ERROR 7"),
        // line-3: one device.
        Update("line-3", "C1", "OK", 20, once),
    };
    // Receives AppendStationEntry's error text, which is printed when an append fails.
    std::string reason;
    for (const record::StationEntry& e : updates)
        ASSERT_TRUE(record::AppendStationEntry(dir, e, reason)) << reason;
    // A damaged line and a foreign one in line-2's log, a file of someone else's.
    std::ofstream(platform::JoinPath(dir, "station-line-2.jsonl"), std::ios::app)
        << "{\"started\":\"2026-12-13T0\n"
        << "{\"something\":\"else\"}\n";
    // The file name does not start with "station-", so it is not counted as a log. Logs stay at 3
    // and its line is not counted as skipped.
    std::ofstream(platform::JoinPath(dir, "notes.jsonl")) << "{}\n";

    std::string text;
    // true asks for JSON, parsed just below; the false call further down asks for the text form.
    ASSERT_TRUE(ui::console::StationReport(dir, true, text));
    const nlohmann::json report = nlohmann::json::parse(text);
    EXPECT_EQ(report["logs"], 3);
    // The damaged line and the foreign line appended to line-2's log.
    EXPECT_EQ(report["skipped_lines"], 2);
    ASSERT_EQ(report["groups"].size(), 3u);
    const nlohmann::json& one = report["groups"][0];
    EXPECT_EQ(one["station"], "line-1");
    EXPECT_EQ(one["day"], "2026-12-13");
    EXPECT_EQ(one["devices"], 4);
    EXPECT_EQ(one["updates"], 5);
    EXPECT_EQ(one["first_pass_ok"], 3);
    EXPECT_DOUBLE_EQ(one["first_pass_yield"].get<double>(), 0.75);
    EXPECT_EQ(one["needed_another_update"], 1);
    EXPECT_EQ(one["retries"]["firmware"], 11);  // 1 + 10
    EXPECT_EQ(one["failures_by_stage"]["firmware"], 1);
    EXPECT_EQ(one["failures_by_last_red"]["Programming ERROR"], 1);
    // Seconds 10, 12, 30, 11 and 13 sort to 10, 11, 12, 13, 30: the median is 12 and the 95th
    // percentile is the largest value, 30.
    EXPECT_DOUBLE_EQ(one["median_seconds"].get<double>(), 12);
    EXPECT_DOUBLE_EQ(one["p95_seconds"].get<double>(), 30);
    const nlohmann::json& two = report["groups"][1];
    EXPECT_EQ(two["station"], "line-2");
    EXPECT_EQ(two["devices"], 2);
    EXPECT_EQ(two["first_pass_ok"], 1);
    EXPECT_EQ(two["needed_another_update"], 0);
    // B2 failed after 11 attempts in the first stage, so it counts as a bootloader failure with 10
    // retries.
    EXPECT_EQ(two["failures_by_stage"]["bootloader"], 1);
    EXPECT_EQ(two["retries"]["bootloader"], 10);
    const nlohmann::json& three = report["groups"][2];
    EXPECT_EQ(three["station"], "line-3");
    EXPECT_EQ(three["devices"], 1);
    EXPECT_EQ(three["first_pass_ok"], 1);

    // The same as text, for a person.
    ASSERT_TRUE(ui::console::StationReport(dir, false, text));
    // The text header names the folder, the log count and the skipped lines.
    EXPECT_NE(text.find("Station logs in " + dir + ": 3 (2 lines skipped"), std::string::npos)
        << text;
    // The yield is printed with one decimal and the first-pass count in brackets.
    EXPECT_NE(text.find("devices 4, updates 5, first-pass yield 75.0 % (3), needed another "
                        "Update 1"),
              std::string::npos)
        << text;
}

}  // namespace
