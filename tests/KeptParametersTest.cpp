// The device's system parameters kept on disk: which values the parameter
// stage programs, decided before anything is erased; files that cannot be read
// are never used, overwritten or renamed; a missing safety copy is said before
// the erase; the mark goes when the stage's success is taken.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Text.h"
#include "platform/UserFiles.h"
#include "tests/Harness.h"
#include "update/KeptParameters.h"

using sim::Op;
using testing_support::Harness;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSerial = 0x1A2B;  // the simulated device's
constexpr uint8_t kParameterSector = 4;

std::string AllLines(const Harness& h) {
    std::string all;
    for (const std::wstring& line : h.LogTexts()) all += platform::ToUtf8(line) + "\n";
    return all;
}

bool HasLineStarting(const Harness& h, const std::wstring& start, ui::LogColour colour) {
    for (const ui::LogLine& line : h.window.log().lines())
        if (line.text.rfind(start, 0) == 0 && line.colour == colour) return true;
    return false;
}

size_t ParameterErases(Harness& h) {
    size_t n = 0;
    for (const sim::Call& call : h.device.Trace())
        n += call.op == Op::EraseSector && call.args[0] == kParameterSector;
    return n;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

update::ParameterArray Values() {
    update::ParameterArray values{};
    for (int n = 0; n < update::kParameterCount; ++n)
        values[static_cast<size_t>(n)] = n * 1000003 - 7;
    values[5] = INT32_MIN;
    values[6] = INT32_MAX;
    return values;
}

// The values' lines of a kept file's text, and the lines around them.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Damaged files, as a text to put at the path (or a thing made there).
struct Damage {
    const char* what;
    std::function<void(const fs::path&, const std::string& good)> make;
};

std::vector<Damage> Damages() {
    return {
        {"cut short",
         [](const fs::path& p, const std::string& good) { WriteAll(p, good.substr(0, 600)); }},
        {"a line doubled",
         [](const fs::path& p, const std::string& good) {
             auto lines = SplitLines(good);
             lines.insert(lines.begin() + 10, lines[10]);
             WriteAll(p, JoinLines(lines));
         }},
        {"two lines swapped",
         [](const fs::path& p, const std::string& good) {
             auto lines = SplitLines(good);
             std::swap(lines[10], lines[11]);
             WriteAll(p, JoinLines(lines));
         }},
        {"one digit changed",
         [](const fs::path& p, const std::string& good) {
             auto lines = SplitLines(good);
             lines[6] = "2 6";  // the hardware version, edited
             WriteAll(p, JoinLines(lines));
         }},
        {"a value beyond 32 bits",
         [](const fs::path& p, const std::string& good) {
             auto lines = SplitLines(good);
             lines[4] = "0 4294967295";
             WriteAll(p, JoinLines(lines));
         }},
        {"another device's file renamed",
         [](const fs::path& p, const std::string&) {
             WriteAll(p, update::KeptParametersText(0x2C3D, Values()));
         }},
        {"something after its checksum",
         [](const fs::path& p, const std::string& good) { WriteAll(p, good + "0 1\n"); }},
        {"empty", [](const fs::path& p, const std::string&) { WriteAll(p, ""); }},
        {"100 MB",
         [](const fs::path& p, const std::string& good) {
             WriteAll(p, good);
             fs::resize_file(p, 100u << 20);
         }},
        {"a FIFO",
         [](const fs::path& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero",
         [](const fs::path& p, const std::string&) { fs::create_symlink("/dev/zero", p); }},
        {"a link to a whole file",
         [](const fs::path& p, const std::string& good) {
             WriteAll(p.string() + ".real", good);
             fs::create_symlink(p.string() + ".real", p);
         }},
    };
}

// An update run until the parameter stage is to start (kStepStartParameterStage)
// or its worker has been started (kStepWaitParameterStage).
void UpdateUntil(Harness& h, update::Step step) {
    h.dlg.OnUpdateButton();
    ASSERT_TRUE(h.TickUntil([&h, step] { return h.engine.state.updateStep == step; }));
}

// The device's parameter area erased behind the tool's back, as an update cut
// short in its parameter stage leaves it.
void EraseParameterArea(Harness& h) {
    sim::Device& d = h.device;
    ASSERT_NE(d.EnterBootloader(0), 0);
    d.Advance(d.config().rebootUs);
    ASSERT_NE(d.OpenLink(), 0);
    uint8_t status = 0xFF;
    ASSERT_GE(d.EraseSector(0, kParameterSector, &status), 1);
    ASSERT_EQ(status, 0);
    ASSERT_NE(d.RestartDevice(0), 0);
    d.Advance(d.config().rebootUs);
    ASSERT_EQ(d.ParametersAtNextStart()[2], -1);
}

}  // namespace

// ---- the files ------------------------------------------------------------------------------

TEST(KeptParameterFile, IsReadOnlyWhenWholeAndForTheDevice) {
    testing_support::TempFolder folder;
    update::KeptStore store;
    store.SetFolder(folder.path().string());
    std::string reason;
    ASSERT_TRUE(store.SavePending(kSerial, Values(), reason)) << reason;
    const fs::path pending = store.PendingPath(kSerial);
    const std::string good = ReadAll(pending);
    const update::KeptFile read = store.LoadPending(kSerial);
    ASSERT_EQ(read.state, update::KeptFile::State::Read);
    EXPECT_EQ(read.values, Values());
    EXPECT_NE(good.find("Serial number: 1A2B\n"), std::string::npos) << good;

    // What Windows editors and a record copied on Windows leave: CR LF.
    std::string crlf;
    for (const char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(update::ParseKeptParameters(crlf, kSerial).state, update::KeptFile::State::Read);
    // The files of the earlier version: the values alone.
    std::string earlier = "QDX-Update system parameters, pending\n";
    for (int n = 0; n < update::kParameterCount; ++n)
        earlier +=
            std::to_string(n) + " " + std::to_string(Values()[static_cast<size_t>(n)]) + "\n";
    const update::KeptFile old = update::ParseKeptParameters(earlier + "end\n", kSerial);
    EXPECT_EQ(old.state, update::KeptFile::State::Read);
    EXPECT_EQ(old.values, Values());

    for (const Damage& damage : Damages()) {
        fs::remove_all(pending);
        fs::remove(pending.string() + ".real");
        damage.make(pending, good);
        const update::KeptFile file = store.LoadPending(kSerial);
        EXPECT_EQ(file.state, update::KeptFile::State::NotRead) << damage.what;
        EXPECT_FALSE(file.reason.empty()) << damage.what;
    }
    fs::remove_all(pending);
    EXPECT_EQ(store.LoadPending(kSerial).state, update::KeptFile::State::Missing);
}

// A kept file (the mark or the last values) that cannot be read whole ends
// the update before the parameter area is erased, and stays as it was.
TEST(KeptParameters, AnUnreadableFileEndsTheUpdateBeforeTheEraseAndIsLeftAlone) {
    const std::string good = update::KeptParametersText(kSerial, Values());
    for (const bool asPending : {true, false}) {
        for (const Damage& damage : Damages()) {
            Harness h;
            const fs::path path =
                asPending ? h.engine.kept.PendingPath(kSerial) : h.engine.kept.LastPath(kSerial);
            damage.make(path, good);
            const auto status = fs::symlink_status(path);
            const std::string before = fs::is_regular_file(status) ? ReadAll(path) : "";
            h.Init();
            h.Tick();
            const auto originals = h.device.SystemParameters();
            ASSERT_TRUE(h.Update()) << damage.what;
            const std::string what = std::string(damage.what) + (asPending ? " (mark)" : " (last)");
            EXPECT_EQ(h.LogTexts().back(), L"QDX-Update ERROR") << what << "\n" << AllLines(h);
            EXPECT_TRUE(HasLineStarting(
                h, L"System Parameter ERROR: " + path.wstring() + L" cannot be read (",
                ui::LogColour::Red))
                << what << "\n"
                << AllLines(h);
            EXPECT_EQ(ParameterErases(h), 0u) << what;
            EXPECT_EQ(h.device.ParametersAtNextStart(), originals) << what;
            EXPECT_EQ(fs::symlink_status(path).type(), status.type()) << what;
            if (fs::is_regular_file(status)) {
                EXPECT_EQ(ReadAll(path), before) << what;
            }
            EXPECT_FALSE(fs::exists(asPending ? h.engine.kept.LastPath(kSerial)
                                              : h.engine.kept.PendingPath(kSerial)))
                << what << ": nothing renamed or written";
        }
    }
}

// Which values the parameter stage programs, after an earlier update of the
// same device left its files as a real update leaves them.
TEST(KeptParameters, TheDevicesOwnValuesAreNeverReplaced) {
    enum class Earlier { ElevenEraseFailures, Complete, None };
    enum class Device { AsBefore, Recalibrated, Erased };
    struct Case {
        const char* what;
        Earlier earlier;
        Device device;
        const wchar_t* ending;  // the last line, or the red line's start before "QDX-Update ERROR"
        bool programmed;        // the second update erased and programmed the area
    } cases[] = {
        {"mark left, area intact", Earlier::ElevenEraseFailures, Device::AsBefore, L"QDX-Update OK",
         true},
        {"mark left, then calibrated anew", Earlier::ElevenEraseFailures, Device::Recalibrated,
         L"System Parameter ERROR: the device's system parameters differ from those an "
         L"interrupted update kept in ",
         false},
        {"mark left, area erased since", Earlier::ElevenEraseFailures, Device::Erased,
         L"QDX-Update OK", true},
        {"last values kept, area erased", Earlier::Complete, Device::Erased, L"QDX-Update OK",
         true},
        {"last values kept, calibrated anew", Earlier::Complete, Device::Recalibrated,
         L"QDX-Update OK", true},
        {"nothing kept, area erased", Earlier::None, Device::Erased,
         L"System Parameter ERROR: the device's system parameters are erased and no values are "
         L"kept for serial number 1A2B here.",
         false},
    };
    for (const Case& c : cases) {
        Harness h;
        h.Init();
        h.Tick();
        const auto originals = h.device.SystemParameters();
        if (c.earlier == Earlier::Complete) {
            ASSERT_TRUE(h.Update());
            ASSERT_EQ(h.LogTexts().back(), L"QDX-Update OK");
        } else if (c.earlier == Earlier::ElevenEraseFailures) {
            UpdateUntil(h, update::kStepStartParameterStage);
            const auto next = static_cast<int64_t>(h.device.CountCalls(Op::EraseSector)) + 1;
            h.device.AddFault(sim::Refuses(Op::EraseSector, sim::kEraseFaultStatus)
                                  .From(next)
                                  .Times(update::kRetryLimit + 1));
            ASSERT_TRUE(h.TickUntil([&h] { return !h.engine.UpdateRuns(); }));
            ASSERT_EQ(h.LogTexts().back(), L"QDX-Update ERROR");
            ASSERT_TRUE(fs::exists(h.engine.kept.PendingPath(kSerial)));
            h.device.ClearFaults();
        }
        auto expected = originals;
        if (c.device == Device::Recalibrated) {
            expected[2] = 6;  // the hardware version and the date, calibrated anew
            expected[3] = 2612;
            h.device.SetSystemParameter(2, 6);
            h.device.SetSystemParameter(3, 2612);
        } else if (c.device == Device::Erased) {
            EraseParameterArea(h);
            for (int i = 0; i < 5 && h.engine.state.linkState != update::kLinkFirmware; ++i)
                h.Tick();
        }
        const fs::path pending = h.engine.kept.PendingPath(kSerial);
        const std::string pendingBefore = fs::exists(pending) ? ReadAll(pending) : "";
        h.device.ClearTrace();
        ASSERT_TRUE(h.Update()) << c.what;
        const std::vector<std::wstring> log = h.LogTexts();
        if (c.programmed) {
            EXPECT_EQ(log.back(), c.ending) << c.what << "\n" << AllLines(h);
            EXPECT_EQ(h.device.SystemParameters(), expected) << c.what;
            EXPECT_FALSE(fs::exists(pending)) << c.what << ": the mark went";
            const update::KeptFile last = h.engine.kept.LoadLast(kSerial);
            EXPECT_EQ(last.state, update::KeptFile::State::Read) << c.what;
            EXPECT_EQ(last.values, expected) << c.what;
        } else {
            EXPECT_EQ(log.back(), L"QDX-Update ERROR") << c.what << "\n" << AllLines(h);
            EXPECT_TRUE(HasLineStarting(h, c.ending, ui::LogColour::Red)) << c.what << "\n"
                                                                          << AllLines(h);
            EXPECT_EQ(ParameterErases(h), 0u) << c.what << ": nothing erased";
            EXPECT_EQ(fs::exists(pending) ? ReadAll(pending) : "", pendingBefore)
                << c.what << ": the mark stays as it was";
        }
        // The kept values come back only into an erased area, and say so.
        const bool restored = c.programmed && c.device == Device::Erased;
        const std::wstring source = c.earlier == Earlier::Complete
                                        ? L"System Parameter kept by the last update: "
                                          L"parameters-1A2B.txt"
                                        : L"System Parameter kept by an interrupted update: "
                                          L"parameters-1A2B-pending.txt";
        EXPECT_EQ(std::count(log.begin(), log.end(), source), restored ? 1 : 0) << c.what << "\n"
                                                                                << AllLines(h);
        if (c.device != Device::Recalibrated) {
            EXPECT_EQ(h.device.ParametersAtNextStart()[2], c.programmed ? 5 : -1) << c.what;
        }
    }
}

// A mark that holds 0xFFFFFFFF for every value (an earlier version wrote
// such files) is no kept value: a device that holds its values goes on, an
// erased one gets the last whole ones, and the last file is never replaced by
// the erased mark, even when no new safety copy can take its place.
TEST(KeptParameters, KeptValuesThatReadErasedAreNone) {
    for (const bool erasedDevice : {false, true}) {
        Harness h;
        h.Init();
        h.Tick();
        const auto originals = h.device.SystemParameters();
        ASSERT_TRUE(h.Update());
        const std::string lastBefore = ReadAll(h.engine.kept.LastPath(kSerial));
        update::ParameterArray erased;
        erased.fill(-1);
        const fs::path pending = h.engine.kept.PendingPath(kSerial);
        WriteAll(pending, update::KeptParametersText(kSerial, erased));
        fs::create_directory(pending.string() + ".new");  // no new safety copy can be made
        if (erasedDevice) EraseParameterArea(h);
        h.NewToolRun();  // a new run of the tool
        h.Init();
        h.Tick();
        ASSERT_TRUE(h.Update());
        EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK") << erasedDevice << "\n" << AllLines(h);
        EXPECT_EQ(h.device.SystemParameters(), originals) << erasedDevice;
        EXPECT_EQ(ReadAll(h.engine.kept.LastPath(kSerial)), lastBefore) << erasedDevice;
        EXPECT_EQ(h.engine.kept.LoadPending(kSerial).values, erased) << "left as it was";
    }
}

// An update that failed after its erase, with no safety copy on disk, is
// followed by one in the same run: the values this run read from the device
// come back, not older ones kept on disk by an earlier update.
TEST(KeptParameters, ASecondUpdateOfTheRunRestoresTheValuesItRead) {
    Harness h;
    h.Init();
    h.Tick();
    ASSERT_TRUE(h.Update());            // leaves the last values kept
    h.device.SetSystemParameter(2, 6);  // calibrated anew since
    const auto calibrated = h.device.SystemParameters();
    fs::create_directory(h.engine.kept.PendingPath(kSerial) + ".new");
    UpdateUntil(h, update::kStepStartParameterStage);
    const auto next = static_cast<int64_t>(h.device.CountCalls(Op::ProgramPage)) + 1;
    h.device.AddFault(
        sim::Fails(Op::ProgramPage, sim::kLinkError).From(next).Times(update::kRetryLimit + 1));
    ASSERT_TRUE(h.TickUntil([&h] { return !h.engine.UpdateRuns(); }));
    ASSERT_EQ(h.LogTexts().back(), L"QDX-Update ERROR");
    h.device.ClearFaults();
    ASSERT_TRUE(h.Update());
    const std::vector<std::wstring> log = h.LogTexts();
    EXPECT_EQ(log.back(), L"QDX-Update OK") << AllLines(h);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         L"System Parameter kept by an interrupted update of this run"),
              1)
        << AllLines(h);
    EXPECT_EQ(h.device.SystemParameters(), calibrated);
}

// A file of the earlier version holds no serial number and no checksum: it
// serves to compare, never to program an erased device blindly.
TEST(KeptParameters, AnEarlierVersionsFileIsComparedButNeverProgrammed) {
    for (const bool erasedDevice : {false, true}) {
        Harness h;
        h.Init();
        h.Tick();
        const auto originals = h.device.SystemParameters();
        std::string earlier = "QDX-Update system parameters, pending\n";
        for (int n = 0; n < update::kParameterCount; ++n)
            earlier +=
                std::to_string(n) + " " + std::to_string(originals[static_cast<size_t>(n)]) + "\n";
        WriteAll(h.engine.kept.PendingPath(kSerial), earlier + "end\n");
        if (erasedDevice) EraseParameterArea(h);
        h.Tick();
        h.device.ClearTrace();
        ASSERT_TRUE(h.Update());
        if (erasedDevice) {
            EXPECT_EQ(h.LogTexts().back(), L"QDX-Update ERROR") << AllLines(h);
            EXPECT_TRUE(HasLineStarting(h,
                                        L"System Parameter ERROR: " +
                                            fs::path(h.engine.kept.PendingPath(kSerial)).wstring() +
                                            L" was written by an earlier version",
                                        ui::LogColour::Red))
                << AllLines(h);
            EXPECT_EQ(ParameterErases(h), 0u);
        } else {
            EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK") << AllLines(h);
            EXPECT_FALSE(fs::exists(h.engine.kept.PendingPath(kSerial))) << "the mark went";
            EXPECT_EQ(h.engine.kept.LoadLast(kSerial).unchecked, false) << "now a whole file";
        }
    }
}

// Without a safety copy the update goes on, after a red line before the erase;
// whatever stands in the copy's way is left as it is.
TEST(KeptParameters, WithoutASafetyCopyARedLineComesBeforeTheErase) {
    enum class Way { FolderIsAFile, FolderAtThePendingFile };
    for (const Way way : {Way::FolderIsAFile, Way::FolderAtThePendingFile}) {
        Harness h;
        const fs::path pending = h.engine.kept.PendingPath(kSerial);
        if (way == Way::FolderIsAFile) {
            WriteAll(h.folder.path() / "records", "a file");
            h.engine.kept.SetFolder((h.folder.path() / "records").string());
        } else {
            fs::create_directory(pending);
        }
        h.Init();
        h.Tick();
        const auto originals = h.device.SystemParameters();
        ASSERT_TRUE(h.Update());
        const std::vector<std::wstring> log = h.LogTexts();
        EXPECT_EQ(log.back(), L"QDX-Update OK") << AllLines(h);
        const auto programming = std::find(log.begin(), log.end(), L"Programming System Parameter");
        ASSERT_NE(programming, log.begin());
        EXPECT_EQ((programming - 1)->rfind(L"System Parameter not kept: ", 0), 0u) << AllLines(h);
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::wstring& l) {
                                    return l.rfind(L"System Parameter not kept: ", 0) == 0;
                                }),
                  1);
        EXPECT_EQ(h.device.SystemParameters(), originals);
        if (way == Way::FolderAtThePendingFile) {
            EXPECT_TRUE(fs::is_directory(pending)) << "the folder in the way is left alone";
            EXPECT_FALSE(fs::exists(h.engine.kept.LastPath(kSerial)));
        }
    }
}

// The stage's success clears the mark at the tick that takes it, also when
// the window closes there and no further step runs.
TEST(KeptParameters, TheMarkGoesWhenTheWindowClosesAfterTheParameterStage) {
    Harness h;
    h.Init();
    h.Tick();
    UpdateUntil(h, update::kStepWaitParameterStage);
    ASSERT_TRUE(fs::exists(h.engine.kept.PendingPath(kSerial)));
    ASSERT_EQ(h.dlg.RequestClose(), ui::CloseAction::AfterStage);
    ASSERT_TRUE(h.TickUntil([&h] { return h.dlg.closeDue(); }));
    EXPECT_EQ(h.LogTexts().back(), L"Programming OK");
    EXPECT_FALSE(fs::exists(h.engine.kept.PendingPath(kSerial)));
    EXPECT_EQ(h.engine.kept.LoadLast(kSerial).values, h.device.SystemParameters());
}
