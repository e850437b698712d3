// The station's log: one whole line per update in its CSV and its JSON Lines
// file, from any program, however many append at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/System.h"
#include "platform/Text.h"
#include "platform/UserFiles.h"
#include "record/RecordFormat.h"
#include "record/StationLog.h"
#include "record/UpdateRecorder.h"
#include "tests/FaultSweep.h"
#include "tests/Harness.h"

using testing_support::Harness;

namespace {

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// CSV fields of one line, quotes undone; false for a line cut or joined.
bool CsvFields(const std::string& line, std::vector<std::string>& fields) {
    // The field list starts with one empty field, so an empty line gives one empty field, and each
    // comma outside quotes opens the next one; for example, a,"b ""c""",d gives a, then b "c",
    // then d.
    fields.assign(1, "");
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one quote character, so the second quote
            // is skipped; a single quote closes the quoted part.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    // A line that ends while still inside quotes has lost its closing quote, so its record was cut
    // or another write broke into it.
    return !quoted;
}

// Every entry is the same except for its serial, so the serial alone tells which program wrote a
// line; attempts holds five counts, and its second is the one the JSON reports as "firmware".
record::StationEntry Entry(const std::string& serial) {
    record::StationEntry e;
    e.started = "2026-12-13T20:55:01+01:00";
    e.computer = "line-3";
    e.user = "operator";
    e.tool = "QDX-Update test";
    e.serial = serial;
    e.result = "ERROR";
    e.seconds = 12.5;
    e.attempts = {1, 3, 0, 0, 0};
    e.firmwareBefore = "2.4.0.0";
    e.lastRed = "Erase ERROR 7, \"sector\" 9";  // a separator and quotes to escape
    e.record = "20261213-205501-" + serial + ".txt";
    return e;
}

// Two programs append a thousand entries each to one station's log at once:
// every line is whole, the CSV's header is there once, and each program's
// thousand are all there.
TEST(StationLog, TwoProgramsAppendingAtOnceNeverInterleaveTheirLines) {
    // Each serial gets its own child process from fork, and both children append to the same
    // folder at the same time as the parent waits.
    testing_support::TempFolder folder;
    const std::string dir = folder.path().string();
    constexpr int kEach = 1000;
    std::vector<pid_t> children;
    for (const char* serial : {"A11", "B22"}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string reason;
            // A child stops with exit status 1 at its first failed append; _exit ends the child
            // without running the exit handlers of the copied test process.
            for (int i = 0; i < kEach; ++i)
                if (!record::AppendStationEntry(dir, Entry(serial), reason)) _exit(1);
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        // Only a child that exits normally with status 0 counts; any other ending fails the test.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a program could not append";
    }
    const std::string stem = platform::JoinPath(dir, record::StationStem("line-3"));
    const std::vector<std::string> csv = Lines(stem + ".csv");
    // The CSV must hold one header and exactly two thousand entry lines, so a repeated header, a
    // lost line or a line split in two changes this count.
    ASSERT_EQ(csv.size(), 1u + 2 * kEach);
    EXPECT_EQ(csv[0], record::StationCsvHeader());
    std::vector<std::string> header;
    ASSERT_TRUE(CsvFields(csv[0], header));
    std::map<std::string, int> perSerial;
    for (size_t i = 1; i < csv.size(); ++i) {
        std::vector<std::string> fields;
        // Lines that two writers mixed together show up here as an unbalanced quote or a field
        // count that differs from the header's.
        ASSERT_TRUE(CsvFields(csv[i], fields)) << csv[i];
        ASSERT_EQ(fields.size(), header.size()) << csv[i];
        // The last field comes back with its comma and quotes intact, so the escaping survived
        // every append.
        EXPECT_EQ(fields.back(), "Erase ERROR 7, \"sector\" 9");
        // Field 4 holds the serial, which is counted per program.
        ++perSerial[fields[4]];
    }
    EXPECT_EQ(perSerial, (std::map<std::string, int>{{"A11", kEach}, {"B22", kEach}}));
    const std::vector<std::string> json = Lines(stem + ".jsonl");
    // JSON Lines has no header, so each of the two thousand lines is one entry.
    ASSERT_EQ(json.size(), 2u * kEach);
    perSerial.clear();
    for (const std::string& line : json) {
        // Parsing with exceptions turned off yields a non-object for a broken line, so the assert
        // below reports that line instead of throwing.
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(e.is_object()) << line;
        EXPECT_EQ(e["attempts"]["firmware"], 3);
        ++perSerial[e["serial"].get<std::string>()];
    }
    EXPECT_EQ(perSerial, (std::map<std::string, int>{{"A11", kEach}, {"B22", kEach}}));
}

// A station's file name carries its computer's name, kept to safe letters.
TEST(StationLog, TheFileNameCarriesTheComputersName) {
    // The prefix station- is always added, dots and hyphens are kept, slashes, backslashes and
    // spaces become underscores, and an empty name becomes unknown.
    EXPECT_EQ(record::StationStem("LINE-3.plant"), "station-LINE-3.plant");
    EXPECT_EQ(record::StationStem("a/b\\c d"), "station-a_b_c_d");
    EXPECT_EQ(record::StationStem(""), "station-unknown");
}

// The recorder is declared before logic, so it is built first and can be handed to logic; the
// clocks give simulated milliseconds and a fixed local time of 2026-12-13 09:05:07.
struct RecordedUpdate {
    explicit RecordedUpdate(Harness& h, const std::string& folder)
        : recorder(h.engine, h.window, folder,
                   record::Clocks{[] { return sim::Instance().NowUs() / 1000; },
                                  [] { return platform::LocalTime{2026, 12, 13, 9, 5, 7}; },
                                  [] { return 60; }}),
          logic(h.engine, recorder) {
        // The dialog's start-up runs once here, before any tick.
        logic.OnInitDialog();
    }
    record::UpdateRecorder recorder;
    ui::CFlasherDlg logic;
};

// A complete update and one that ends after its eleventh erase failure each
// leave one line that says what the record says.
TEST(StationLog, AnUpdateLeavesOneLineThatAgreesWithItsRecord) {
    struct Case {
        const char* what;
        std::vector<sim::Fault> faults;
        const char* result;
        std::array<int32_t, 5> attempts;
        const char* lastRed;
    } cases[] = {
        {"complete", {}, "OK", {1, 1, 1, 1, 1}, ""},
        {"eleven erase failures",
         {sim::Refuses(sim::Op::EraseSector, sim::kEraseFaultStatus).Always()},
         "ERROR",
         {11, 0, 0, 0, 0},
         "Programming ERROR"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh harness and folder, so its log holds only that case's one line.
        Harness h(sweep::SweepConfig());
        const std::string folder = (h.folder.path() / "records").string();
        RecordedUpdate r(h, folder);
        // The first tick runs before the faults are added, so the start-up itself never meets a
        // fault.
        h.TickWith(r.logic);
        for (const sim::Fault& f : c.faults) h.device.AddFault(f);
        ASSERT_TRUE(h.UpdateWith(r.logic, sweep::kTickLimit)) << c.what;
        const std::string stem =
            platform::JoinPath(folder, record::StationStem(platform::ComputerName()));
        const std::vector<std::string> lines = Lines(stem + ".jsonl");
        ASSERT_EQ(lines.size(), 1u) << c.what;
        const nlohmann::json e = nlohmann::json::parse(lines[0]);
        EXPECT_EQ(e["started"], "2026-12-13T09:05:07+01:00");
        EXPECT_EQ(e["serial"], "1A2B") << c.what;
        EXPECT_EQ(e["result"], c.result) << c.what;
        EXPECT_EQ(e["user"], platform::UserName());
        // Attempt counts are compared stage by stage through the stage names; the erase case
        // expects 11 in the first stage and 0 in the rest.
        for (int i = 0; i < record::kStationStages; ++i)
            EXPECT_EQ(e["attempts"][record::kStationStageNames[i]],
                      c.attempts[static_cast<size_t>(i)])
                << c.what << " " << record::kStationStageNames[i];
        EXPECT_EQ(e["last_red"], c.lastRed) << c.what;
        // The station line names the record only by its file name, the part after the last slash.
        const std::string recordName =
            r.recorder.recordPath().substr(r.recorder.recordPath().find_last_of('/') + 1);
        EXPECT_EQ(e["record"], recordName);
        std::ifstream record(r.recorder.recordPath());
        std::stringstream text;
        text << record.rdbuf();
        // Each of the four hashes must be 64 characters long and must also appear in the record
        // text after "SHA-256 ".
        for (const char* file : {"bootloader", "firmware", "interpolator", "fpga"}) {
            const std::string sha = e["sha256"][file];
            EXPECT_EQ(sha.size(), 64u) << file;
            EXPECT_NE(text.str().find("SHA-256 " + sha), std::string::npos) << file;
        }
        EXPECT_FALSE(e["firmware_before"].get<std::string>().empty());
        // The firmware version after the update is only checked for the complete case.
        if (std::string(c.result) == "OK") {
            EXPECT_EQ(e["firmware_after"], "2.5.0.0");
        }
        EXPECT_EQ(Lines(stem + ".csv").size(), 2u) << c.what;
    }
}

}  // namespace

namespace {

// The records folder goes away during an update (a network share dropping):
// nothing of the update is lost. Back by the end, the record is written whole
// at its place; still gone (something else stands there), the record and the
// station's line go to the user's own records folder and the note says where.
TEST(StationLog, AFolderThatGoesAwayDuringTheUpdateLosesNothing) {
    // With back set, the share is only removed, so its path can be made again; without it, a plain
    // file named share stands there and no folder can be made under it.
    for (const bool back : {true, false}) {
        Harness h(sweep::SweepConfig());
        const std::filesystem::path shared = h.folder.path() / "share" / "records";
        const std::filesystem::path own = h.folder.path() / "state";
        // The user's own state folder is pointed into the test folder, and the fallback is
        // expected at own/qdx-update/records.
        setenv("XDG_STATE_HOME", own.string().c_str(), 1);
        RecordedUpdate r(h, shared.string());
        h.TickWith(r.logic);
        r.logic.OnUpdateButton();
        // Waiting for this step means some record lines were already written to the share before
        // it goes away.
        ASSERT_TRUE(h.TickUntilWith(r.logic, [&] {
            return h.engine.state.updateStep == update::kStepWaitFirmwareForParameters;
        }));
        // The record's name is taken before the folder is removed.
        const std::string recordName = std::filesystem::path(r.recorder.recordPath()).filename();
        std::filesystem::remove_all(h.folder.path() / "share");
        if (!back) std::ofstream((h.folder.path() / "share").string()) << "not a folder";
        ASSERT_TRUE(h.TickUntilWith(
            r.logic, [&] { return !h.engine.UpdateRuns(); }, sweep::kTickLimit));
        // Losing the folder must not turn the update itself into a failure.
        ASSERT_EQ(h.LogTexts().back(), L"QDX-Update OK");
        const std::filesystem::path folder = back ? shared : own / "qdx-update" / "records";
        const std::vector<std::string> record = Lines((folder / recordName).string());
        ASSERT_FALSE(record.empty()) << back << ": no record in " << folder;
        EXPECT_EQ(record.front(), "QDX-Update record");
        EXPECT_NE(std::find(record.begin(), record.end(), "Result: OK"), record.end());
        // A line written before removal must survive into the final record, wherever it ends up.
        EXPECT_NE(std::find(record.begin(), record.end(), "+0.050 Blue  Start Update"),
                  record.end())
            << "the lines written before the folder went away";
        // The recorder reports the place where the record finally lives.
        EXPECT_EQ(r.recorder.recordPath(), (folder / recordName).string());
        const std::string station =
            (folder / (record::StationStem(platform::ComputerName()) + ".jsonl")).string();
        EXPECT_EQ(Lines(station).size(), 1u) << back;
        const std::wstring note = r.recorder.note();
        if (back) {
            EXPECT_NE(note.find(L"written whole at the end"), std::wstring::npos) << note;
        } else {
            EXPECT_NE(note.find(L"could not be written; the record was left here"),
                      std::wstring::npos)
                << note;
            EXPECT_NE(note.find(L"the station log's line is in"), std::wstring::npos) << note;
        }
        unsetenv("XDG_STATE_HOME");
    }
}

}  // namespace

namespace {

// Records in a folder that QDX_RECORDS names carry the computer's name.
TEST(StationLog, ARecordInASharedFolderCarriesTheComputersName) {
    for (const bool shared : {false, true}) {
        // The variable is set only around building the harness and recorder, then unset at once,
        // so only that construction can see it.
        if (shared) setenv(platform::kRecordsVariable, "/somewhere", 1);
        Harness h(sweep::SweepConfig());
        RecordedUpdate r(h, (h.folder.path() / "records").string());
        unsetenv(platform::kRecordsVariable);
        h.TickWith(r.logic);
        ASSERT_TRUE(h.UpdateWith(r.logic, sweep::kTickLimit));
        const std::string name = std::filesystem::path(r.recorder.recordPath()).filename();
        // substr(8) drops the "station-" prefix, leaving the computer's name with its letters
        // already made safe.
        const std::string computer = record::StationStem(platform::ComputerName()).substr(8);
        // The name is built from the fixed local time and the serial, with the computer's name
        // added only when the variable was set.
        EXPECT_EQ(name, shared ? "20261213-090507-1A2B-" + computer + ".txt"
                               : "20261213-090507-1A2B.txt");
        EXPECT_TRUE(record::IsRecordName(name)) << name;
    }
}

}  // namespace
