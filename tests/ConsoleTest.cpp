// The console program's window on virtual time with the simulated device: its
// standard output against the window's log, its JSON events, every exit code,
// interruptions, and a line of three devices.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/Text.h"
#include "record/UpdateRecorder.h"
#include "tests/CompleteUpdateLog.h"
#include "tests/Harness.h"
#include "ui/Shell.h"
#include "ui/console/ConsoleRun.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Harness;
using ui::console::Command;
using ui::console::ConsoleRun;
using ui::console::Options;

sim::Config OldBootloader() {
    sim::Config config;
    config.bootloaderVersion = {0, 6, 0, 1};
    return config;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> CompleteUpdateTexts() {
    std::vector<std::string> texts;
    for (const expected::LogEntry& e : expected::kCompleteUpdate)
        texts.push_back(platform::ToUtf8(e.text));
    return texts;
}

const char* ColourName(ui::LogColour stored) {
    return stored == expected::kBlue    ? "Blue"
           : stored == expected::kRed   ? "Red"
           : stored == expected::kGreen ? "Green"
                                        : "Black";
}

// One flat JSON object of strings and numbers, as the program writes them; an
// empty map when the line is not such an object.
std::map<std::string, std::string> ParseJsonLine(const std::string& line) {
    std::map<std::string, std::string> object;
    size_t i = 0;
    auto fail = [&] {
        object.clear();
        return object;
    };
    auto readString = [&](std::string& out) {
        if (i >= line.size() || line[i] != '"') return false;
        for (++i; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                ++i;
                return true;
            }
            if (c == '\\') {
                if (++i >= line.size()) return false;
                const char e = line[i];
                if (e == 'u') {
                    if (i + 4 >= line.size()) return false;
                    out.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16)));
                    i += 4;
                } else {
                    out.push_back(e);
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            } else {
                out.push_back(c);
            }
        }
        return false;
    };
    if (line.empty() || line[i++] != '{') return fail();
    for (;;) {
        std::string key, value;
        if (!readString(key) || i >= line.size() || line[i++] != ':') return fail();
        if (i < line.size() && line[i] == '"') {
            if (!readString(value)) return fail();
        } else {
            const size_t start = i;
            while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) ||
                                       line[i] == '.' || line[i] == '-'))
                ++i;
            if (i == start) return fail();
            value = line.substr(start, i - start);
        }
        object[key] = value;
        if (i >= line.size()) return fail();
        if (line[i] == '}') return i + 1 == line.size() ? object : fail();
        if (line[i++] != ',') return fail();
    }
}

// The console window on the harness's device and virtual time; its output
// collected.
struct Console {
    Console(Harness& h, const Options& options, const std::string& recordsName = "records")
        : harness(h),
          records((h.folder.path() / recordsName).string()),
          run(h.engine, options, Output(), records) {}

    ui::console::Output Output() {
        ui::console::Output output;
        output.out = [this](const std::string& text) { out += text; };
        output.err = [this](const std::string& text) { err += text; };
        output.nowMs = [] { return sim::Instance().NowUs() / 1000; };
        return output;
    }

    // Starts and ticks until the run ends (at most `limit` ticks); `during`
    // sees each tick after it ran. Returns the exit code, -1 when it never ended.
    int RunToEnd(const std::function<void(int)>& during = {}, int limit = 40000) {
        if (!run.Start()) return run.exitCode();
        for (int tick = 0; tick < limit; ++tick) {
            if (!testing_support::WaitWhileWorkerRuns(harness.engine)) return -1;
            sim::Instance().Advance(50'000);
            if (!run.Tick()) return run.exitCode();
            if (during) during(tick);
            if (run.ended()) return run.exitCode();
        }
        return -1;
    }

    std::vector<std::string> RecordFiles() const {
        std::vector<std::string> files;
        if (fs::exists(records))
            for (const auto& entry : fs::directory_iterator(records))
                if (entry.path().filename().string().rfind("station-", 0) != 0)
                    files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    Harness& harness;
    std::string records;
    std::string out, err;
    ConsoleRun run;
};

Options UpdateOptions(bool json = false) {
    Options options;
    options.command = Command::Update;
    options.json = json;
    return options;
}

std::vector<std::string> TraceOf(sim::Device& device) {
    std::vector<std::string> trace;
    for (const sim::Call& call : device.Trace()) {
        std::string text = sim::OpName(call.op);
        for (int64_t a : call.args) text += " " + std::to_string(a);
        trace.push_back(text + " = " + std::to_string(call.result));
    }
    return trace;
}

TEST(Console, ACompleteUpdatePrintsTheWindowsLogAndMakesTheWindowsDeviceCalls) {
    // The window's run: the Update button at the first tick that allows it.
    std::vector<std::string> windowTrace;
    {
        Harness h(OldBootloader());
        h.Init();
        h.Tick();
        ASSERT_TRUE(h.Update());
        windowTrace = TraceOf(h.device);
    }
    Harness h(OldBootloader());
    Console console(h, UpdateOptions());
    ASSERT_EQ(console.RunToEnd(), ui::kExitOk) << console.err;
    EXPECT_EQ(Lines(console.out), CompleteUpdateTexts());
    EXPECT_EQ(TraceOf(h.device), windowTrace) << "the same device calls, tick for tick";
    ASSERT_EQ(console.RecordFiles().size(), 1u);
    EXPECT_EQ(console.err, "Record: " + console.RecordFiles()[0] + "\n");
}

TEST(Console, JsonEventsParseAndTheirLogLinesAreTheWindowsLog) {
    Harness h(OldBootloader());
    Console console(h, UpdateOptions(true));
    ASSERT_EQ(console.RunToEnd(), ui::kExitOk);
    std::vector<std::map<std::string, std::string>> events;
    for (const std::string& line : Lines(console.out)) {
        events.push_back(ParseJsonLine(line));
        ASSERT_FALSE(events.back().empty()) << "not a JSON object: " << line;
    }
    std::vector<std::string> texts, colours;
    std::map<std::string, int> kinds;
    double lastSeconds = 0;
    for (const auto& e : events) {
        ++kinds[e.at("event")];
        if (e.at("event") != "log") continue;
        texts.push_back(e.at("text"));
        colours.push_back(e.at("colour"));
        const double seconds = std::stod(e.at("seconds"));
        EXPECT_GE(seconds, lastSeconds) << "seconds since the start never go back";
        lastSeconds = seconds;
    }
    EXPECT_EQ(texts, CompleteUpdateTexts());
    std::vector<std::string> expectedColours;
    for (const expected::LogEntry& e : expected::kCompleteUpdate)
        expectedColours.push_back(ColourName(e.colour));
    EXPECT_EQ(colours, expectedColours);
    EXPECT_GT(kinds["progress"], 10);
    EXPECT_GE(kinds["link"], 2) << "the link as opened, then the device's version and serial";
    const auto& end = events.back();
    EXPECT_EQ(end.at("event"), "end");
    EXPECT_EQ(end.at("result"), "OK");
    EXPECT_EQ(end.at("exit"), "0");
    EXPECT_GT(std::stod(end.at("duration")), lastSeconds - 0.001);
    ASSERT_EQ(console.RecordFiles().size(), 1u);
    EXPECT_EQ(end.at("record"), console.RecordFiles()[0]);
    EXPECT_EQ(kinds["end"], 1);
}

// Every way an update or a command ends, with its exit code and what the
// device saw.
TEST(Console, EachEndHasItsExitCode) {
    enum class Break { None, RemoveFirmwareFile, ShortenFpgaFile };
    const struct Case {
        const char* what;
        Command command;
        sim::Config config;
        Break brokenFile;
        int exitCode;
        const char* lastLine;  // of standard output
        bool deviceCalled;
    } cases[] = {
        {"a good update", Command::Update, OldBootloader(), Break::None, 0, "QDX-Update OK", true},
        {"eleven erase faults", Command::Update,
         [] {
             sim::Config c = OldBootloader();
             c.faults.push_back(sim::Refuses(sim::Op::EraseSector, sim::kEraseFaultStatus)
                                    .Times(update::kRetryLimit + 1));
             return c;
         }(),
         Break::None, 1, "QDX-Update ERROR", true},
        {"a missing file",
         Command::Update,
         {},
         Break::RemoveFirmwareFile,
         6,
         "File not found: QDX140-FW2500.Bic",
         false},
        {"a bad file", Command::Update, {}, Break::ShortenFpgaFile, 6, "QDX-Update ERROR", false},
        {"no device within --wait", Command::Update,
         [] {
             sim::Config c;
             c.plugged = false;
             return c;
         }(),
         Break::None, 5, "", true},
        {"info", Command::Info, {}, Break::None, 0, "", true},
        {"info from the boot loader", Command::Info,
         [] {
             sim::Config c;
             c.startInBootloader = true;
             return c;
         }(),
         Break::None, 5, "", true},
        {"restart", Command::Restart, {}, Break::None, 0, "Restart", true},
        {"a refused restart", Command::Restart,
         [] {
             sim::Config c;
             c.faults.push_back(sim::Fails(sim::Op::RestartDevice, 0).Always());
             return c;
         }(),
         Break::None, 1, "", true},
        {"check", Command::Check, {}, Break::None, 0, "File OK: QDX140-GA0010.Bic", false},
        {"check with a missing file",
         Command::Check,
         {},
         Break::RemoveFirmwareFile,
         6,
         "File not found: QDX140-FW2500.Bic",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(c.config);
        if (c.brokenFile == Break::RemoveFirmwareFile) fs::remove("QDX140-FW2500.Bic");
        if (c.brokenFile == Break::ShortenFpgaFile) fs::resize_file("QDX140-GA0010.Bic", 10);
        Options options;
        options.command = c.command;
        options.waitSeconds = 2;
        Console console(h, options);
        int ticks = 0;
        EXPECT_EQ(console.RunToEnd([&](int) { ++ticks; }), c.exitCode)
            << console.out << console.err;
        const std::vector<std::string> out = Lines(console.out);
        EXPECT_EQ(out.empty() ? "" : out.back(), c.lastLine) << console.out;
        EXPECT_EQ(!h.device.Trace().empty(), c.deviceCalled);
        if (c.exitCode == ui::kExitNoDevice) {
            EXPECT_EQ(ticks, 2 * ConsoleRun::kTicksPerSecond - 1) << "--wait 2";
            EXPECT_NE(console.err.find("no device answered within 2 s"), std::string::npos);
        }
        if (c.command == Command::Info && c.exitCode == 0) {
            ASSERT_EQ(out.size(), 5u);
            EXPECT_EQ(out[1].rfind("Serial Number:        01A2B", 0), 0u) << out[1];
        }
    }
}

// A Ctrl-C while a stage runs: the stage goes on to its end, then the tool
// ends with exit code 3 and says what the device is left as. A second one
// while the stage still runs asks the program to quit at once.
// The worker is held at its next page while the test interrupts: both
// interruptions come while the stage surely still runs.
std::atomic<bool> holdPages{false}, pageHeld{false};
device::ProgramPageFn simProgramPage = nullptr;
int32_t QDX_CALL HeldProgramPage(int32_t dev, uint8_t sector, uint32_t page, uint8_t* status) {
    pageHeld = holdPages.load();
    while (holdPages.load()) std::this_thread::yield();
    pageHeld = false;
    return simProgramPage(dev, sector, page, status);
}

TEST(Console, AnInterruptionNeverCutsAStage) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        Harness h(OldBootloader());
        simProgramPage = h.engine.device.ProgramPage;
        h.engine.device.ProgramPage = HeldProgramPage;
        Console console(h, UpdateOptions(json));
        bool interrupted = false, quitAsked = true;
        size_t erasesAtInterruption = 0;
        const int code = console.RunToEnd([&](int) {
            if (interrupted) return;
            holdPages = true;
            // The stage surely runs while its worker waits at a page: a
            // worker past its last page may end between the two
            // interruptions.
            while (!pageHeld && h.engine.ReadWorkerStatus() == update::WorkerStatus::Running)
                std::this_thread::yield();
            if (pageHeld) {
                interrupted = true;
                erasesAtInterruption = h.device.CountCalls(sim::Op::EraseSector);
                EXPECT_FALSE(console.run.Interrupt());
                quitAsked = console.run.Interrupt();
            }
            holdPages = false;
        });
        EXPECT_EQ(code, ui::kExitInterrupted);
        EXPECT_TRUE(quitAsked) << "a second interruption under a running stage quits at once";
        // The boot loader stage programmed its whole area after the interruption.
        EXPECT_TRUE(h.device.AreaValid(device::kBootloaderSector));
        EXPECT_GT(h.device.CountCalls(sim::Op::ProgramPage), erasesAtInterruption);
        EXPECT_EQ(h.device.CountCalls(sim::Op::RestartDevice), 0u) << "no step after the stage";
        const std::string summary =
            "closed after the stage ended: Programming OK - the device is in its boot loader; run "
            "Update again.";
        const std::vector<std::string> out = Lines(console.out);
        ASSERT_GE(out.size(), 2u);
        if (json) {
            EXPECT_EQ(ParseJsonLine(out[out.size() - 2]).at("summary"), summary);
            EXPECT_EQ(ParseJsonLine(out.back()).at("result"), "interrupted");
            EXPECT_EQ(ParseJsonLine(out.back()).at("exit"), "3");
        } else {
            EXPECT_EQ(out[out.size() - 2], "Programming OK");
            EXPECT_EQ(out.back(), summary);
            EXPECT_NE(console.err.find("ending after the running stage"), std::string::npos);
        }
    }
}

// A terminal that goes away may send its hang-up more than once, and a Ctrl-C
// may follow: no hang-up counts towards quitting at once, only a second
// Ctrl-C does. All are taken while a programming stage runs ('H' a hang-up,
// 'I' a Ctrl-C), as the program's loop takes the signals of one tick.
TEST(Console, AHangUpNeverCountsAsASecondInterruption) {
    const struct Case {
        const char* sent;
        bool quitsAtOnce;
    } cases[] = {
        {"HH", false},  {"HHHHHH", false}, {"HI", false}, {"IH", false},
        {"HIH", false}, {"HII", true},     {"IHI", true}, {"II", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        Harness h(OldBootloader());
        Console console(h, UpdateOptions());
        bool sent = false, quitAsked = false;
        std::string stage;
        size_t restartsWhenSent = 0;
        const int code = console.RunToEnd([&](int) {
            if (sent || h.engine.ReadWorkerStatus() != update::WorkerStatus::Running) return;
            sent = true;
            stage = Lines(console.out).back();
            restartsWhenSent = h.device.CountCalls(sim::Op::RestartDevice) +
                               h.device.CountCalls(sim::Op::EnterBootloader);
            for (const char* next = c.sent; *next != '\0' && !quitAsked; ++next) {
                if (*next == 'H')
                    console.run.HangUp();
                else
                    quitAsked = console.run.Interrupt();
            }
        });
        ASSERT_TRUE(sent);
        EXPECT_EQ(stage.rfind("Programming BIN-File Encrypted: ", 0), 0u) << stage;
        EXPECT_EQ(quitAsked, c.quitsAtOnce);
        EXPECT_EQ(code, ui::kExitInterrupted);
        const std::string told = c.sent[0] == 'H'
                                     ? "qdx-update-cli: the terminal was closed: ending after "
                                       "the running stage\n"
                                     : "qdx-update-cli: interrupted: ending after the running "
                                       "stage (Ctrl-C again quits at once)\n";
        EXPECT_EQ(console.err.rfind(told, 0), 0u) << console.err;
        if (c.quitsAtOnce) continue;
        // The stage ran to its end, and no step came after it.
        const std::vector<std::string> out = Lines(console.out);
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(out.end() - 3, out.end()),
                  (std::vector<std::string>{stage, "Programming OK",
                                            "closed after the stage ended: Programming OK - the "
                                            "device is in its boot loader; run Update again."}));
        EXPECT_EQ(h.device.CountCalls(sim::Op::RestartDevice) +
                      h.device.CountCalls(sim::Op::EnterBootloader),
                  restartsWhenSent);
    }
}

// What a cut-short update is said to have left, for each place it can stop.
TEST(Console, TheCloseSummarySaysHowTheUpdateEndedAndWhatTheDeviceIsLeftAs) {
    const struct Case {
        update::WorkerStatus worker;
        update::Step step;
        update::LinkState link;
        const wchar_t* lastLine;
        const wchar_t* summary;
    } cases[] = {
        {update::WorkerStatus::Running, update::kStepWaitFirmwareStage, update::kLinkBootloader,
         L"Programming BIN-File Encrypted: QDX140-FW2500.Bic",
         L"quit while the stage ran: Programming BIN-File Encrypted: QDX140-FW2500.Bic - the "
         L"device may be left partly programmed; run Update again."},
        {update::WorkerStatus::Idle, update::kStepWaitFirmwareStage, update::kLinkBootloader,
         L"Programming ERROR",
         L"closed after the stage ended: Programming ERROR - the device is in its boot loader; "
         L"run Update again."},
        {update::WorkerStatus::Idle, update::kStepCheckFiles, update::kLinkFirmware, L"",
         L"closed while the update waited: (no line yet) - the device is unchanged."},
        {update::WorkerStatus::Idle, update::kStepWaitFirmwareForFpga, update::kLinkAway,
         L"Programming OK",
         L"closed after the stage ended: Programming OK - the device does not answer (it may be "
         L"restarting); run Update again."},
        // In the settle second after the saves they are not yet confirmed.
        {update::WorkerStatus::Idle, update::kStepSettleBeforeEnd, update::kLinkFirmware,
         L"Save OK",
         L"closed while the update waited: Save OK - the device is updated; its parameters were "
         L"saved, but the device has not yet confirmed it; run Update again if in doubt."},
        {update::WorkerStatus::Idle, update::kStepEndOk, update::kLinkFirmware, L"Save OK",
         L"closed while the update waited: Save OK - the device is updated and its parameters are "
         L"saved."},
        // A file its stage refuses ends the update before any call that
        // changes the device: closed before the end's step ran.
        {update::WorkerStatus::Idle, update::kStepEndWithError, update::kLinkFirmware,
         L"Address ERROR: 0x5A5A5A5A",
         L"closed while the update waited: Address ERROR: 0x5A5A5A5A - the device is unchanged."},
    };
    for (const Case& c : cases) {
        update::Engine engine(sim::StaticLibrary());
        engine.state.workerStatus.store(static_cast<int32_t>(c.worker));
        engine.state.updateStep = c.step;
        engine.state.linkState = c.link;
        // What the engine knows: every place but the check of the files and
        // the bad file comes after the request into the boot loader.
        engine.state.deviceTouched =
            c.step != update::kStepCheckFiles && c.step != update::kStepEndWithError;
        EXPECT_EQ(ui::shell::CloseSummary(engine, c.lastLine), c.summary);
    }
}

// A line of three devices, the second of which refuses every erase.
TEST(Console, ALineOfDevicesEndsWithATableAndTheWorstResult) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        sim::Config config;
        config.lineSerials = {0x1A2B, 0x2C3D, 0x3E4F};
        config.lineFailing = 2;
        Harness h(config);
        Options options = UpdateOptions(json);
        options.repeat = true;
        Console console(h, options);
        int quietTicks = 0;
        const int code = console.RunToEnd([&](int) {
            // The line has ended (no device after the third): the operator stops.
            if (console.out.find(json ? "{\"event\":\"device\",\"serial\":\"3E4F\""
                                      : "Device 3E4F:") != std::string::npos &&
                ++quietTicks > 100)
                console.run.Interrupt();
        });
        EXPECT_EQ(code, ui::kExitUpdateError) << "one device failed";
        const std::vector<std::string> records = console.RecordFiles();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_NE(records[0].find("-1A2B"), std::string::npos);
        EXPECT_NE(records[1].find("-2C3D"), std::string::npos);
        EXPECT_NE(records[2].find("-3E4F"), std::string::npos);
        const std::vector<std::string> out = Lines(console.out);
        if (json) {
            std::vector<std::string> results;
            for (const std::string& line : out) {
                const auto e = ParseJsonLine(line);
                ASSERT_FALSE(e.empty()) << line;
                if (e.at("event") == "device")
                    results.push_back(e.at("serial") + " " + e.at("result"));
            }
            EXPECT_EQ(results, (std::vector<std::string>{"1A2B OK", "2C3D ERROR", "3E4F OK"}));
            const auto end = ParseJsonLine(out.back());
            EXPECT_EQ(end.at("devices"), "3");
            EXPECT_EQ(end.at("ok"), "2");
            EXPECT_EQ(end.at("exit"), "1");
            continue;
        }
        std::vector<std::string> summaries, table;
        bool inTable = false;
        for (const std::string& line : out) {
            if (line.rfind("Device ", 0) == 0)
                summaries.push_back(line.substr(0, line.find(" in ")));
            if (line.rfind("Devices: ", 0) == 0) inTable = true;
            if (inTable) table.push_back(line);
        }
        EXPECT_EQ(summaries, (std::vector<std::string>{"Device 1A2B: OK", "Device 2C3D: ERROR",
                                                       "Device 3E4F: OK"}));
        ASSERT_EQ(table.size(), 5u) << console.out;
        EXPECT_EQ(table[0], "Devices: 3 (2 OK, 1 not OK)");
        for (size_t row = 0; row < 3; ++row) {
            std::stringstream cells(table[row + 2]);
            std::string serial, result, seconds, unit, record;
            cells >> serial >> result >> seconds >> unit >> record;
            EXPECT_EQ(serial + " " + result,
                      (std::vector<std::string>{"1A2B OK", "2C3D ERROR", "3E4F OK"})[row]);
            EXPECT_EQ(record, records[row]);
        }
        // Each update's own lines are the window's: the good ones end "QDX-Update OK".
        EXPECT_EQ(std::count(out.begin(), out.end(), "QDX-Update OK"), 2);
        EXPECT_EQ(std::count(out.begin(), out.end(), "QDX-Update ERROR"), 1);
    }
}

// An interruption during the second device's update: that one is cut short
// after its stage, the table says so, and the exit code is 3.
TEST(Console, ALineInterruptedDuringAnUpdateEndsWithTheInterruption) {
    sim::Config config;
    config.lineSerials = {0x1A2B, 0x2C3D};
    Harness h(config);
    Options options = UpdateOptions(true);
    options.repeat = true;
    Console console(h, options);
    bool interrupted = false;
    const int code = console.RunToEnd([&](int) {
        if (!interrupted &&
            console.out.find("{\"event\":\"device\",\"serial\":\"1A2B\"") != std::string::npos &&
            h.engine.ReadWorkerStatus() == update::WorkerStatus::Running) {
            interrupted = true;
            EXPECT_FALSE(console.run.Interrupt());
        }
    });
    EXPECT_EQ(code, ui::kExitInterrupted);
    const std::vector<std::string> out = Lines(console.out);
    ASSERT_FALSE(out.empty());
    const auto end = ParseJsonLine(out.back());
    EXPECT_EQ(end.at("exit"), "3") << console.out;
    EXPECT_EQ(end.at("result"), "interrupted");
    EXPECT_EQ(end.at("devices"), "2");
    EXPECT_EQ(end.at("ok"), "1");
    EXPECT_EQ(console.RecordFiles().size(), 2u);
}

TEST(Console, TheCommandLineIsReadOrRefused) {
    const struct Case {
        std::vector<std::string> arguments;
        bool ok;
        Command command;
        int wait;
        bool json, repeat;
    } cases[] = {
        {{"update"}, true, Command::Update, 10, false, false},
        {{"--json", "--wait", "3", "update", "--repeat"}, true, Command::Update, 3, true, true},
        {{"info", "--folder", "x"}, true, Command::Info, 10, false, false},
        {{"-h"}, true, Command::Help, 10, false, false},
        {{"watch", "--help"}, true, Command::Help, 10, false, false},
        {{"--version"}, true, Command::Version, 10, false, false},
        {{}, false, Command::Help, 10, false, false},
        {{"flash"}, false, Command::Help, 10, false, false},
        {{"update", "info"}, false, Command::Update, 10, false, false},
        {{"info", "--repeat"}, false, Command::Info, 10, false, true},
        {{"update", "--wait"}, false, Command::Update, 10, false, false},
        {{"update", "--wait", "0"}, false, Command::Update, 10, false, false},
        {{"update", "--wait", "5s"}, false, Command::Update, 10, false, false},
        {{"update", "--expect-serial", "1a2b", "--away-limit", "60"},
         true,
         Command::Update,
         10,
         false,
         false},
        {{"update", "--repeat", "--stop-after", "3", "--again", "--scan"},
         true,
         Command::Update,
         10,
         false,
         true},
        {{"--records", "/tmp/line", "report", "/mnt/share"},
         true,
         Command::Report,
         10,
         false,
         false},
        {{"update", "--expect-serial", "1A2G"}, false, Command::Update, 10, false, false},
        {{"update", "--expect-serial", "100000000"}, false, Command::Update, 10, false, false},
        {{"update", "--repeat", "--expect-serial", "1A2B"},
         false,
         Command::Update,
         10,
         false,
         true},
        {{"update", "--stop-after", "3"}, false, Command::Update, 10, false, false},
        {{"update", "--repeat", "--stop-after", "0"}, false, Command::Update, 10, false, true},
        {{"info", "--away-limit", "5"}, false, Command::Info, 10, false, false},
        {{"update", "--records", ""}, false, Command::Update, 10, false, false},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        std::string joined;
        for (const std::string& a : c.arguments) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(ui::console::ParseArguments(c.arguments, options, error), c.ok) << error;
        EXPECT_EQ(error.empty(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(options.command, c.command);
        EXPECT_EQ(options.waitSeconds, c.wait);
        EXPECT_EQ(options.json, c.json);
        EXPECT_EQ(options.repeat, c.repeat);
    }
    Options line;
    std::string error;
    ASSERT_TRUE(ui::console::ParseArguments(
        {"--records", "/r", "update", "--expect-serial", "1a2b", "--away-limit", "60"}, line,
        error));
    EXPECT_EQ(line.expectSerial, 0x1A2B);
    EXPECT_EQ(line.awayLimitSeconds, 60);
    EXPECT_EQ(line.records, "/r");
    Options report;
    ASSERT_TRUE(ui::console::ParseArguments({"report", "/mnt/share"}, report, error)) << error;
    EXPECT_EQ(report.reportFolder, "/mnt/share");
    const std::string help = ui::console::HelpText("1.0.0");
    for (const char* code : {"  0  ", "  1  ", "  2  usage", "  3  interrupted", "  4  ", "  5  ",
                             "  6  ", "  8  ", "  9  "})
        EXPECT_NE(help.find(code), std::string::npos) << code;
}

TEST(Console, WatchPrintsEachChangeOfTheLinkUntilInterrupted) {
    sim::Config config;
    config.unplugAtUs = 1'000'000;
    config.unplugForUs = 1'000'000;
    Harness h(config);
    Options options;
    options.command = Command::Watch;
    Console console(h, options);
    const int code = console.RunToEnd([&](int tick) {
        if (tick == 100) console.run.Interrupt();
    });
    EXPECT_EQ(code, ui::kExitOk);
    // The serial number field keeps the last one read while the device is away.
    EXPECT_EQ(Lines(console.out),
              (std::vector<std::string>{
                  "USB Interface: Ready | Firmw. Version: | Serial Number:",
                  "USB Interface: Ready | Firmw. Version: 2.4.0.0 | Serial Number: 1A2B",
                  "USB Interface: ERROR -1 | Firmw. Version: | Serial Number: 1A2B",
                  "USB Interface: Ready | Firmw. Version: | Serial Number: 1A2B",
                  "USB Interface: Ready | Firmw. Version: 2.4.0.0 | Serial Number: 1A2B",
              }));
}

// ---- a production line ---------------------------------------------------------------------

bool Writes(sim::Op op) {
    using sim::Op;
    return op == Op::EnterBootloader || op == Op::EraseSector || op == Op::ProgramPage ||
           op == Op::WritePageBlock || op == Op::WritePageWord || op == Op::RestartDevice ||
           op == Op::SaveModuleParameters || op == Op::SaveUserParameters ||
           op == Op::WriteModuleParameter || op == Op::JtagWrite || op == Op::JtagWriteEncrypted ||
           op == Op::JtagControl;
}

// A label that does not match the device: refused with exit code 8 and both
// numbers, before anything is written; a device in its boot loader cannot
// tell its number and is refused too.
TEST(Line, AWrongLabelTouchesNothing) {
    for (const bool inBootloader : {false, true}) {
        sim::Config config;
        config.startInBootloader = inBootloader;
        Harness h(config);
        Options options = UpdateOptions();
        options.expectSerial = 0x2C3D;
        Console console(h, options);
        EXPECT_EQ(console.RunToEnd(), ui::kExitWrongDevice) << inBootloader;
        for (const sim::Call& c : h.device.Trace()) EXPECT_FALSE(Writes(c.op)) << sim::OpName(c.op);
        EXPECT_NE(console.err.find("expected the device with serial 2C3D"), std::string::npos)
            << console.err;
        if (!inBootloader) {
            EXPECT_NE(console.err.find("serial 1A2B answers"), std::string::npos) << console.err;
        }
        EXPECT_TRUE(console.RecordFiles().empty());
    }
    // The label that matches: the update runs.
    Harness h;
    Options options = UpdateOptions();
    options.expectSerial = 0x1A2B;
    Console console(h, options);
    EXPECT_EQ(console.RunToEnd(), ui::kExitOk) << console.err;
}

// Devices of the line in order, with their results, from the JSON events.
std::vector<std::string> DeviceResults(const std::string& out) {
    std::vector<std::string> results;
    for (const std::string& line : Lines(out)) {
        const auto e = ParseJsonLine(line);
        if (!e.empty() && e.at("event") == "device")
            results.push_back(e.at("serial") + " " + e.at("result"));
    }
    return results;
}

// A batch that goes wrong: the line stops after the third device in a row that
// did not end OK, says why, and ends with exit code 1.
TEST(Line, StopAfterStopsTheLineAfterThatManyFailuresInARow) {
    sim::Config config;
    config.lineSerials = {0x1A2B, 0x2C3D, 0x3E4F, 0x4A5B, 0x5C6D};
    config.faults.push_back(sim::Refuses(sim::Op::ProgramPage, sim::kProgramFaultStatus).Always());
    Harness h(config);
    Options options = UpdateOptions(true);
    options.repeat = true;
    options.stopAfter = 3;
    Console console(h, options);
    EXPECT_EQ(console.RunToEnd(), ui::kExitUpdateError);
    EXPECT_EQ(DeviceResults(console.out),
              (std::vector<std::string>{"1A2B ERROR", "2C3D ERROR", "3E4F ERROR"}));
    EXPECT_NE(console.err.find("3 devices in a row did not end OK: the line stops"),
              std::string::npos)
        << console.err;
}

// Every event of a device's update in a line names the device once its
// firmware told its number; a device that arrives in its boot loader is not
// named after the one before it, in its events, its record and the table.
TEST(Line, EachEventNamesItsDeviceAndARecordNeverNamesAnother) {
    sim::Config config;
    config.lineSerials = {0x1A2B, 0x2C3D};
    config.startInBootloader = true;
    Harness h(config);
    Options options = UpdateOptions(true);
    options.repeat = true;
    Console console(h, options);
    int quietTicks = 0;
    console.RunToEnd([&](int) {
        if (DeviceResults(console.out).size() == 2 && ++quietTicks == 100) console.run.Interrupt();
    });
    ASSERT_EQ(DeviceResults(console.out), (std::vector<std::string>{"1A2B OK", "2C3D OK"}));
    // The events up to each device's own event, from its Start Update on.
    std::string device;
    std::vector<std::string> named;
    bool inUpdate = false;
    for (const std::string& line : Lines(console.out)) {
        const auto e = ParseJsonLine(line);
        ASSERT_FALSE(e.empty()) << line;
        if (e.at("event") == "log" && e.at("text") == "Start Update") inUpdate = true;
        if (e.at("event") == "device") {
            inUpdate = false;
            continue;
        }
        // A link event's "serial" is the serial number field as shown.
        if (!inUpdate || e.at("event") == "end" || e.at("event") == "link") continue;
        const auto serial = e.find("serial");
        // Before the firmware tells it, the number is not known: no serial.
        if (serial != e.end()) named.push_back(serial->second);
        if (e.at("event") == "log" && e.at("text") == "QDX-Update OK") {
            ASSERT_NE(serial, e.end()) << "the end of an update names its device";
            device = serial->second;
        }
    }
    std::vector<std::string> distinct = named;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct, (std::vector<std::string>{"1A2B", "2C3D"}));
    const std::vector<std::string> records = console.RecordFiles();
    ASSERT_EQ(records.size(), 2u);
    for (const std::string& record : records)
        EXPECT_EQ(record.find("-1A2B"), std::string::npos) << record;
}

// A device that goes away for good during an update: with --away-limit the
// update ends after that long, with a line every 30 s while it waits, what the
// device is left as, and exit code 9; without it, it waits on.
TEST(Line, AwayLimitEndsAnUpdateWhoseDeviceStaysAway) {
    sim::Config config;
    config.unplugAtUs = 4'000'000;  // in the firmware stage, for good
    {
        Harness h(config);
        Options options = UpdateOptions(true);
        options.awayLimitSeconds = 100;
        Console console(h, options);
        EXPECT_EQ(console.RunToEnd(), ui::kExitDeviceAway) << console.err;
        EXPECT_NE(console.err.find("no answer for 60 s"), std::string::npos) << console.err;
        EXPECT_NE(console.err.find("no answer for 90 s"), std::string::npos) << console.err;
        EXPECT_EQ(console.err.find("no answer for 120 s"), std::string::npos) << console.err;
        EXPECT_NE(console.err.find("has not answered for 100 s: the update ends"),
                  std::string::npos);
        const std::vector<std::string> out = Lines(console.out);
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(ParseJsonLine(out.back()).at("result"), "device away");
        EXPECT_EQ(ParseJsonLine(out.back()).at("exit"), "9");
        EXPECT_EQ(ParseJsonLine(out[out.size() - 2]).at("event"), "interrupted");
    }
    // Unlimited: still waiting after ten minutes.
    Harness h2(config);
    Console waiting(h2, UpdateOptions(true));
    EXPECT_EQ(waiting.RunToEnd({}, 12000), -1);
}

// A line that reads each device's label: a device whose number differs from
// its label is not touched and the line goes on; the next one, whose label
// matches (as a scanner may type it), is updated.
TEST(Line, AScannedLabelThatDiffersLeavesTheDeviceUntouched) {
    Harness h;
    Options options = UpdateOptions(true);
    options.repeat = true;
    options.scan = true;
    Console console(h, options);
    console.run.LabelScanned("2C3D");
    size_t writesBeforeSwap = 0;
    bool swapped = false, labelled = false;
    int quiet = 0;
    console.RunToEnd([&](int) {
        if (!swapped && console.err.find("not touched") != std::string::npos) {
            for (const sim::Call& c : h.device.Trace()) writesBeforeSwap += Writes(c.op);
            swapped = true;
            h.device.SwapDevice(0x2C3D, h.device.SystemParameters());
        }
        if (swapped && !labelled &&
            console.err.find("scan the label", console.err.find("not touched")) !=
                std::string::npos) {
            labelled = true;
            console.run.LabelScanned(" 2c3d\r");
        }
        if (!DeviceResults(console.out).empty() && ++quiet == 100) console.run.Interrupt();
    });
    EXPECT_TRUE(swapped) << console.err;
    EXPECT_EQ(writesBeforeSwap, 0u) << "the device whose label differs was written to";
    EXPECT_NE(console.err.find("label 2C3D, but serial 1A2B answers: not touched"),
              std::string::npos)
        << console.err;
    EXPECT_EQ(DeviceResults(console.out), (std::vector<std::string>{"2C3D OK"}));
}

// The same device plugged in again: after an ERROR it is updated again;
// after OK it is reported as done and left alone, unless --again.
TEST(Line, TheSameDeviceAgainIsUpdatedAfterAnErrorAndLeftAloneAfterOk) {
    const struct Case {
        const char* what;
        int failing;
        bool again;
        std::vector<std::string> results;
        bool reported;
    } cases[] = {
        {"after an error", 1, false, {"1A2B ERROR", "1A2B OK"}, false},
        {"after OK", 0, false, {"1A2B OK"}, true},
        {"after OK, --again", 0, true, {"1A2B OK", "1A2B OK"}, false},
    };
    for (const Case& c : cases) {
        sim::Config config;
        config.lineSerials = {0x1A2B, 0x1A2B};
        config.lineFailing = c.failing;
        Harness h(config);
        Options options = UpdateOptions(true);
        options.repeat = true;
        options.again = c.again;
        Console console(h, options);
        int quietTicks = 0;
        console.RunToEnd(
            [&](int) {
                if (DeviceResults(console.out).size() +
                            (console.err.find("not again") != std::string::npos) >=
                        2 &&
                    ++quietTicks == 200)
                    console.run.Interrupt();
            },
            20000);
        EXPECT_EQ(DeviceResults(console.out), c.results) << c.what;
        EXPECT_EQ(console.err.find("serial 1A2B was updated OK in this run: not again") !=
                      std::string::npos,
                  c.reported)
            << c.what << ": " << console.err;
    }
}

}  // namespace

// With --json, a safety copy of the parameters that cannot be written is an
// event of its own, before the erase, besides its red log line.
TEST(Console, NoSafetyCopyOfTheParametersIsAJsonEventBeforeTheErase) {
    Harness h;
    // Where the copy goes, a folder stands in the way.
    fs::create_directories(h.engine.kept.PendingPath(0x1A2B));
    Console console(h, UpdateOptions(true));
    ASSERT_EQ(console.RunToEnd(), ui::kExitOk) << console.out;
    std::vector<std::string> kinds, texts;
    for (const std::string& line : Lines(console.out)) {
        const auto e = ParseJsonLine(line);
        ASSERT_FALSE(e.empty()) << line;
        kinds.push_back(e.at("event"));
        texts.push_back(e.count("text") ? e.at("text") : "");
    }
    const auto event = std::find(kinds.begin(), kinds.end(), "parameters-not-kept");
    ASSERT_NE(event, kinds.end()) << console.out;
    const std::string& text = texts[static_cast<size_t>(event - kinds.begin())];
    EXPECT_EQ(text.rfind("System Parameter not kept: ", 0), 0u) << text;
    const auto programming = std::find(texts.begin(), texts.end(), "Programming System Parameter");
    ASSERT_NE(programming, texts.end());
    EXPECT_LT(event - kinds.begin(), programming - texts.begin());
}

namespace {

// True when `text` is well-formed UTF-8 (the Unicode standard's table of
// well-formed byte sequences).
bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t more = 0;
        unsigned char low = 0x80, high = 0xBF;  // of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + more >= text.size()) return false;
        for (size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        }
        i += more + 1;
    }
    return true;
}

// Each event as one JSON line, its members in their order, and as text. The
// lines are the format scripts read (README): times with three decimals,
// control characters as \u00XX, any other character as it is.
TEST(Console, EachEventIsWrittenWithItsMembersAsJsonAndAsText) {
    ui::console::DeviceLine line;
    line.Ended({"1A2B", "OK", "/r/1.txt", 8.1984}, 0x1A2B);
    line.CutShort({"2C3D", "interrupted", "", 1.26});
    const ui::console::DeviceResult bytes{"3E4F", "ERROR", "/r/\xff\xc3(.txt", 12.3554};
    using namespace ui::console::event;
    const struct Case {
        const char* what;
        std::function<void(ui::console::EventWriter&)> write;
        std::string json, text, textErr;
    } cases[] = {
        {"link",
         [](auto& w) {
             w.Write(Link{"USB Interface: Ready", "Firmw. Version:", "", 0.05});
         },
         R"({"event":"link","status":"USB Interface: Ready","version":"Firmw. Version:","serial":"","seconds":0.050})",
         "", ""},
        {"log",
         [](auto& w) {
             w.Write(Log{"Programming OK", ui::LogColour::Green, 3.5416});
         },
         R"({"event":"log","text":"Programming OK","colour":"Green","seconds":3.542})",
         "Programming OK\n", ""},
        {"log with control characters, quotes and other characters",
         [](auto& w) {
             w.Write(Log{"a\tb\nc\rd\be\ff\x01 \"q\" \\ / \x7f \xc3\xa9 \xf0\x9d\x84\x9e",
                         ui::LogColour::Black, 0});
         },
         "{\"event\":\"log\",\"text\":\"a\\u0009b\\u000ac\\u000dd\\u0008e\\u000cf\\u0001 \\\"q\\\" "
         "\\\\ / \x7f \xc3\xa9 \xf0\x9d\x84\x9e\",\"colour\":\"Black\",\"seconds\":0.000}",
         "a\tb\nc\rd\be\ff\x01 \"q\" \\ / \x7f \xc3\xa9 \xf0\x9d\x84\x9e\n", ""},
        {"progress",
         [](auto& w) {
             w.Write(Progress{" ", "100%   1067", 4.692});
         },
         R"({"event":"progress","file":" ","text":"100%   1067","seconds":4.692})", "", ""},
        {"parameters not kept",
         [](auto& w) {
             w.Write(ParametersNotKept{"not kept", 12});
         },
         R"({"event":"parameters-not-kept","text":"not kept","seconds":12.000})", "", ""},
        {"device", [&](auto& w) { w.Write(Device{line.devices()[0]}); },
         R"({"event":"device","serial":"1A2B","result":"OK","duration":8.198,"record":"/r/1.txt"})",
         "Device 1A2B: OK in 8.198 s, record /r/1.txt\n", ""},
        {"device whose record path is no UTF-8", [&](auto& w) { w.Write(Device{bytes}); },
         "{\"event\":\"device\",\"serial\":\"3E4F\",\"result\":\"ERROR\",\"duration\":12.355,"
         "\"record\":\"/r/\xc3\xbf\xc3\x83(.txt\"}",
         "Device 3E4F: ERROR in 12.355 s, record /r/\xff\xc3(.txt\n", ""},
        {"interrupted", [](auto& w) { w.Write(Interrupted{"closed: the device is unchanged."}); },
         R"({"event":"interrupted","summary":"closed: the device is unchanged."})",
         "closed: the device is unchanged.\n", ""},
        {"end of an update",
         [](auto& w) {
             w.Write(End{"OK", 0, 8.4021, "/r/1.txt", nullptr, "Record: /r/1.txt"});
         },
         R"({"event":"end","result":"OK","exit":0,"duration":8.402,"record":"/r/1.txt"})", "",
         "Record: /r/1.txt\n"},
        {"end of a line",
         [&](auto& w) {
             w.Write(End{"interrupted", 3, 20, "", &line, ""});
         },
         R"({"event":"end","result":"interrupted","exit":3,"duration":20.000,"record":"","devices":2,"ok":1})",
         "\nDevices: 2 (1 OK, 1 not OK)\n"
         "  Serial   Result         Duration  Record\n"
         "  1A2B     OK                8.2 s  /r/1.txt\n"
         "  2C3D     interrupted       1.3 s  (none)\n",
         ""},
        {"end of a usage error",
         [](auto& w) {
             w.Write(End{"usage", 2, 0, "", nullptr, ""});
         },
         R"({"event":"end","result":"usage","exit":2,"duration":0.000,"record":""})", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool json : {true, false}) {
            std::string out, err;
            ui::console::Output output;
            output.out = [&](const std::string& text) { out += text; };
            output.err = [&](const std::string& text) { err += text; };
            ui::console::EventWriter writer(output, json);
            c.write(writer);
            EXPECT_EQ(out, json ? c.json + "\n" : c.text);
            EXPECT_EQ(err, json ? "" : c.textErr);
        }
    }
}

// A path on Linux is bytes, not always UTF-8: the JSON output is UTF-8
// whatever it names. A byte that starts no valid sequence is the character of
// its value, as the log's wide texts read it.
TEST(Console, JsonIsUtf8WhateverBytesTheRecordsPathHolds) {
    Harness h(OldBootloader());
    // 0xFF is never UTF-8; 0xC3 starts a sequence that "(" does not continue.
    Console console(h, UpdateOptions(true), "records-\xff\xc3(");
    ASSERT_EQ(console.RunToEnd(), ui::kExitOk) << console.out;
    const std::vector<std::string> records = console.RecordFiles();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_NE(records[0].find("records-\xff\xc3(/"), std::string::npos) << "the folder is bytes";
    const std::vector<std::string> out = Lines(console.out);
    ASSERT_GT(out.size(), 20u);
    for (const std::string& line : out) EXPECT_TRUE(ValidUtf8(line)) << line;
    std::string shown = records[0];
    shown.replace(shown.find("records-"), 11, "records-\xc3\xbf\xc3\x83(");
    EXPECT_EQ(ParseJsonLine(out.back()).at("record"), shown);
}

// A usage error ends a --json run with its end event; a --json anywhere on the
// command line asks for it, also after the argument that was refused.
TEST(Console, AUsageErrorTellsWhetherJsonWasAskedFor) {
    const struct Case {
        std::vector<std::string> arguments;
        bool json;
    } cases[] = {
        {{"flash", "--json"}, true},
        {{"--json", "flash"}, true},
        {{"update", "--wait", "0", "--json"}, true},
        {{"info", "--repeat", "--json"}, true},
        {{"flash"}, false},
        {{"update", "--wait"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " ... " + c.arguments.back());
        Options options;
        std::string error;
        EXPECT_FALSE(ui::console::ParseArguments(c.arguments, options, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(options.json, c.json);
    }
}

}  // namespace
