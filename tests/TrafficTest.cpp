// The device traffic: an update's calls recorded beside its record, and the
// simulated device playing them back to the console program; the corpus of
// recordings in tests/recordings, each replayed to its recorded end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/Traffic.h"
#include "tests/Harness.h"
#include "tests/TrafficRuns.h"
#include "ui/console/ConsoleRun.h"

namespace {

namespace fs = std::filesystem;
using device::traffic::Data;
using testing_support::ConsoleResult;
using testing_support::Harness;
using testing_support::RecordUpdate;
using testing_support::ReplayUpdate;

sim::Config OldBootloader() {
    sim::Config config;
    config.bootloaderVersion = {0, 6, 0, 1};
    return config;
}

TEST(Traffic, CallsReadBackAsTheyWereFormatted) {
    device::traffic::Call block;
    block.seq = 57;
    block.us = 1'203'417;
    block.worker = true;
    device::traffic::TakeRequest(block, device::traffic::kWritePageBlock, int32_t{0}, uint32_t{64},
                                 static_cast<const uint8_t*>(nullptr), int32_t{0});
    block.data = {0x00, 0xff, 0x12};
    block.in.back() = 3;
    block.result = 1;
    device::traffic::Call status;
    status.seq = 58;
    status.poll = true;
    uint16_t word = 0x2000, buffers = 0x0101;
    device::traffic::TakeRequest(status, device::traffic::kJtagStatus, int32_t{0}, &word, &buffers);
    device::traffic::TakeOutputs(status, int32_t{0}, &word, &buffers);
    status.result = -5;
    for (const device::traffic::Call& call : {block, status}) {
        for (Data data : {Data::Full, Data::Digest}) {
            const std::string line = device::traffic::FormatCall(call, data);
            device::traffic::Call back;
            std::string error;
            ASSERT_TRUE(device::traffic::ParseCall(line, back, error)) << line << ": " << error;
            EXPECT_EQ(device::traffic::FormatCall(back, data), line);
            EXPECT_TRUE(back.SameExchange(call)) << line;
            EXPECT_EQ(back.seq, call.seq);
            EXPECT_EQ(back.us, call.us);
            EXPECT_EQ(back.worker, call.worker);
            EXPECT_EQ(back.poll, call.poll);
        }
    }
    EXPECT_EQ(device::traffic::FormatCall(block, Data::Full),
              "57 +1.203417 worker call WritePageBlock 0 64 data:00ff12 3 -> = 1");
    EXPECT_EQ(device::traffic::FormatCall(status, Data::Full),
              "58 +0.000000 window poll JtagStatus 0 -> 8192 257 = -5");
    // Another byte, or another digest, is another request.
    device::traffic::Call other = block;
    other.data[1] = 0xfe;
    EXPECT_FALSE(other.SameRequest(block));
    device::traffic::Call digest;
    std::string error;
    ASSERT_TRUE(device::traffic::ParseCall(device::traffic::FormatCall(block, Data::Digest), digest,
                                           error));
    EXPECT_TRUE(digest.SameRequest(block));
    EXPECT_FALSE(digest.SameRequest(other));
}

TEST(Traffic, AFileOfAnotherFormatOrBrokenLinesIsRefusedWithItsLine) {
    const std::string header = device::traffic::FormatHeader({}, Data::Full);
    const struct Case {
        const char* what;
        std::string text;
        const char* error;
    } cases[] = {
        {"another file", "hello\n", "line 1: not a device traffic file"},
        {"a later format", "QDX-Update device traffic 2\ndata: full\n\n",
         "line 1: format 2; this program reads format 1"},
        {"an unknown operation", header + "1 +0.000000 window call Format 0 -> = 1\n",
         "no operation Format"},
        {"calls out of order",
         header +
             "2 +0.000000 window call OpenLink -> = 1\n1 +0.000000 window call OpenLink -> = 1\n",
         "line 5: a call out of order"},
        {"a missing result", header + "1 +0.000000 window call OpenLink ->\n", "not a call"},
        {"too few inputs", header + "1 +0.000000 window call EraseSector 0 -> 0 = 1\n",
         "too few inputs for EraseSector"},
    };
    for (const Case& c : cases) {
        device::traffic::Recording recording;
        std::string error;
        EXPECT_FALSE(device::traffic::ParseRecording(c.text, recording, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

// The capture: before an update only the program's first call and the polls
// since the last other call are held; a run of equal polls keeps its first
// and its last, also while the tick takes the calls every 50 ms.
TEST(Traffic, ARunOfEqualPollsKeepsItsFirstAndItsLast) {
    sim::Instance().Reset(sim::Config{});
    const device::DeviceLibrary lib = device::traffic::Capture(sim::StaticLibrary());
    const auto seqs = [](const std::vector<device::traffic::Call>& calls) {
        std::vector<uint64_t> numbers;
        for (const device::traffic::Call& call : calls)
            if (call.op >= 0) numbers.push_back(call.seq);
        return numbers;
    };
    const auto poll = [&] {
        const device::traffic::PollScope polling;
        uint8_t a = 0, b = 0, c = 0, d = 0;
        uint32_t serial = 0;
        lib.ReadVersion(0, &a, &b, &c, &d);
        lib.ReadSerialNumber(0, &serial);
    };
    lib.OpenLink();  // 1
    poll();          // 2 3: dropped by the call after it
    uint32_t fpga = 0;
    lib.ReadFpgaVersion(0, &fpga);       // 4: another call
    for (int i = 0; i < 5; ++i) poll();  // 5 6 ... 13 14
    const std::vector<device::traffic::Call> before = device::traffic::BeginKeeping();
    EXPECT_EQ(seqs(before), (std::vector<uint64_t>{1, 5, 6, 13, 14}));
    EXPECT_TRUE(before[1].poll && !before[1].worker);
    std::vector<device::traffic::Call> kept;
    for (int i = 0; i < 6; ++i) {  // 15 16 ... 25 26, taken every tick
        poll();
        for (device::traffic::Call& call : device::traffic::Take()) kept.push_back(call);
    }
    lib.EnterBootloader(0);  // 27
    for (device::traffic::Call& call : device::traffic::EndKeeping()) kept.push_back(call);
    EXPECT_EQ(seqs(kept), (std::vector<uint64_t>{15, 16, 25, 26, 27}));
    EXPECT_FALSE(kept.back().poll);
    // Not kept any more: nothing to take.
    poll();
    EXPECT_TRUE(device::traffic::Take().empty());
}

// A complete update recorded by the console program, replayed to the console
// program: the same log, the same end, every recorded call made.
TEST(Traffic, ACompleteUpdateReplaysToTheSameLogEndAndCalls) {
    for (Data data : {Data::Full, Data::Digest}) {
        const ConsoleResult recorded = RecordUpdate(OldBootloader(), data);
        ASSERT_EQ(recorded.exit, ui::kExitOk) << recorded.err;
        ASSERT_FALSE(recorded.traffic.empty()) << recorded.err;
        const std::string& text = recorded.trafficText;
        EXPECT_NE(text.find(data == Data::Full ? "data:" : "sha256:"), std::string::npos);
        EXPECT_NE(text.find("# +"), std::string::npos) << "the stages are marked";
        // The record names the file.
        EXPECT_NE(recorded.recordText.find("Device traffic: " + recorded.traffic),
                  std::string::npos);

        const ConsoleResult replayed = ReplayUpdate(recorded.trafficText);
        EXPECT_EQ(replayed.mismatch, "");
        EXPECT_EQ(replayed.unfinished, "");
        EXPECT_EQ(replayed.exit, recorded.exit);
        EXPECT_EQ(replayed.out, recorded.out) << "the same log";
        EXPECT_EQ(replayed.strictCalls, recorded.strictCalls) << "the same calls";
    }
}

// Recording changes nothing of the update: the same log and the same device
// calls as without it.
TEST(Traffic, RecordingLeavesTheLogAndTheDeviceCallsAsTheyAre) {
    std::string plainOut;
    std::vector<std::string> plainCalls;
    {
        Harness h(OldBootloader());
        const ConsoleResult plain = testing_support::RunConsoleUpdate(h, std::nullopt);
        ASSERT_EQ(plain.exit, ui::kExitOk);
        EXPECT_TRUE(plain.traffic.empty());
        plainOut = plain.out;
        plainCalls = testing_support::TraceOf(h.device);
    }
    Harness h(OldBootloader());
    const ConsoleResult recorded = testing_support::RunConsoleUpdate(h, Data::Full);
    ASSERT_FALSE(recorded.trafficText.empty());
    EXPECT_EQ(recorded.out, plainOut);
    EXPECT_EQ(testing_support::TraceOf(h.device), plainCalls);
}

// One recorded result changed: the tool takes another way, and the replay
// names the first call that left the recording; the calls after it find the
// device unreachable, and the update ends in an error, never OK.
TEST(Traffic, AChangedResultIsReportedAsTheMismatchWithItsNumber) {
    const ConsoleResult recorded = RecordUpdate(OldBootloader(), Data::Digest);
    ASSERT_EQ(recorded.exit, ui::kExitOk);
    std::string text = recorded.trafficText;
    // The first erase answers "not erased" (status 7) instead of 0.
    const size_t erase = text.find(" EraseSector ");
    ASSERT_NE(erase, std::string::npos);
    const size_t lineStart = text.rfind('\n', erase) + 1;
    const uint64_t changedSeq = std::stoull(text.substr(lineStart));
    const size_t status = text.find("-> 0 =", erase);
    ASSERT_NE(status, std::string::npos);
    text.replace(status, 4, "-> 7");

    const ConsoleResult replayed = ReplayUpdate(text);
    EXPECT_EQ(replayed.mismatch.rfind("replay mismatch: call ", 0), 0u) << replayed.mismatch;
    // The first call that left the recording came after the changed one.
    const std::string expects = "; the recording expects call ";
    const size_t at = replayed.mismatch.find(expects);
    ASSERT_NE(at, std::string::npos) << replayed.mismatch;
    EXPECT_GT(std::stoull(replayed.mismatch.substr(at + expects.size())), changedSeq)
        << replayed.mismatch;
    EXPECT_NE(replayed.exit, ui::kExitOk);
    EXPECT_EQ(replayed.out.find("QDX-Update OK"), std::string::npos) << replayed.out;
}

}  // namespace

// ---- the corpus ------------------------------------------------------------------------------
// Each situation's recording, made by the console program against the
// simulated device (QDX_RECORDINGS_WRITE=1 writes them anew), replays in
// every run: a change to the tool that changes one call fails here, naming
// the call.
namespace corpus {

namespace fs = std::filesystem;

sim::Config Plain() { return sim::Config{}; }
sim::Config EveryEraseRefused() {
    sim::Config config = OldBootloader();
    config.faults.push_back(sim::Refuses(sim::Op::EraseSector, sim::kEraseFaultStatus).Always());
    return config;
}
// The power goes at the parameter area's third page: after the boot
// loader's 64 pages and the firmware's 384.
sim::Config PowerCutInParameterStage() {
    sim::Config config = OldBootloader();
    config.faults.push_back(sim::PowerCutAt(sim::Op::ProgramPage, 64 + 384 + 3));
    return config;
}
sim::Config BackSlowly() {
    sim::Config config = OldBootloader();
    config.rebootUs = 35'000'000;  // past the 30 s after which the tool says so
    return config;
}
sim::Config ContractEdge() {
    sim::Config config = OldBootloader();
    config.contractEdge = true;
    return config;
}

const struct Situation {
    const char* name;
    sim::Config (*config)();
    const char* end;
} kSituations[] = {
    {"boot-loader-programmed", OldBootloader, "end OK"},
    {"boot-loader-equal", Plain, "end OK"},
    {"every-erase-refused", EveryEraseRefused, "end ERROR"},
    {"power-cut-in-parameter-stage", PowerCutInParameterStage, "end OK"},
    {"device-back-slowly", BackSlowly, "end OK"},
    {"contract-edge", ContractEdge, "end OK"},
};

fs::path FileOf(const Situation& s) {
    return fs::path(QDX_RECORDINGS_DIR) / (std::string(s.name) + ".traffic");
}

// The end a recording says it had: its last line of the recorder's own.
std::string RecordedEnd(const std::string& text) {
    device::traffic::Recording recording;
    std::string error;
    if (!device::traffic::ParseRecording(text, recording, error)) return error;
    for (auto call = recording.calls.rbegin(); call != recording.calls.rend(); ++call)
        if (call->op < 0) return call->text;
    return "no end";
}

TEST(Recordings, TheCorpusHoldsEverySituationWithTheEndItHad) {
    const char* write = std::getenv("QDX_RECORDINGS_WRITE");
    for (const Situation& s : kSituations) {
        if (write != nullptr && std::string(write) == "1") {
            const ConsoleResult recorded = RecordUpdate(s.config(), Data::Digest);
            ASSERT_FALSE(recorded.trafficText.empty()) << s.name << ": " << recorded.err;
            fs::create_directories(QDX_RECORDINGS_DIR);
            std::ofstream(FileOf(s), std::ios::binary) << recorded.trafficText;
        }
        const std::string text = testing_support::ReadText(FileOf(s).string());
        ASSERT_FALSE(text.empty()) << FileOf(s) << " is missing: QDX_RECORDINGS_WRITE=1 makes it";
        EXPECT_EQ(RecordedEnd(text), s.end) << s.name;
    }
}

TEST(Recordings, EveryRecordingReplaysToItsRecordedEnd) {
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(QDX_RECORDINGS_DIR)) {
        if (entry.path().extension() != ".traffic") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = testing_support::ReadText(entry.path().string());
        const ConsoleResult replay = ReplayUpdate(text);
        EXPECT_EQ(replay.mismatch, "");
        EXPECT_EQ(replay.unfinished, "");
        const bool ok = RecordedEnd(text) == "end OK";
        EXPECT_EQ(replay.exit, ok ? ui::kExitOk : ui::kExitUpdateError) << replay.out;
        EXPECT_EQ(replay.out.substr(replay.out.rfind('\n', replay.out.size() - 2) + 1),
                  ok ? "QDX-Update OK\n" : "QDX-Update ERROR\n");
        ++replayed;
    }
    EXPECT_GE(replayed, static_cast<int>(std::size(kSituations)));
}

}  // namespace corpus
