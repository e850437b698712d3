// The update record: SHA-256 against the standard vectors, the record of whole
// updates on virtual time, and that recording changes nothing the operator or
// the device sees.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/Sha256.h"
#include "platform/Text.h"
#include "record/History.h"
#include "record/RecordFormat.h"
#include "record/UpdateRecorder.h"
#include "simulator/Samples.h"
#include "tests/CompleteUpdateLog.h"
#include "tests/Harness.h"
#include "update/Areas.h"
#include "update/KeptParameters.h"

using testing_support::Harness;
namespace fs = std::filesystem;

namespace {

// Feeds the data to one Sha256 in pieces of at most piece bytes; the last piece is whatever is
// left, so 10 bytes in pieces of 3 go in as 3, 3, 3 and 1. Empty data makes no Add call at all. A
// piece of 0 would never advance the loop, so callers pass 1 or more.
std::string Hash(const std::string& data, size_t piece) {
    platform::Sha256 hash;
    for (size_t at = 0; at < data.size(); at += piece)
        hash.Add(data.data() + at, std::min(piece, data.size() - at));
    return hash.FinishHex();
}

// Each standard vector is hashed once whole and then in several piece sizes, and every split must
// give the same digest. That checks the buffering across the 64-byte block edge as well as the
// padding.
TEST(Sha256, StandardVectorsInPiecesOfEverySize) {
    const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55 and 56 bytes: the length still fits in the last block, or needs one more.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const auto& c : cases) {
        // A piece one byte longer than the data makes a single Add call, or none for the empty
        // string. It also keeps the piece from being 0 when the data is empty.
        const std::string whole = Hash(c.data, c.data.size() + 1);
        EXPECT_EQ(whole, c.digest) << c.data.size() << " bytes";
        // Pieces of 63, 64 and 65 bytes end just before, on and just after a block edge. Pieces of
        // 1 and 3 bytes leave partial blocks pending across many calls.
        for (size_t piece : {1u, 3u, 63u, 64u, 65u, 4096u})
            EXPECT_EQ(Hash(c.data, piece), whole)
                << c.data.size() << " bytes in pieces of " << piece;
    }
}

// Runs the window logic with a recorder in front of the headless window, on
// the harness's device and virtual clock; the record's local time is fixed.
struct Recorded {
    // The members are built in the order they are declared, so recorder exists before logic is
    // given a reference to it. The clocks give milliseconds from the simulator's virtual clock, a
    // fixed local time, and a UTC offset of -(4*60+30) = -270 minutes.
    explicit Recorded(Harness& h, std::string folder)
        : recorder(h.engine, h.window, std::move(folder),
                   record::Clocks{[] { return sim::Instance().NowUs() / 1000; },
                                  [] { return platform::LocalTime{2026, 12, 11, 14, 30, 12}; },
                                  [] { return -(4 * 60 + 30); }}),
          logic(h.engine, recorder) {
        // Runs the dialog's start-up at once, the way a real window would before its first timer
        // tick.
        logic.OnInitDialog();
    }
    record::UpdateRecorder recorder;
    ui::CFlasherDlg logic;
};

// Reads the file line by line with the line ends removed. A file that cannot be opened gives an
// empty vector rather than an error.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Keeps only the record's log lines, which start with '+' followed by their time. Header lines,
// Result, Duration and "Retry +" lines are left out, because none of them starts with '+'.
std::vector<std::string> LogPart(const std::vector<std::string>& record) {
    std::vector<std::string> log;
    for (const std::string& line : record)
        if (!line.empty() && line[0] == '+') log.push_back(line);
    return log;
}

// Returns the rest of the first line that begins with key. A missing key gives a marker string
// rather than an empty one, so a failed EXPECT_EQ shows which key was absent. Because only the
// prefix is matched, a partial key such as a file name without its ending also finds its line.
std::string Value(const std::vector<std::string>& record, const std::string& key) {
    for (const std::string& line : record)
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    return "<missing " + key + ">";
}

// "+12.345 Blue  Start Update" -> 12345, "Blue", "Start Update"
struct RecordedLine {
    long ms;
    std::string colour, text;
};
// The time's digits after the dot are read as milliseconds, which relies on the record writing
// three of them ("+0.050" gives 50). The colour name is padded to six characters, so the text
// starts six characters after the colour. A line of 14 characters or fewer is taken to have no
// text.
RecordedLine Parse(const std::string& line) {
    RecordedLine r{};
    std::istringstream in(line.substr(1));
    std::string seconds;
    in >> seconds >> r.colour;
    const size_t dot = seconds.find('.');
    r.ms = std::stol(seconds.substr(0, dot)) * 1000 + std::stol(seconds.substr(dot + 1));
    r.text = line.size() > 14 ? line.substr(line.find(r.colour) + 6) : "";
    return r;
}

// Any stored colour other than blue, red or green is named Black, which matches the padded colour
// names in the record lines.
std::string ColourOf(ui::LogColour stored) {
    return stored == expected::kBlue    ? "Blue"
           : stored == expected::kRed   ? "Red"
           : stored == expected::kGreen ? "Green"
                                        : "Black";
}

// A device with an older boot loader: the update programs all five stages.
sim::Config OldBootloader() {
    sim::Config config;
    config.bootloaderVersion = {0, 6, 0, 1};
    return config;
}

TEST(Record, ACompleteUpdateIsRecordedFromTheButtonToItsEnd) {
    Harness h(OldBootloader());
    const std::string folder = (h.folder.path() / "state" / "records").string();
    Recorded r(h, folder);
    // The update button turns on once the first poll has read the device; ten ticks are allowed
    // for that.
    ASSERT_TRUE(h.TickUntilWith(
        r.logic, [&] { return h.window.enabled(ui::updateButton); }, 10));
    const std::wstring firmwareBefore = h.window.field(ui::firmwareVersionField);
    // The duration is measured on the device's virtual clock, the same clock the recorder's
    // millisecond function reads.
    const int64_t startMs = h.device.NowUs() / 1000;
    ASSERT_TRUE(h.UpdateWith(r.logic));
    const int64_t durationMs = h.device.NowUs() / 1000 - startMs;

    // The record's name is built from the fixed local time and the serial number in hex.
    const std::string path = folder + "/20261211-143012-1A2B.txt";
    EXPECT_EQ(r.recorder.recordPath(), path);
    EXPECT_EQ(r.recorder.note(), L"Record: " + platform::Widen(path.c_str()));
    EXPECT_FALSE(r.recorder.recording()) << "the file is closed at the end";
    const std::vector<std::string> record = Lines(path);
    ASSERT_GT(record.size(), 12u);
    EXPECT_EQ(record[0], "QDX-Update record");
    EXPECT_EQ(Value(record, "Tool: "), "QDX-Update 1.0.0 (Linux x86_64)");
    EXPECT_EQ(Value(record, "Working folder: "), fs::current_path().string());
    EXPECT_EQ(Value(record, "Program: "), fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(Value(record, "System: ").rfind("Linux ", 0), 0u) << Value(record, "System: ");
    // The buffer starts empty, so if gethostname fails the record's Computer line must be empty
    // too.
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_EQ(Value(record, "Computer: "), host);
    EXPECT_EQ(Value(record, "User: "), getpwuid(geteuid())->pw_name);
    EXPECT_EQ(Value(record, "Started: "), "2026-12-11 14:30:12");
    // The offset of -270 minutes is written as a sign and hours:minutes.
    EXPECT_EQ(Value(record, "UTC offset: "), "UTC-04:30");
    {
        // The library the tool has bound (here built into the test program):
        // its file, with the size and digest of that file.
        const std::string library = Value(record, "Device library: ");
        // The library line has the form "file | size bytes | SHA-256 digest", so everything before
        // the first " | " is the file's path.
        const std::string file = library.substr(0, library.find(" | "));
        std::string bytes;
        // The file is read with a limit of 1 GiB, and the size and digest are computed here
        // independently of the recorder.
        ASSERT_TRUE(platform::ReadFileText(file, bytes, 1u << 30)) << library;
        EXPECT_GT(bytes.size(), 0u);
        platform::Sha256 hash;
        hash.Add(bytes.data(), bytes.size());
        EXPECT_EQ(library, file + " | " + std::to_string(bytes.size()) + " bytes | SHA-256 " +
                               hash.FinishHex());
    }
    // The start line joins the link status, the firmware field as shown before the update, and the
    // serial number, separated by " | ".
    EXPECT_EQ(
        Value(record, "Device at start: "),
        "USB Interface: Ready | " + platform::ToUtf8(firmwareBefore) + " | Serial Number: 1A2B");
    // The four files with their size, digest and header version, in table order.
    const samples::Kind kinds[] = {samples::Kind::Bootloader, samples::Kind::Firmware,
                                   samples::Kind::Interpolator, samples::Kind::Fpga};
    const char* names[] = {"QDX140-BL0602.Bic", "QDX140-FW2500.Bic", "QDX140-IP0005.Bic",
                           "QDX140-GA0010.Bic"};
    // These versions are the four digits in each file's name, which the record reports as read
    // from the file's header.
    const char* versions[] = {"0602", "2500", "0005", "0010"};
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> bytes = samples::FileBytes(kinds[i]);
        platform::Sha256 hash;
        hash.Add(bytes.data(), bytes.size());
        // The key is put on both sides of the comparison so that a failure message names the file
        // it is about.
        EXPECT_EQ(
            std::string("File: ") + names[i] + Value(record, std::string("File: ") + names[i]),
            std::string("File: ") + names[i] + " | " + std::to_string(bytes.size()) +
                " bytes | SHA-256 " + hash.FinishHex() + " | header version " + versions[i]);
    }
    // Every line of the log in order, with its colour, at non-decreasing times.
    const std::vector<std::string> log = LogPart(record);
    // The record must hold exactly as many log lines as the expected complete update, and in the
    // same order.
    ASSERT_EQ(log.size(), std::size(expected::kCompleteUpdate));
    long last = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        const RecordedLine line = Parse(log[i]);
        EXPECT_EQ(line.text, platform::ToUtf8(expected::kCompleteUpdate[i].text)) << log[i];
        EXPECT_EQ(line.colour, ColourOf(expected::kCompleteUpdate[i].colour)) << log[i];
        // The record's times must not decrease.
        EXPECT_GE(line.ms, last) << log[i];
        last = line.ms;
    }
    EXPECT_EQ(Parse(log.front()).ms, 50) << "CheckFiles runs in the first tick after the button";
    EXPECT_EQ(Value(record, "Result: "), "OK");
    // The duration is written as whole seconds and three-digit milliseconds; for example, 12345 ms
    // becomes "12.345 s".
    EXPECT_EQ(Value(record, "Duration: "),
              platform::ToUtf8(platform::FormatText(L"%lld.%03lld s",
                                                    static_cast<long long>(durationMs / 1000),
                                                    static_cast<long long>(durationMs % 1000))));
    const std::string end = Value(record, "Device at end: ");
    // The end line must repeat the three device fields exactly as the window shows them after the
    // update.
    EXPECT_EQ(end, platform::ToUtf8(h.window.field(ui::linkStatusField) + L" | " +
                                    h.window.field(ui::firmwareVersionField) + L" | " +
                                    h.window.field(ui::serialNumberField)));
    EXPECT_NE(end.find("Firmw. Version: 2.5.0.0"), std::string::npos) << end;
    // The end line has to be the last line of the file.
    EXPECT_EQ(record.back().compare(0, 15, "Device at end: "), 0) << "nothing after the end";

    // substr(16) removes the field's "Firmw. Version: " label, which is 16 characters long, and
    // leaves the version that was shown before the update.
    EXPECT_EQ(record::HistoryLines(folder, 10),
              std::vector<std::wstring>{L"2026-12-11 14:30:12  1A2B  " + firmwareBefore.substr(16) +
                                        L" -> 2.5.0.0  OK  " +
                                        platform::Widen(Value(record, "Duration: ").c_str())});
}

// The record is written on the window thread when Update is pressed, before
// the update checks its files: a file of a length its stage refuses is not
// read (an 8 GB one would hold the window for minutes); its size and why it is
// not hashed are recorded, and the update then refuses it as without a
// record. A file within its stage's bound is hashed as always.
TEST(Record, AFileOfALengthItsStageRefusesIsRecordedWithoutBeingHashed) {
    // These are the four files every update checks, with the header version each record line
    // should report.
    const std::map<std::string, std::string> versions{{"QDX140-BL0602.Bic", "0602"},
                                                      {"QDX140-FW2500.Bic", "2500"},
                                                      {"QDX140-IP0005.Bic", "0005"},
                                                      {"QDX140-GA0010.Bic", "0010"}};
    const std::string flashLength = " not hashed: not the length its area needs";
    const std::string fpgaLength = " not hashed: more data than an FPGA configuration holds";
    // 8 GiB, far beyond any stage's bound. Resizing to it costs nothing because the file stays
    // sparse.
    const uint64_t eightGB = uint64_t{8} << 30;
    // The largest FPGA file the stage takes: its header plus the data limit. This case must still
    // be hashed.
    const uint64_t fpgaWhole = update::kHeaderSize + update::kFpgaDataLimit;
    struct Resized {
        std::string name;
        uint64_t size;
        std::string notHashed;  // empty: hashed
    };
    const struct Case {
        const char* what;
        std::vector<Resized> files;
        const char* refusal;  // the update's first line
    } cases[] = {
        {"an 8 GB firmware file",
         {{"QDX140-FW2500.Bic", eightGB, flashLength}},
         "Flashsize ERROR: EBIN = 4194303kB, Flash = 96kB"},
        {"a boot loader file one byte too long",
         {{"QDX140-BL0602.Bic", 16401, flashLength}},
         "Flashsize ERROR: EBIN = 16kB, Flash = 16kB"},
        {"an 8 GB FPGA file",
         {{"QDX140-GA0010.Bic", eightGB, fpgaLength}},
         "Input file too large: QDX140-GA0010.Bic"},
        {"an FPGA file at its limit beside a firmware file one byte short",
         {{"QDX140-GA0010.Bic", fpgaWhole, ""}, {"QDX140-FW2500.Bic", 98319, flashLength}},
         "Flashsize ERROR: EBIN = 95kB, Flash = 96kB"},
    };
    // Each case gets a new harness, so a resize from one case never reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        for (const Resized& f : c.files) fs::resize_file(f.name, f.size);  // sparse when larger
        const std::string folder = (h.folder.path() / "records").string();
        std::string path;
        {
            Recorded r(h, folder);
            h.TickWith(r.logic);
            ASSERT_TRUE(h.UpdateWith(r.logic));
            path = r.recorder.recordPath();
        }
        const std::vector<std::string> record = Lines(path);
        // Every one of the four files is checked. Resized files whose stage refuses their length
        // carry the reason instead of a digest; all the others, including an FPGA file at its
        // limit, are hashed.
        for (const auto& [name, version] : versions) {
            const std::string key = "File: " + name;
            const auto resized = std::find_if(c.files.begin(), c.files.end(),
                                              [&](const Resized& f) { return f.name == name; });
            // The size comes from the file system, so a file that was resized sparsely reports its
            // new length.
            const uint64_t size = fs::file_size(name);
            std::string expected = " | " + std::to_string(size) + " bytes |";
            if (resized != c.files.end() && !resized->notHashed.empty()) {
                expected += resized->notHashed;
            } else {
                std::ifstream in(name, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
                ASSERT_EQ(bytes.size(), size);
                // Hashing here in 64 KiB pieces gives the same digest as any other split, as the
                // Sha256 test shows.
                expected += " SHA-256 " + Hash(bytes, 65536) + " | header version " + version;
            }
            EXPECT_EQ(key + Value(record, key), key + expected);
        }
        const std::vector<std::string> log = LogPart(record);
        ASSERT_FALSE(log.empty());
        // The refusal must be the first line the update logs, and in red.
        EXPECT_EQ(Parse(log.front()).text, c.refusal);
        EXPECT_EQ(Parse(log.front()).colour, "Red");
        EXPECT_EQ(Value(record, "Result: "), "ERROR");
    }
}

// Ends that are not "QDX-Update OK": a stage failing 11 times, a missing file,
// and the window closed while a worker programs the device or while the
// sequence waits.
TEST(Record, UpdatesThatDoNotSucceedSayHowTheyEnded) {
    // The first attempt plus every retry the update allows.
    constexpr size_t kAttempts = update::kRetryLimit + 1;
    enum class End { Sequence, CloseWhileWorkerRuns, CloseWhileWaiting };
    const struct Case {
        const char* what;
        int64_t eraseFailures;
        bool removeFirmwareFile;
        End end;
        const char* result;
        const char* lastLogLine;
        size_t programmingErrors;
        const char* deviceAtEnd;  // the end of the "Device at end: " line
    } cases[] = {
        // The firmware's erase fails: the device is left in its boot loader, and
        // the serial number field's last number is not the device's any more.
        {"stage fails 11 times", kAttempts, false, End::Sequence, "ERROR", "Red   QDX-Update ERROR",
         kAttempts,
         " | Firmw. Version: 0.6.0.2 | no serial number: the device runs its boot loader (the "
         "version is the boot loader's)"},
        {"firmware file missing", 0, true, End::Sequence, "ERROR",
         "Red   File not found: QDX140-FW2500.Bic", 0,
         " | Firmw. Version: 2.4.0.0 | Serial Number: 1A2B"},
        {"closed while a worker runs", 0, false, End::CloseWhileWorkerRuns,
         "closed after the stage ended: Programming OK - the device is in its boot loader; run "
         "Update again.",
         "Green Programming OK", 0, ""},
        {"closed while waiting", 0, false, End::CloseWhileWaiting,
         "closed while the update waited: Start Update - the device runs its firmware, but the "
         "update did not finish; run Update again.",
         "Blue  Start Update", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Config config;
        // The erase is refused on as many calls as there are attempts, so every attempt at the
        // firmware stage fails.
        if (c.eraseFailures > 0)
            config.faults.push_back(
                sim::Refuses(sim::Op::EraseSector, sim::kEraseFaultStatus).Times(c.eraseFailures));
        Harness h(config);
        if (c.removeFirmwareFile) fs::remove("QDX140-FW2500.Bic");
        const std::string folder = (h.folder.path() / "records").string();
        std::string path;
        {
            Recorded r(h, folder);
            h.TickWith(r.logic);
            if (c.end == End::Sequence) {
                ASSERT_TRUE(h.UpdateWith(r.logic));
            } else {
                // For the two close cases Update is pressed directly, because the update must not
                // run to its end.
                r.logic.OnUpdateButton();
                if (c.end == End::CloseWhileWorkerRuns) {
                    ASSERT_TRUE(h.TickUntilWith(r.logic, [&] {
                        return h.engine.ReadWorkerStatus() == update::WorkerStatus::Running;
                    }));
                    // With a worker programming the device the close is put off until the stage
                    // ends, and the ticks then run until the logic says the close is due.
                    ASSERT_EQ(r.logic.RequestClose(), ui::CloseAction::AfterStage);
                    ASSERT_TRUE(h.TickUntilWith(r.logic, [&] { return r.logic.closeDue(); }));
                } else {
                    ASSERT_TRUE(h.TickUntilWith(r.logic, [&] {
                        return h.engine.state.updateStep == update::kStepWaitBootloader;
                    }));
                    // While the sequence only waits, the close takes effect at once.
                    ASSERT_EQ(r.logic.RequestClose(), ui::CloseAction::End);
                }
                // The record must still be open here, so the way it ends is written when Recorded
                // is destroyed.
                ASSERT_TRUE(r.recorder.recording());
            }
            path = r.recorder.recordPath();
        }  // the window ends
        const std::vector<std::string> record = Lines(path);
        const std::vector<std::string> log = LogPart(record);
        ASSERT_FALSE(log.empty());
        // Everything after the first space, which ends the time, is the padded colour and the
        // text.
        EXPECT_EQ(log.back().substr(log.back().find(' ') + 1), c.lastLogLine);
        // Counts the stage's failure lines. The failing case expects one for each attempt, and the
        // others expect none.
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) {
                                    return l.find("Red   Programming ERROR") != std::string::npos;
                                }),
                  static_cast<long>(c.programmingErrors));
        EXPECT_EQ(Value(record, "Result: "), c.result);
        EXPECT_EQ(record.back().compare(0, 15, "Device at end: "), 0);
        const std::string end = c.deviceAtEnd;
        // Compares only the tail of the last line. An empty expected tail checks nothing, and the
        // min keeps substr in range for a line shorter than the tail.
        EXPECT_EQ(
            record.back().substr(record.back().size() - std::min(end.size(), record.back().size())),
            end);
        if (c.removeFirmwareFile) {
            // The key stops before ".Bic", so the value starts with the rest of the file name.
            EXPECT_EQ(Value(record, "File: QDX140-FW2500"), ".Bic | cannot be opened");
        }
        // Each retried stage names its attempt before its first line.
        for (size_t attempt = 2; attempt <= 1 + c.programmingErrors && attempt <= kAttempts;
             ++attempt) {
            const std::string said =
                " attempt " + std::to_string(attempt) + " of " + std::to_string(kAttempts);
            EXPECT_EQ(std::count_if(record.begin(), record.end(),
                                    [&](const std::string& line) {
                                        return line.rfind("Retry +", 0) == 0 &&
                                               line.size() > said.size() &&
                                               line.compare(line.size() - said.size(), said.size(),
                                                            said) == 0;
                                    }),
                      1)
                << said;
        }
        // Only the case that fails every attempt checks where the first Retry line sits and how
        // many Retry lines there are.
        if (c.programmingErrors == kAttempts) {
            // attempt 2 comes right before the retried stage's first line
            const auto at = std::find_if(record.begin(), record.end(), [](const std::string& l) {
                return l.rfind("Retry +", 0) == 0;
            });
            ASSERT_NE(at, record.end());
            ASSERT_NE(at + 1, record.end());
            EXPECT_NE((at + 1)->find("Blue  Programming BIN-File Encrypted: QDX140-FW2500.Bic"),
                      std::string::npos)
                << *(at + 1);
            EXPECT_EQ(
                std::count_if(record.begin(), record.end(),
                              [](const std::string& l) { return l.rfind("Retry +", 0) == 0; }),
                update::kRetryLimit)
                << "the eleventh failure ends the update: no twelfth attempt";
        }
        // The log in the record and the log in the window must have the same number of lines.
        EXPECT_EQ(log.size(), h.window.log().size()) << "every line shown is recorded";
    }
}

// A device away for more than thirty seconds: the two lines that say so are in
// the record with their times, thirty seconds into the wait and when it answers.
TEST(Record, ADeviceAwayLongIsRecordedWithTheTimesItWasAwayAndBack) {
    sim::Config config;
    // The device takes 40 s to come back after each reboot, which is longer than the 30 s after
    // which the wait is reported.
    config.rebootUs = 40'000'000;
    Harness h(config);
    const std::string folder = (h.folder.path() / "records").string();
    Recorded r(h, folder);
    h.TickWith(r.logic);
    // The tick limit is raised so the long reboots fit within it.
    ASSERT_TRUE(h.UpdateWith(r.logic, 40000));
    const std::vector<std::string> log = LogPart(Lines(r.recorder.recordPath()));
    std::vector<RecordedLine> away, back;
    for (const std::string& line : log) {
        const RecordedLine parsed = Parse(line);
        if (parsed.text.rfind("Waiting for the device: no answer for 30 s.", 0) == 0)
            away.push_back(parsed);
        if (parsed.text.rfind("The device answers again after ", 0) == 0) back.push_back(parsed);
    }
    // Every notice that the device is away needs its own matching line when it answers again, and
    // there must be at least one of each.
    ASSERT_EQ(away.size(), back.size());
    ASSERT_GE(away.size(), 1u);
    for (size_t i = 0; i < away.size(); ++i) {
        EXPECT_EQ(away[i].colour, "Black");
        EXPECT_EQ(back[i].colour, "Black");
        // Back about ten seconds after the notice (the device is away for 40 s).
        EXPECT_GE(back[i].ms - away[i].ms, 9'000) << i;
        EXPECT_LE(back[i].ms - away[i].ms, 11'000) << i;
        EXPECT_EQ(back[i].text, "The device answers again after 40 s.") << i;
    }
    EXPECT_EQ(Parse(log.back()).text, "QDX-Update OK");
}

// What the device and the operator see, for comparing runs.
struct Observed {
    // Holds the device calls, the log lines with their colours, the enable events and the final
    // field texts, so that whole runs can be compared with ==.
    std::vector<std::string> trace, log, enables, fields;
    bool operator==(const Observed&) const = default;
};

// "none" uses the harness's own dialog with no recorder. "writable" records into a new folder.
// "unwritable" names a folder under a regular file, which cannot be created.
Observed RunCompleteUpdate(const char* folderKind) {
    Harness h(OldBootloader());
    std::unique_ptr<Recorded> r;
    const fs::path file = h.folder.path() / "a-file";
    std::ofstream(file) << "x";
    if (std::string(folderKind) == "writable")
        r = std::make_unique<Recorded>(h, (h.folder.path() / "rec").string());
    if (std::string(folderKind) == "unwritable")
        r = std::make_unique<Recorded>(h, (file / "records").string());
    // Without a recorder the harness's dialog is started here; Recorded's constructor does this
    // for the other two kinds.
    if (!r) h.Init();
    ui::CFlasherDlg& logic = r ? r->logic : h.dlg;
    h.TickWith(logic);
    EXPECT_TRUE(h.UpdateWith(logic));
    // Three more polls after the update, so the comparison includes the idle traffic that follows
    // it.
    for (int i = 0; i < 3; ++i) h.TickWith(logic);  // back at rest, polling
    Observed o;
    for (const sim::Call& call : h.device.Trace()) {
        // Each call is reduced to its op number, its arguments and its result, so any difference
        // in device traffic shows up as a string.
        std::string text = std::to_string(static_cast<int>(call.op)) + ":";
        for (int64_t a : call.args) text += std::to_string(a) + ",";
        o.trace.push_back(text + "=" + std::to_string(call.result));
    }
    for (const ui::LogLine& line : h.window.log().lines())
        o.log.push_back(platform::ToUtf8(line.text) + "/" +
                        std::to_string(static_cast<int>(line.colour)));
    o.enables = h.window.enableEvents();
    for (int id : {ui::linkStatusField, ui::firmwareVersionField, ui::serialNumberField,
                   ui::progressField, ui::currentFileField})
        o.fields.push_back(platform::ToUtf8(h.window.field(id)));
    if (std::string(folderKind) == "writable") {
        EXPECT_TRUE(r->recorder.writable());
        // The record, and the station's log in its two forms.
        std::vector<std::string> files = platform::ListFiles((h.folder.path() / "rec").string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files.size(), 3u);
        if (files.size() == 3) {
            EXPECT_TRUE(record::IsRecordName(files[0])) << files[0];
            EXPECT_EQ(files[1], record::StationStem(platform::ComputerName()) + ".csv");
            EXPECT_EQ(files[2], record::StationStem(platform::ComputerName()) + ".jsonl");
        }
    }
    if (std::string(folderKind) == "unwritable") {
        EXPECT_FALSE(r->recorder.writable());
        EXPECT_TRUE(r->recorder.recordPath().empty());
        // Without a writable folder the recorder still gives a note that names the folder, and its
        // record path is empty.
        EXPECT_EQ(r->recorder.note(), L"No record: " +
                                          platform::Widen((file / "records").string().c_str()) +
                                          L" cannot be written");
    }
    return o;
}

TEST(Record, RecordingChangesNeitherTheDeviceTrafficNorTheWindow) {
    const Observed plain = RunCompleteUpdate("none");
    // More than 1000 calls and the full expected log show that a whole update ran, so the
    // equalities below compare real work.
    ASSERT_GT(plain.trace.size(), 1000u);
    ASSERT_EQ(plain.log.size(), std::size(expected::kCompleteUpdate));
    EXPECT_TRUE(RunCompleteUpdate("writable") == plain);
    EXPECT_TRUE(RunCompleteUpdate("unwritable") == plain);
}

TEST(Record, TheHistoryShowsTheNewestRecordsAndOnesCutShort) {
    // The folder holds: a finished record; a record cut short, with CRLF line ends; a "-log" name;
    // a record name without the record header; and a record header under a name that is not a
    // record's.
    testing_support::TempFolder folder;
    const auto write = [&](const char* name, const char* text) {
        std::ofstream(folder.path() / name) << text;
    };
    write("20261210-090000-1A2B.txt",
          "QDX-Update record\nStarted: 2026-12-10 09:00:00\n"
          "Device at start: USB Interface: Ready | Firmw. Version: 2.4.0.0 | Serial Number: 1A2B\n"
          "+0.050 Blue  Start Update\nResult: ERROR\nDuration: 3.000 s\n"
          "Device at end: USB Interface: Ready | Firmw. Version: 0.6.0.2 | Serial Number: 1A2B\n");
    write("20261211-100000-unknown.txt",  // the tool was killed: no end
          "QDX-Update record\r\nStarted: 2026-12-11 10:00:00\r\n"
          "Device at start: USB Interface: Ready | Firmw. Version: 0.6.0.2 | Serial "
          "Number:\r\n+0.050 Blue  Start Update\r\n");
    write("20261211-110000-log.txt", "a saved log, not a record\n");
    write("20261209-080000-1A2B.txt", "not a record\n");
    write("notes.txt", "QDX-Update record\n");
    // Only the two true records are listed, newest first. The cut-short one shows "?" for its
    // serial and end version, "no end" for its result and "-" for its duration.
    EXPECT_EQ(record::HistoryLines(folder.path().string(), 10),
              (std::vector<std::wstring>{
                  L"2026-12-11 10:00:00  ?  0.6.0.2 -> ?  no end  -",
                  L"2026-12-10 09:00:00  1A2B  2.4.0.0 -> 0.6.0.2  ERROR  3.000 s"}));
    // The second argument limits how many lines are returned.
    EXPECT_EQ(record::HistoryLines(folder.path().string(), 1).size(), 1u);
    // A folder that does not exist gives an empty history rather than an error.
    EXPECT_TRUE(record::HistoryLines((folder.path() / "missing").string(), 10).empty());
}

// A saved or copied log starts with what tells it from any other: the tool's
// version, the time, the serial number shown, the working folder.
TEST(Record, ASavedLogsHeaderNamesTheToolTimeDeviceAndFolder) {
    Harness h;
    Recorded r(h, (h.folder.path() / "records").string());
    // Four lines: the tool and the save time, the serial number shown, the working folder, and an
    // empty line.
    EXPECT_EQ(r.recorder.SavedLogHeader({2026, 12, 13, 1, 2, 3}),
              (std::vector<std::wstring>{L"QDX-Update 1.0.0 log, saved 2026-12-13 01:02:03",
                                         L"Serial Number:",
                                         L"Working folder: " + fs::current_path().wstring(), L""}))
        << "before the first poll: no serial number yet";
    // After one tick the poll has read the device, so the header names its serial number.
    h.TickWith(r.logic);
    EXPECT_EQ(r.recorder.SavedLogHeader({2026, 12, 13, 1, 2, 3})[1], L"Serial Number: 1A2B");
}

TEST(Record, SavedLogHoldsTheShownLinesAsUtf8) {
    testing_support::TempFolder folder;
    const std::string target = (folder.path() / "new" / "records").string();
    const std::vector<std::wstring> lines = {L"Start Update", L"", L"Gr\u00fc\u00dfe \u20ac"};
    // The target's missing parent folders are created, and the file is named from the time with a
    // "-log" ending.
    const std::string path = record::SaveLogLines(target, lines, {2026, 1, 2, 3, 4, 5});
    EXPECT_EQ(path, target + "/20260102-030405-log.txt");
    std::string text;
    ASSERT_TRUE(platform::ReadFileText(path, text, 1000));
    // Each line is written as UTF-8 followed by a newline, and the empty line is kept as an empty
    // line.
    EXPECT_EQ(text,
              "Start Update\n\nGr\xc3\xbc\xc3\x9f"
              "e \xe2\x82\xac\n");
    EXPECT_EQ(record::SaveLogLines(target, lines, {2026, 1, 2, 3, 4, 5}),
              target + "/20260102-030405-log-2.txt")
        << "a second save in the same second gets a name of its own";
    // A target beneath a regular file cannot be created, and the save returns an empty path.
    EXPECT_EQ(record::SaveLogLines((fs::path(path) / "x").string(), lines, {2026, 1, 2, 3, 4, 5}),
              "");
}

// Save As: the chosen file is replaced as a whole, and a file that cannot
// be written leaves what is there as it was and nothing beside it.
TEST(Record, SaveLogAsReplacesTheChosenFileWhole) {
    testing_support::TempFolder folder;
    const std::string path = (folder.path() / "chosen.txt").string();
    std::ofstream(path) << "an older file, longer than the log that replaces it\n";
    // The existing, longer file must be replaced as a whole, with nothing of its old tail left
    // behind.
    ASSERT_TRUE(record::SaveLogAs(path, {L"Start Update", L"\u20ac"}));
    std::string text;
    ASSERT_TRUE(platform::ReadFileText(path, text, 1000));
    EXPECT_EQ(text, "Start Update\n\xe2\x82\xac\n");

    const fs::path inTheWay = folder.path() / "a-folder.txt";
    fs::create_directory(inTheWay);
    // Saving fails on a path that is a folder, and on a path inside a missing folder; unlike
    // SaveLogLines, SaveLogAs does not create folders.
    EXPECT_FALSE(record::SaveLogAs(inTheWay.string(), {L"x"}));
    EXPECT_FALSE(record::SaveLogAs((folder.path() / "missing" / "x.txt").string(), {L"x"}));
    EXPECT_TRUE(fs::is_directory(inTheWay));
    // After the failed saves only the two names must remain, with no stray file beside them.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a-folder.txt", "chosen.txt"}));
}

// The names the recorder and Save give are the ones the history takes for a
// record's, or not.
TEST(Record, FileNamesAreReadBackAsWritten) {
    const platform::LocalTime t{2026, 12, 11, 14, 30, 12};
    const struct {
        std::string name;
        bool isRecord;
    } cases[] = {
        {record::RecordStem(t, 0x1A2B) + record::kFileEnding, true},
        {record::RecordStem(t, -1) + record::kFileEnding, true},
        {record::RecordStem(t, 0x1A2B) + "-2" + record::kFileEnding, true},
        {record::SavedLogStem(t) + record::kFileEnding, false},
        {record::SavedLogStem(t) + "-2" + record::kFileEnding, false},
        {record::RecordStem(t, 0x1A2B) + ".log", false},
        {"parameters-1A2B.txt", false},
    };
    EXPECT_EQ(cases[0].name, "20261211-143012-1A2B.txt");
    EXPECT_EQ(cases[1].name, "20261211-143012-unknown.txt");
    EXPECT_EQ(cases[3].name, "20261211-143012-log.txt");
    // A serial number of -1 is named "unknown". A "-2" suffix keeps a name a record's, while a
    // saved log's stem, a .log ending or a parameters file are not taken for records.
    for (const auto& c : cases) EXPECT_EQ(record::IsRecordName(c.name), c.isRecord) << c.name;
}

}  // namespace

// Every record holds the system parameters its update read, in the kept
// file's format: the lines, saved as a file, read back as the device's values.
// A mark that could not be cleared is told there too.
TEST(Record, HoldsTheParametersReadAsAKeptFileAndAMarkNotCleared) {
    enum class Obstacle { None, OtherValuesInTheMark, AFolderAtTheLastFile };
    // The first pass has no obstacle. The second overwrites the pending mark with other values
    // during the stage. The third puts a folder where the last file goes, so the rename is
    // refused.
    for (const Obstacle obstacle :
         {Obstacle::None, Obstacle::OtherValuesInTheMark, Obstacle::AFolderAtTheLastFile}) {
        Harness h;
        const std::string folder = (h.folder.path() / "records").string();
        Recorded r(h, folder);
        // One timer tick polls the device, so its serial number is known before Update.
        r.logic.OnTimer();
        const auto originals = h.device.SystemParameters();
        const std::filesystem::path pending = h.engine.kept.PendingPath(0x1A2B);
        const std::filesystem::path last = h.engine.kept.LastPath(0x1A2B);
        if (obstacle == Obstacle::AFolderAtTheLastFile) std::filesystem::create_directory(last);
        r.logic.OnUpdateButton();
        // Waiting for the parameter stage gives the moment to change the pending mark while the
        // stage runs.
        ASSERT_TRUE(h.TickUntilWith(
            r.logic, [&] { return h.engine.state.updateStep == update::kStepWaitParameterStage; }));
        update::ParameterArray other{};
        if (obstacle == Obstacle::OtherValuesInTheMark) {
            // Another program put other values in the mark while the stage ran.
            std::ofstream(pending, std::ios::trunc) << update::KeptParametersText(0x1A2B, other);
        }
        ASSERT_TRUE(h.TickUntilWith(
            r.logic, [&] { return h.engine.state.updateStep == update::kStepIdle; }));
        ASSERT_EQ(h.LogTexts().back(), L"QDX-Update OK");
        const std::vector<std::string> record = Lines(r.recorder.recordPath());
        // The parameters follow this heading line in the record.
        const auto at = std::find(record.begin(), record.end(),
                                  "System parameters read (the lines of parameters-1A2B.txt):");
        ASSERT_NE(at, record.end());
        std::string kept;
        // The kept text runs from the line after the heading up to and including its Checksum
        // line.
        for (auto line = at + 1; line != record.end(); ++line) {
            kept += *line + "\n";
            if (line->rfind("Checksum: ", 0) == 0) break;
        }
        // Parsing the lines as a kept file for the same serial must give a readable file whose
        // values are the device's before the update.
        const update::KeptFile file = update::ParseKeptParameters(kept, 0x1A2B);
        ASSERT_EQ(file.state, update::KeptFile::State::Read) << file.reason << "\n" << kept;
        EXPECT_EQ(file.values, originals);
        const bool told = std::any_of(record.begin(), record.end(), [](const std::string& line) {
            return line.rfind(
                       "System Parameter mark not cleared: parameters-1A2B-pending.txt "
                       "could not be renamed to parameters-1A2B.txt (",
                       0) == 0;
        });
        // The mark that was not cleared is reported in the record only when there is an obstacle,
        // and the pending file then stays on disk.
        EXPECT_EQ(told, obstacle != Obstacle::None);
        EXPECT_EQ(std::filesystem::exists(pending), obstacle != Obstacle::None);
        if (obstacle == Obstacle::OtherValuesInTheMark) {
            EXPECT_EQ(h.engine.kept.LoadPending(0x1A2B).values, other) << "left as it was";
        }
        // The folder put at the last file's path is left in place.
        EXPECT_EQ(std::filesystem::is_directory(last), obstacle == Obstacle::AFolderAtTheLastFile);
    }
}
