// Area tables, update file headers, opening update files, and the flash and
// parameter workers run on the test thread against the simulated device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/DeviceFacts.h"
#include "platform/Text.h"
#include "tests/Harness.h"
#include "ui/HeadlessWindow.h"
#include "update/Areas.h"
#include "update/DeviceAway.h"
#include "update/Workers.h"

using sim::Op;
using testing_support::TempFolder;
using update::kBootloaderArea, update::kFirmwareArea, update::kInterpolatorArea,
    update::kSystemParameterArea;
using update::WorkerStatus;

// This binary is linked with --wrap=close: every close passes here. While a
// test watches, it notes the worker status at the moment an update file
// (*.Bic) is closed.
namespace {
// Gate for the close wrapper: while it is false, the wrapper only forwards the call. It is atomic
// because in the FPGA test the worker closes its file on its own thread while the test thread
// raises and lowers the flag.
std::atomic<bool> g_watchCloses{false};
// Engine whose worker status the wrapper reads at a watched close. Each test sets it before
// raising the flag, since the wrapper reads through it whenever the flag is on.
std::atomic<const update::Engine*> g_watchedEngine{nullptr};
// One entry per update file closed while watching. Tests clear it before each run and expect
// exactly one entry; the FPGA test reads it only after joining the worker thread.
std::vector<WorkerStatus> g_statusAtClose;
}  // namespace

// The real close, under the name the link option gives it.
extern "C" int __real_close(int fd);
// Every close is forwarded to __real_close whatever is noted, so no descriptor stays open. The
// note is taken just before the descriptor goes, while the file is still open and its path can
// still be looked up.
extern "C" int __wrap_close(int fd) {
    if (g_watchCloses.load()) {
        char target[4096];
        // On Linux, /proc/self/fd/N is a link to the path the descriptor has open, so its target
        // names the file being closed.
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink writes no terminating zero and may stop at the buffer's size, so only the
        // returned count n of bytes is used. n is -1 when the link can't be read, and then nothing
        // is noted.
        const ssize_t n = readlink(link.c_str(), target, sizeof target);
        // The suffix test is case-sensitive: only a path ending in exactly ".Bic" counts, so other
        // descriptors closed meanwhile leave no entry.
        if (n > 0 && std::string_view(target, static_cast<size_t>(n)).ends_with(".Bic"))
            g_statusAtClose.push_back(g_watchedEngine.load()->ReadWorkerStatus());
    }
    return __real_close(fd);
}

namespace {

// Pages are 256 bytes. The boot loader's 16384 bytes are 64 pages from 0xFFFFC0, so its last page
// is 0xFFFFC0 + 63 = 0xFFFFFF and its last byte 0xFFFFFFFF, the top of the 32-bit range, where
// start plus size would wrap to zero.
TEST(AreaTable, DerivesSizesAndPagesInUnsigned32BitArithmetic) {
    struct Case {
        int area;
        // pageSpan counts the pages after the first, one less than the area's page count: 98304
        // bytes / 256 = 384 pages gives 383.
        uint32_t size, firstPage, pageSpan;
        int8_t sector;
    } cases[] = {
        {kBootloaderArea, 16384, 0xFFFFC0, 63, device::kBootloaderSector},  // ends at 0xFFFFFFFF
        {kFirmwareArea, 98304, 0xFFFE00, 383, device::kFirmwareSector},
        {kInterpolatorArea, 2048, 0x1068, 7, device::kInterpolatorSector},
        {0, 2048, 0x1040, 7, device::kParameterSector},
    };
    for (const Case& c : cases) {
        // Rows are indexed by the area constants; the row at index 0 is the one whose sector is
        // the parameter sector.
        const update::FlashArea& a = update::flashAreaTable[c.area];
        EXPECT_EQ(update::AreaSize(a), c.size) << c.area;
        EXPECT_EQ(update::FirstPage(a), c.firstPage) << c.area;
        EXPECT_EQ(update::PageSpan(a), c.pageSpan) << c.area;
        EXPECT_EQ(a.sectorId, c.sector) << c.area;
    }
    // The FPGA area's worker argument is 1, the value the FPGA test below hands
    // FpgaTransferWorker.
    EXPECT_EQ(update::FpgaWorkerArgument(update::flashAreaTable[update::kFpgaQdxArea]), 1);
    // System parameters come from a table of their own; its first page 0x1060 is the one the
    // parameter worker's progress texts start at.
    const update::FlashArea& plain = update::parameterAreaTable[kSystemParameterArea];
    EXPECT_EQ(plain.sectorId, device::kSystemParameterSector);
    EXPECT_EQ(update::FirstPage(plain), 0x1060u);
    EXPECT_EQ(update::UpdateFileName(3), L"QDX140-GA0010.Bic");
}

// The start address sits at header offsets 8 to 11 with the first byte most significant. FF FF C0
// 00 reads 0xFFFFC000, and a zero at offset 8 gives 0x00FFC000, the address the malformed-file
// cases report.
TEST(UpdateFileHeader, StartAddressIsBigEndian) {
    uint8_t header[16] = {};
    const uint8_t bootloader[4] = {0xFF, 0xFF, 0xC0, 0x00}, shifted[4] = {0x00, 0xFF, 0xC0, 0x00};
    std::memcpy(header + 8, bootloader, 4);
    EXPECT_EQ(update::HeaderStartAddress(header), 0xFFFFC000u);
    std::memcpy(header + 8, shifted, 4);
    EXPECT_EQ(update::HeaderStartAddress(header), 0x00FFC000u);
}

// The version is read as hex from offset 4: blanks and tabs are skipped, then at most four hex
// digits of either case are taken, stopping at the first other byte; no digit gives 0. Reading may
// run past offset 7 ("  ab" then "cd" gives 0xABCD) but never past the length passed.
TEST(UpdateFileHeader, VersionIsReadLikeScanfWithWidthFour) {
    struct Case {
        const char* what;
        // At most 12 of these bytes are copied, to offsets 4 to 15.
        std::string bytes4to15;  // header bytes from offset 4 on
        int32_t version;
    } cases[] = {
        {"four digits", std::string("0602\xFF\xFF\xC0\0", 8), 0x0602},
        {"upper and lower case", "aBcD", 0xABCD},
        {"fewer digits, then a blank", "06 2", 0x06},
        {"fewer digits, then a zero byte", std::string("06\0\0", 4), 0x06},
        {"leading blanks and tabs skipped", " \t12", 0x12},
        {"the number goes on past offset 7", std::string("  ab\x63\x64\0\0", 8), 0xABCD},
        {"at most four digits", "123456", 0x1234},
        {"no digit", "xyz1", 0},
        {"non-ASCII bytes", "\xC3\xA9\xB0\x39", 0},
        {"all blank", "            ", 0},
        {"a digit in the last header byte", std::string(11, ' ') + "F", 0xF},
    };
    for (const Case& c : cases) {
        // Twenty zeroed bytes are used but a length of 16 is passed. If the parser read past that
        // length, the all-blank case would find the '7' at offset 16 and give 7 instead of 0.
        uint8_t file[20];
        std::memset(file, 0, sizeof file);
        std::memcpy(file + 4, c.bytes4to15.data(), std::min<size_t>(c.bytes4to15.size(), 12));
        file[16] = '7';  // never read: beyond the header
        EXPECT_EQ(update::HeaderVersion(file, 16), c.version) << c.what;
    }
    // A six-byte file has only offsets 4 and 5 to read, so "06" gives 0x06 with no byte beyond.
    const uint8_t shortFile[6] = {'E', 'B', 'I', 'N', '0', '6'};
    EXPECT_EQ(update::HeaderVersion(shortFile, 6), 0x06) << "only the bytes a short file has";
}

// A file held open counts as missing to a second open; so do a missing name and a folder whose
// name ends in .Bic.
TEST(UpdateFileOpen, IsExclusiveAndRelativeToTheCurrentFolder) {
    TempFolder folder;
    ASSERT_TRUE(samples::WriteFile("update.Bic", {1, 2, 3}));
    platform::InputFile first, second;
    ASSERT_TRUE(first.Open(L"update.Bic"));
    EXPECT_FALSE(second.Open(L"update.Bic")) << "held: counts as missing";
    first.Close();
    EXPECT_TRUE(second.Open(L"update.Bic"));
    second.Close();

    EXPECT_FALSE(first.Open(L"missing.Bic"));
    std::filesystem::create_directory("folder.Bic");
    EXPECT_FALSE(first.Open(L"folder.Bic"));

    // A full path of 260 characters or more opens here (only Windows has that limit).
    const size_t base = std::filesystem::current_path().string().size() + 1;
    const std::string longName(260 - base, 'n'), fitting(259 - base, 'f');
    ASSERT_TRUE(samples::WriteFile(longName, {1}));
    ASSERT_TRUE(samples::WriteFile(fitting, {1}));
    EXPECT_TRUE(first.Open(platform::Widen(longName.c_str())));
    EXPECT_TRUE(first.Open(platform::Widen(fitting.c_str())));
}

// ---- the workers, run on the test thread ------------------------------------------------------

class WorkerTest : public ::testing::Test {
protected:
    // Each test starts with the simulated device reset into its boot loader and its link open. The
    // observer records every progress text a worker sets, not just the last, so tests can check
    // the whole sequence.
    void SetUp() override {
        sim::Config config;
        config.startInBootloader = true;
        sim::Instance().Reset(config);
        sim::Instance().OpenLink();
        engine.workerProgress.SetObserver([this](const std::wstring& t) { progress.push_back(t); });
    }
    // Drops the observer, which captures this fixture and its vector.
    void TearDown() override { engine.workerProgress.SetObserver(nullptr); }

    // Runs a worker as StartWorker would, but on this thread.
    int32_t Run(update::Worker worker, int32_t argument) {
        // The status is set to Running first, as a started worker would find it; the close tests
        // expect exactly this status at the moment the file is closed.
        engine.state.workerStatus.store(static_cast<int32_t>(WorkerStatus::Running));
        // Trace and progress are emptied so each call's checks see only this run's device calls
        // and texts, even when a test runs several workers.
        sim::Instance().ClearTrace();
        progress.clear();
        // Returns the worker's exit code: 1 after success in these tests, a kExit code or a
        // negative number after failure.
        return worker(engine, argument);
    }
    // Writes the file as image.Bic, names it to the engine, and flashes it into the area given.
    int32_t Flash(int area, const std::vector<uint8_t>& file) {
        EXPECT_TRUE(samples::WriteFile("image.Bic", file));
        engine.imageFileName.Set(L"image.Bic");
        return Run(update::FlashImageWorker, area);
    }
    // Counts this run's trace entries with the given operation.
    size_t Calls(Op op) {
        size_t n = 0;
        for (const sim::Call& c : sim::Instance().Trace()) n += c.op == op;
        return n;
    }

    TempFolder folder;
    update::Engine engine{sim::StaticLibrary()};
    std::vector<std::wstring> progress;
};

// The progress texts are an empty one, then "Erase", then the first page at 0% before any
// programming. After that comes one text per page, showing the page and its offset from the first
// × 100 / 63, truncated: 0xFFFFC2 shows 3% (200 / 63 = 3.17) and 0xFFFFFF shows 100%.
TEST_F(WorkerTest, FlashImageWorkerProgramsTheBootLoaderUpToTheLastAddress) {
    EXPECT_EQ(Flash(kBootloaderArea, samples::FileBytes(samples::Kind::Bootloader)), 1);
    EXPECT_EQ(engine.ReadWorkerStatus(), WorkerStatus::Succeeded);
    ASSERT_EQ(progress.size(), 3u + 64u);
    EXPECT_EQ(progress[0], L"");
    EXPECT_EQ(progress[1], L"Erase");
    EXPECT_EQ(progress[2], L"0%   FFFFC0");
    const std::vector<std::wstring> pages(progress.begin() + 3, progress.begin() + 9);
    EXPECT_EQ(pages, (std::vector<std::wstring>{L"0%   FFFFC0", L"1%   FFFFC1", L"3%   FFFFC2",
                                                L"4%   FFFFC3", L"6%   FFFFC4", L"7%   FFFFC5"}));
    EXPECT_EQ(progress[progress.size() - 2], L"98%   FFFFFE");
    EXPECT_EQ(progress.back(), L"100%   FFFFFF");
    // The 512 blocks are 64 pages of eight 32-byte blocks each. The trace opens with the erase,
    // then eight blocks, so the first ProgramPage is entry 9.
    EXPECT_EQ(Calls(Op::WritePageBlock), 512u);
    EXPECT_EQ(Calls(Op::ProgramPage), 64u);
    const auto trace = sim::Instance().Trace();
    EXPECT_EQ(trace.front().op, Op::EraseSector);
    EXPECT_EQ(trace[1].args, (std::vector<int64_t>{0, 32})) << "offset 0, 32 bytes";
    EXPECT_EQ(trace[9].args, (std::vector<int64_t>{device::kBootloaderSector, 0xFFFFC0}))
        << "the boot loader's sector, first page";
    EXPECT_EQ(trace.back().args, (std::vector<int64_t>{device::kBootloaderSector, 0xFFFFFF}));
    // After the full run the simulator reports the boot loader sector valid.
    EXPECT_TRUE(sim::Instance().AreaValid(device::kBootloaderSector));
}

// There are seven page steps: offset × 100 / 7, truncated, gives 14, 28, 42, 57, 71, 85 and 100.
// The first two texts both show 0% at 0x1068, one before the first page and one with it.
TEST_F(WorkerTest, FlashImageWorkerShowsPercentagesOfATwoKilobyteArea) {
    EXPECT_EQ(Flash(kInterpolatorArea, samples::FileBytes(samples::Kind::Interpolator)), 1);
    EXPECT_EQ(std::vector<std::wstring>(progress.begin() + 2, progress.end()),
              (std::vector<std::wstring>{L"0%   1068", L"0%   1068", L"14%   1069", L"28%   106A",
                                         L"42%   106B", L"57%   106C", L"71%   106D", L"85%   106E",
                                         L"100%   106F"}));
}

// The good file is 16400 bytes: a 16-byte header and 16384 bytes of contents. The kB figure is
// contents / 1024 truncated, so a 16384-byte file holds 16368 bytes and shows 15kB. A file one
// byte long shows 16kB like the flash yet still fails, because the length must match exactly. The
// address is checked before the length, and no case calls the device or leaves a progress text.
TEST_F(WorkerTest, FlashImageWorkerRejectsMalformedFilesWithoutTouchingTheDevice) {
    const std::vector<uint8_t> good = samples::FileBytes(samples::Kind::Bootloader);
    // Byte 8 is the start address's most significant byte.
    auto withAddress = [&](std::vector<uint8_t> bytes, uint8_t first) {
        bytes[8] = first;
        return bytes;
    };
    // Cuts the good file, or pads it with 0x5A bytes, to the size given.
    auto resized = [&](size_t size) {
        std::vector<uint8_t> bytes = good;
        bytes.resize(size, 0x5A);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const wchar_t* message;
        int32_t exitCode;
    } cases[] = {
        // A file shorter than its header has no contents: 0kB.
        {"empty", {}, L"Flashsize ERROR: EBIN = 0kB, Flash = 16kB", update::kExitLength},
        {"1 byte", resized(1), L"Flashsize ERROR: EBIN = 0kB, Flash = 16kB", update::kExitLength},
        {"15 bytes: no header, rejected by its length", resized(15),
         L"Flashsize ERROR: EBIN = 0kB, Flash = 16kB", update::kExitLength},
        {"the header alone", resized(16), L"Flashsize ERROR: EBIN = 0kB, Flash = 16kB",
         update::kExitLength},
        {"16 bytes short", resized(16384), L"Flashsize ERROR: EBIN = 15kB, Flash = 16kB",
         update::kExitLength},
        {"one byte short", resized(16399), L"Flashsize ERROR: EBIN = 15kB, Flash = 16kB",
         update::kExitLength},
        {"one byte long", resized(16401), L"Flashsize ERROR: EBIN = 16kB, Flash = 16kB",
         update::kExitLength},
        {"wrong start address", withAddress(good, 0x00), L"Address ERROR: 0x00FFC000",
         update::kExitAddress},
        {"wrong address and length: the address first", withAddress(resized(100), 0x00),
         L"Address ERROR: 0x00FFC000", update::kExitAddress},
    };
    // Flash clears the trace, so an empty trace proves this case alone made no device call.
    for (const Case& c : cases) {
        EXPECT_EQ(Flash(kBootloaderArea, c.file), c.exitCode) << c.what;
        EXPECT_EQ(engine.ReadWorkerStatus(), WorkerStatus::Failed) << c.what;
        EXPECT_EQ(engine.workerMessage.Get(), c.message) << c.what;
        EXPECT_EQ(engine.workerProgress.Get(), L"") << c.what;
        EXPECT_TRUE(sim::Instance().Trace().empty()) << c.what;
    }
}

// The window thread acts on a result at once: a retry's worker opens the same
// file without sharing, so the file must be closed before the result is told.
TEST_F(WorkerTest, FlashImageWorkerClosesItsFileBeforeItTellsTheResult) {
    // A zero at offset 8 makes the start address 0x00FFC000, so the worker fails before
    // programming.
    std::vector<uint8_t> wrongAddress = samples::FileBytes(samples::Kind::Bootloader);
    wrongAddress[8] = 0x00;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<sim::Fault> faults;
        WorkerStatus result;
    } cases[] = {
        {"programmed", samples::FileBytes(samples::Kind::Bootloader), {}, WorkerStatus::Succeeded},
        {"erase error",
         samples::FileBytes(samples::Kind::Bootloader),
         {sim::Refuses(Op::EraseSector, 7)},
         WorkerStatus::Failed},
        {"program error",
         samples::FileBytes(samples::Kind::Bootloader),
         {sim::Refuses(Op::ProgramPage, 9, 3).From(2)},
         WorkerStatus::Failed},
        {"address error", wrongAddress, {}, WorkerStatus::Failed},
        {"length error", {1, 2, 3}, {}, WorkerStatus::Failed},
    };
    // For each case the simulator is reset with that case's faults, and the record is emptied and
    // the engine set before the watch starts, so the one expected entry comes from this worker's
    // close.
    for (const Case& c : cases) {
        sim::Config config;
        config.startInBootloader = true;
        config.faults = c.faults;
        sim::Instance().Reset(config);
        sim::Instance().OpenLink();
        ASSERT_TRUE(samples::WriteFile("image.Bic", c.file));
        engine.imageFileName.Set(L"image.Bic");
        g_statusAtClose.clear();
        g_watchedEngine = &engine;
        g_watchCloses = true;
        Run(update::FlashImageWorker, kBootloaderArea);
        g_watchCloses = false;
        EXPECT_EQ(engine.ReadWorkerStatus(), c.result) << c.what;
        // Exactly one entry, Running: the file was closed once, and before the worker set its
        // result.
        EXPECT_EQ(g_statusAtClose, std::vector<WorkerStatus>{WorkerStatus::Running}) << c.what;
    }
}

// The same for the FPGA worker, on every way it ends with its file open. It
// runs on a thread of its own: this thread takes its note as the tick would.
TEST_F(WorkerTest, FpgaTransferWorkerClosesItsFileBeforeItTellsTheResult) {
    ASSERT_TRUE(samples::WriteFile("image.Bic", samples::FileBytes(samples::Kind::Fpga)));
    engine.imageFileName.Set(L"image.Bic");
    // Runs one transfer on its own thread while this thread keeps taking any Note back to Running,
    // as the tick would. It returns once the worker has ended and been joined.
    const auto runWatched = [&](const sim::Config& config) {
        sim::Instance().Reset(config);
        sim::Instance().OpenLink();
        sim::Instance().ClearTrace();
        g_statusAtClose.clear();
        g_watchedEngine = &engine;
        g_watchCloses = true;
        engine.state.workerStatus.store(static_cast<int32_t>(WorkerStatus::Running));
        // Set by the worker thread after the call returns; the loop polls it and then joins.
        std::atomic<bool> done{false};
        std::thread worker([this, &done] {
            update::FpgaTransferWorker(engine, 1);
            done = true;
        });
        while (!done) {
            engine.ChangeWorkerStatus(WorkerStatus::Note, WorkerStatus::Running);
            std::this_thread::yield();
        }
        worker.join();
        g_watchCloses = false;
        return engine.ReadWorkerStatus();
    };
    // A clean run comes first: the number of JtagStatus calls it makes marks the last status read
    // of a transfer, which is where the later cases place their faults with From.
    ASSERT_EQ(runWatched(sim::Config{}), WorkerStatus::Succeeded);
    const auto lastStatusRead = static_cast<int64_t>(sim::Instance().CountCalls(Op::JtagStatus));
    struct Case {
        const char* what;
        std::vector<sim::Fault> faults;
        WorkerStatus result;
        const wchar_t* message;
    } cases[] = {
        {"programmed", {}, WorkerStatus::Succeeded, L"Data Transfer OK"},
        {"link lost while sending",
         {sim::Fails(Op::JtagStatus, sim::kLinkError).From(2)},
         WorkerStatus::Failed,
         L"USB ERROR -5"},
        {"programmer error",
         {sim::JtagReports(sim::kJtagFailed | device::kJtagCrcFailure, 0).From(lastStatusRead)},
         WorkerStatus::Failed,
         L"JTAG Programmer ERROR -16 - CRC Failure"},
        {"link lost at the last read",
         {sim::JtagReports(device::kJtagFinished, 0, sim::kLinkError).From(lastStatusRead)},
         WorkerStatus::Failed,
         L"USB ERROR -5"},
    };
    // Closed once, before the result: the worker may still be running, or its
    // note "Data Transfer OK" may not have been taken yet.
    const auto closedBeforeTheResult = [] {
        // True only for a single close seen while the worker still ran or while its note still
        // waited for the tick.
        return g_statusAtClose.size() == 1 && (g_statusAtClose[0] == WorkerStatus::Running ||
                                               g_statusAtClose[0] == WorkerStatus::Note);
    };
    for (const Case& c : cases) {
        sim::Config config;
        config.faults = c.faults;
        EXPECT_EQ(runWatched(config), c.result) << c.what;
        EXPECT_EQ(engine.workerMessage.Get(), c.message) << c.what;
        EXPECT_TRUE(closedBeforeTheResult()) << c.what;
    }
    // A file the worker refuses before it calls the programmer again.
    ASSERT_TRUE(samples::WriteFile("image.Bic", std::vector<uint8_t>(16, 0x5A)));
    EXPECT_EQ(runWatched(sim::Config{}), WorkerStatus::Failed);
    EXPECT_EQ(engine.workerMessage.Get(), L"No FPGA data in Input file: image.Bic");
    EXPECT_TRUE(closedBeforeTheResult());
}

TEST_F(WorkerTest, FlashImageWorkerRejectsAFileBeyondFourGigabytes) {
    // 2^32 + 16400 bytes: its low 32 bits match the boot loader's size.
    std::vector<uint8_t> good = samples::FileBytes(samples::Kind::Bootloader);
    ASSERT_TRUE(samples::WriteFile("huge.Bic", good));
    // truncate extends the file to 2^32 + 16400 bytes, and the added bytes read as zero.
    ASSERT_EQ(truncate("huge.Bic", (1LL << 32) + 16400), 0);
    engine.imageFileName.Set(L"huge.Bic");
    EXPECT_EQ(Run(update::FlashImageWorker, kBootloaderArea), update::kExitLength);
    // 4194303kB is what a length held at 2^32 − 1 gives after dividing by 1024. It is neither the
    // 4194320kB of the real size nor the 16kB of its low 32 bits.
    EXPECT_EQ(engine.workerMessage.Get(), L"Flashsize ERROR: EBIN = 4194303kB, Flash = 16kB");
    EXPECT_TRUE(sim::Instance().Trace().empty());
}

// The file changes its length once the first page is programmed (another
// process appends to it or cuts it): the worker sends no block beyond the
// length it checked and never a page outside the area, and the stage fails.
// It reads a page at a time: of a page cut short no block is sent.
TEST_F(WorkerTest, FlashImageWorkerSendsOnlyTheCheckedLengthWhateverTheFileDoes) {
    // The firmware file is a header plus 384 pages of 256 bytes, each page sent as eight 32-byte
    // blocks, 3072 blocks in all.
    const std::vector<uint8_t> good = samples::FileBytes(samples::Kind::Firmware);
    const auto size = static_cast<off_t>(good.size());  // 16 + 384 pages
    struct Case {
        const char* what;
        off_t newSize;
        size_t blocks, pages;  // WritePageBlock and ProgramPage calls
    } cases[] = {
        {"4 KiB appended", size + 4096, 3072, 384},   {"one byte appended", size + 1, 3072, 384},
        {"cut by one block", size - 32, 3064, 383},   {"cut by one byte", size - 1, 3064, 383},
        {"cut after the first page", 16 + 256, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int programmedPages = 0;
        // The first text with a percent sign is the 0% shown before programming; the second comes
        // with the first page, so the length changes once one page has been sent. An ASSERT here
        // leaves only the lambda.
        engine.workerProgress.SetObserver([&](const std::wstring& text) {
            if (text.find(L"%") != std::wstring::npos && ++programmedPages == 2) {
                ASSERT_EQ(truncate("image.Bic", c.newSize), 0);
            }
        });
        // Every case ends in a file read error. When bytes are added, all 384 checked pages still
        // go out. When bytes are cut, a page cut short sends no block, so one byte short costs the
        // whole last page, 8 blocks.
        EXPECT_EQ(Flash(kFirmwareArea, good), update::kExitFlashFile);

        EXPECT_EQ(engine.ReadWorkerStatus(), WorkerStatus::Failed);
        EXPECT_EQ(engine.workerMessage.Get(), L"File Read ERROR: image.Bic");
        EXPECT_EQ(engine.workerProgress.Get(), L"");
        EXPECT_EQ(Calls(Op::WritePageBlock), c.blocks);
        EXPECT_EQ(Calls(Op::ProgramPage), c.pages);
        int64_t lastPage = 0;
        for (const sim::Call& call : sim::Instance().Trace())
            if (call.op == Op::ProgramPage) lastPage = std::max(lastPage, call.args.at(1));
        // The area's first page is 0xFFFE00, so n pages end at 0xFFFDFF + n. For example, 383
        // pages end at 0xFFFF7E, inside the area that ends at 0xFFFF7F.
        EXPECT_EQ(lastPage, 0xFFFDFF + static_cast<int64_t>(c.pages)) << "no page outside the area";
    }
}

// A name that doesn't exist gives a negative exit code, a failure message, and not one device
// call.
TEST_F(WorkerTest, FlashImageWorkerFailsWhenItsFileHasGone) {
    engine.imageFileName.Set(L"gone.Bic");
    EXPECT_LT(Run(update::FlashImageWorker, kFirmwareArea), 0);
    EXPECT_EQ(engine.ReadWorkerStatus(), WorkerStatus::Failed);
    EXPECT_EQ(engine.workerMessage.Get(), L"Unable to open Input file: gone.Bic");
    EXPECT_EQ(engine.workerProgress.Get(), L"");
    EXPECT_TRUE(sim::Instance().Trace().empty());
}

// The checksum is stored little-endian at offsets 2032–2035, with its bit complement at 2036–2039.
// 258 at parameter 1 is the bytes 2, 1, 0, 0, which add 3 to the all-zero sum.
TEST_F(WorkerTest, ParameterImageCarriesTheValuesAndAByteSumChecksum) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int32_t>> values;
        uint32_t checksum;
    } cases[] = {
        {"all zero", {}, 0x0006F504},
        {"-1 adds four bytes of 255", {{5, -1}}, 0x0006F504 + 4 * 255},
        {"258 at parameter 1", {{1, 258}}, 0x0006F504 + 3},
    };
    // Each case from values all zero, with the last stage's result taken as the tick takes it.
    const auto fromZero = [this] {
        // Zeroes every parameter value and moves the previous build's Succeeded back to Idle, as
        // the tick would, before the next build.
        std::fill(std::begin(engine.state.parameterValues), std::end(engine.state.parameterValues),
                  0);
        engine.ChangeWorkerStatus(WorkerStatus::Succeeded, WorkerStatus::Idle);
    };
    for (const Case& c : cases) {
        fromZero();
        // Each pair is a parameter index and the value set there.
        for (auto [index, value] : c.values) engine.state.parameterValues[index] = value;
        ui::HeadlessWindow window;
        // The build runs a worker; the wait returns true once the worker no longer runs.
        update::BuildSystemParameterImage(engine, window);
        ASSERT_TRUE(testing_support::WaitWhileWorkerRuns(engine));
        const uint8_t* image = engine.systemParameterImage.data();
        // After the build, the engine's image pointer names the engine's own image buffer.
        EXPECT_EQ(engine.state.parameterImagePointer, image);
        uint32_t checksum = 0, complement = 0;
        for (int i = 0; i < 4; ++i) {
            checksum |= static_cast<uint32_t>(image[2032 + i]) << (8 * i);
            complement |= static_cast<uint32_t>(image[2036 + i]) << (8 * i);
        }
        EXPECT_EQ(checksum, c.checksum) << c.what;
        EXPECT_EQ(complement, ~c.checksum) << c.what;
        // Bytes 300 and 2047 hold 0xFF.
        EXPECT_EQ(image[300], 0xFF);
        EXPECT_EQ(image[2047], 0xFF);
        // Each build logs one blue line; a fresh window per case shows just that one.
        ASSERT_EQ(window.log().size(), 1u);
        EXPECT_EQ(window.log()[0].text, L"Programming System Parameter");
        EXPECT_EQ(window.log()[0].colour, ui::LogColour::Blue);
    }
    const uint8_t* image = engine.systemParameterImage.data();
    // After the last case, parameter 1 = 258 sits at offsets 4–7, little-endian.
    EXPECT_EQ(std::vector<uint8_t>(image + 4, image + 8), (std::vector<uint8_t>{2, 1, 0, 0}));
    fromZero();
    ui::HeadlessWindow window;
    update::BuildSystemParameterImage(engine, window);
    ASSERT_TRUE(testing_support::WaitWhileWorkerRuns(engine));
    // With every value zero, the stored checksum reads 0x0006F504 and its complement 0xFFF90AFB,
    // both little-endian.
    EXPECT_EQ(std::vector<uint8_t>(image + 2032, image + 2040),
              (std::vector<uint8_t>{0x04, 0xF5, 0x06, 0x00, 0xFB, 0x0A, 0xF9, 0xFF}));
    EXPECT_EQ(engine.ReadWorkerStatus(), WorkerStatus::Succeeded);
    // The build also programmed the device, whose 64 system parameters now all read zero.
    EXPECT_EQ(sim::Instance().SystemParameters(), (std::array<int32_t, 64>{}))
        << "the device took the image";
}

TEST_F(WorkerTest, ParameterImageWorkerWritesWordsAndProgramsEachPage) {
    // The values are -7, 993, 1993 and so on up to 62993, a different one for each parameter.
    for (int i = 0; i < 64; ++i) engine.state.parameterValues[i] = i * 1000 - 7;
    ui::HeadlessWindow window;
    update::BuildSystemParameterImage(engine, window);
    ASSERT_TRUE(testing_support::WaitWhileWorkerRuns(engine));
    // The trace is cleared after the build, so the counts below come from the direct run alone.
    sim::Instance().ClearTrace();
    EXPECT_EQ(Run(update::ParameterImageWorker, kSystemParameterArea), 1);
    EXPECT_EQ(engine.ReadWorkerStatus(), WorkerStatus::Succeeded);
    EXPECT_EQ(progress,
              (std::vector<std::wstring>{L"", L"Erase", L"0%   1060", L"0%   1060", L"14%   1061",
                                         L"28%   1062", L"42%   1063", L"57%   1064", L"71%   1065",
                                         L"85%   1066", L"100%   1067"}));
    const auto trace = sim::Instance().Trace();
    // One erase, 512 words (2048 bytes / 4), and 8 pages of 64 words each.
    ASSERT_EQ(trace.size(), 1u + 512u + 8u);
    size_t word = 0;
    // word counts the WritePageWord entries so far. Each ProgramPage must come right after a
    // multiple of 64 words and program page 0x1060 + word / 64 − 1; after 128 words, that is
    // 0x1061.
    for (size_t i = 1; i < trace.size(); ++i) {
        if (trace[i].op == Op::ProgramPage) {
            EXPECT_EQ(word % 64, 0u) << "a page follows every 64th word";
            EXPECT_EQ(trace[i].args[1], 0x1060 + static_cast<int64_t>(word / 64 - 1));
            continue;
        }
        ASSERT_EQ(trace[i].op, Op::WritePageWord);
        // args[0] is the byte offset in the page, (word mod 64) × 4, and args[1] is checked
        // against the image byte at the word's start.
        EXPECT_EQ(trace[i].args[0], static_cast<int64_t>((word % 64) * 4));
        EXPECT_EQ(trace[i].args[1], engine.systemParameterImage[word * 4]);
        ++word;
    }
    // The device's last parameter is 63 × 1000 − 7 = 62993.
    EXPECT_EQ(sim::Instance().SystemParameters()[63], 63 * 1000 - 7);
}

// The two flash workers word their failures alike but for three points: the
// parameter worker shows an erase error in both texts, a status byte (not the
// page) in its program error, and no page after "Program ERROR".
TEST_F(WorkerTest, WorkersReportDeviceFailuresAndStopCallingTheDevice) {
    // Fails cases end in "Flasher ERROR" and kExitFlasher; Refuses cases end in a status error and
    // kExitFlashStatus. From(n) lets the first n − 1 calls through, so the flash worker's program
    // error names the second page, 0xFFFFC1.
    struct Case {
        bool parameterWorker;
        sim::Fault fault;
        const wchar_t* message;
        const wchar_t* progress;
        int32_t exitCode;
    } cases[] = {
        {false, sim::Fails(Op::EraseSector, 0), L"Flasher ERROR", L"", update::kExitFlasher},
        {false, sim::Refuses(Op::EraseSector, 7), L"Erase ERROR 7", L"", update::kExitFlashStatus},
        {false, sim::Fails(Op::ProgramPage, -1).From(2), L"Flasher ERROR", L"",
         update::kExitFlasher},
        {false, sim::Refuses(Op::ProgramPage, 9, 3).From(2), L"SMPX = 3: Program ERROR FFFFC1",
         L"Program ERROR FFFFC1", update::kExitFlashStatus},
        {true, sim::Fails(Op::EraseSector, 0), L"Flasher ERROR", L"", update::kExitFlasher},
        {true, sim::Refuses(Op::EraseSector, 7), L"Erase ERROR 7", L"Erase ERROR 7",
         update::kExitFlashStatus},
        {true, sim::Fails(Op::ProgramPage, 0).From(3), L"Flasher ERROR", L"", update::kExitFlasher},
        {true, sim::Refuses(Op::ProgramPage, 3).From(3), L"SMPX = 1: Program ERROR 3",
         L"Program ERROR", update::kExitFlashStatus},
    };
    ASSERT_TRUE(samples::WriteFile("image.Bic", samples::FileBytes(samples::Kind::Bootloader)));
    engine.imageFileName.Set(L"image.Bic");
    // Points the parameter worker at the engine's image buffer, since no build runs in this test.
    engine.state.parameterImagePointer = engine.systemParameterImage.data();
    for (const Case& c : cases) {
        sim::Config config;
        config.startInBootloader = true;
        config.faults = {c.fault};
        sim::Instance().Reset(config);
        sim::Instance().OpenLink();
        // Both workers run on this thread through Run, which resets the status, trace and progress
        // first.
        const int32_t exitCode = c.parameterWorker
                                     ? Run(update::ParameterImageWorker, kSystemParameterArea)
                                     : Run(update::FlashImageWorker, kBootloaderArea);
        EXPECT_EQ(exitCode, c.exitCode) << platform::ToUtf8(c.message);
        EXPECT_EQ(engine.ReadWorkerStatus(), WorkerStatus::Failed);
        EXPECT_EQ(engine.workerMessage.Get(), c.message);
        EXPECT_EQ(engine.workerProgress.Get(), c.progress);
        // The faulted operation is the last one traced, so the worker made no call after it.
        EXPECT_EQ(sim::Instance().Trace().back().op, c.fault.op) << "no call after the failure";
    }
}

}  // namespace

namespace {

// The waiting line comes at the 30th second away; a device back after
// exactly that long, or longer, has the line that it answers again, one back
// sooner has neither.
TEST(DeviceAway, TheLinesComeAtThirtySecondsAndNotBefore) {
    const struct Case {
        int32_t awayTicks;
        bool waiting;
    } cases[] = {{update::kAwayNoticeTicks - 1, false},
                 {update::kAwayNoticeTicks, true},
                 {update::kAwayNoticeTicks + 1, true}};
    for (const Case& c : cases) {
        update::Engine engine(sim::StaticLibrary());
        ui::HeadlessWindow window;
        // The watch runs in the step that waits for the boot loader, with the link away; each call
        // below counts one tick away.
        engine.state.updateStep = update::kStepWaitBootloader;
        engine.state.linkState = update::kLinkAway;
        for (int32_t tick = 0; tick < c.awayTicks; ++tick) update::WatchDeviceAway(engine, window);
        // The device comes back in its boot loader, and one more call sees it.
        engine.state.linkState = update::kLinkBootloader;
        update::WatchDeviceAway(engine, window);
        std::vector<std::wstring> texts;
        for (const ui::LogLine& line : window.log().lines()) texts.push_back(line.text);
        // The seconds shown are ticks × period / 1000, truncated.
        const std::vector<std::wstring> expected =
            c.waiting ? std::vector<std::wstring>{L"Waiting for the device: no answer for 30 s. "
                                                  L"Check the USB cable and that the device has "
                                                  L"power.",
                                                  platform::FormatText(
                                                      L"The device answers again after %d s.",
                                                      c.awayTicks * update::kTickPeriodMs / 1000)}
                      : std::vector<std::wstring>{};
        EXPECT_EQ(texts, expected) << c.awayTicks << " ticks away";
    }
}

}  // namespace
