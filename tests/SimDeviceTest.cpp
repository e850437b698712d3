// The simulated device behaves like the device the tool is written for.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "device/DeviceFacts.h"
#include "simulator/Image.h"
#include "simulator/Samples.h"
#include "simulator/SimDevice.h"

using device::kFirmwareSector, device::kInterpolatorSector, device::kMotorSinustableSector,
    device::kSystemParameterSector;
using device::kJtagBufferSize, device::kJtagChunk, device::kQdxFpgaTarget;
using sim::Op;

namespace {

// A fixture whose tests all drive the single device from sim::Instance(). Each Start resets it
// with a new Config, so a test can restart it with other settings halfway through.
class SimDeviceTest : public ::testing::Test {
protected:
    // Every TEST_F begins on a default device with the link open. Tests rely on that device being
    // in its firmware.
    void SetUp() override { Start(sim::Config{}); }
    // Reset alone leaves the link closed, so each start also opens it. That OpenLink becomes call
    // 1 in the trace and in the call counts of the fault tests.
    void Start(const sim::Config& config) {
        dev.Reset(config);
        ASSERT_EQ(dev.OpenLink(), 1);
    }
    // Reads the four version bytes into `v`, or into a scratch array when no array is given.
    // Returns the raw call result, which these tests read as negative whenever the device cannot
    // be reached.
    int32_t Version(std::array<uint8_t, 4>* v = nullptr) {
        std::array<uint8_t, 4> tmp{};
        auto& out = v ? *v : tmp;
        return dev.ReadVersion(0, &out[0], &out[1], &out[2], &out[3]);
    }
    // A ReadSerialNumber that answers 1 marks the firmware. In the boot loader it answers 0, as
    // the contract-edge cases show, and negative while the device is away.
    bool InFirmware() {
        uint32_t serial = 0;
        return dev.ReadSerialNumber(0, &serial) == 1;
    }
    // Waits out a reboot and opens the link again, as the tool's monitor would.
    void Reconnect() {
        // rebootUs is the time the device stays away after a restart or a power cut. OpenLink
        // fails until that time has passed.
        dev.Advance(dev.config().rebootUs);
        ASSERT_EQ(dev.OpenLink(), 1);
    }
    // Erases a sector and programs `bytes` into it page by page in 32-byte blocks.
    uint8_t Program(uint8_t sector, uint32_t start, const std::vector<uint8_t>& bytes) {
        uint8_t status = 0;
        EXPECT_EQ(dev.EraseSector(0, sector, &status), 1);
        if (status != 0) return status;
        for (size_t offset = 0; offset < bytes.size(); offset += 32) {
            dev.WritePageBlock(0, static_cast<uint32_t>(offset & 0xE0), &bytes[offset], 32);
            if ((offset & 0xFF) == 0xE0) {
                const uint32_t page = (start + static_cast<uint32_t>(offset)) >> 8;
                EXPECT_EQ(dev.ProgramPage(0, sector, page, &status), 1);
                if (status != 0) return status;
            }
        }
        return status;
    }
    // Sample files carry a 16-byte header, checked in SampleFiles, that the device never receives.
    // Dropping it leaves the bytes to program, such as 2048 interpolator bytes, which is eight
    // pages.
    static std::vector<uint8_t> Contents(samples::Kind kind) {
        std::vector<uint8_t> file = samples::FileBytes(kind);
        return std::vector<uint8_t>(file.begin() + 16, file.end());
    }
    sim::Device& dev = sim::Instance();
};

// After EnterBootloader, every call fails until rebootUs has passed and the link is opened again.
// Calls made only after the wait still fail while the link stays closed.
TEST_F(SimDeviceTest, RestartDropsTheLinkUntilTheDeviceIsBackAndTheLinkReopened) {
    ASSERT_TRUE(InFirmware());
    ASSERT_EQ(dev.EnterBootloader(0), 1);
    EXPECT_LT(Version(), 0);
    EXPECT_EQ(dev.OpenLink(), 0) << "away while it reboots";
    dev.Advance(dev.config().rebootUs);
    EXPECT_LT(Version(), 0) << "back, but the link is not open yet";
    ASSERT_EQ(dev.OpenLink(), 1);
    std::array<uint8_t, 4> v{};
    EXPECT_GE(Version(&v), 0);
    // The boot loader reports its own version, not the firmware's.
    EXPECT_EQ(v, (std::array<uint8_t, 4>{0, 6, 0, 2})) << "the boot loader's version";
    EXPECT_FALSE(InFirmware());
    // The firmware is still complete, so a restart from the boot loader lands back in the
    // firmware.
    ASSERT_EQ(dev.RestartDevice(0), 1);
    Reconnect();
    EXPECT_TRUE(InFirmware());
}

// Times are in microseconds. The device drops out 1,000,000 µs after the start and returns
// 3,000,000 µs later, at 4,000,000.
TEST_F(SimDeviceTest, UnpluggedForAWhileItAnswersAgainOnceTheLinkIsReopened) {
    sim::Config config;
    config.unplugAtUs = 1'000'000;
    config.unplugForUs = 3'000'000;
    Start(config);
    EXPECT_GE(Version(), 0);
    dev.Advance(1'000'000);
    EXPECT_LT(Version(), 0);
    EXPECT_EQ(dev.OpenLink(), 0) << "unplugged";
    // This brings the clock to 3,900,000 µs, which is 100,000 µs short of replugging.
    dev.Advance(2'900'000);
    EXPECT_EQ(dev.OpenLink(), 0) << "still unplugged";
    dev.Advance(100'000);
    EXPECT_LT(Version(), 0) << "plugged in again, the link not yet reopened";
    EXPECT_EQ(dev.OpenLink(), 1);
    EXPECT_TRUE(InFirmware());
}

// Erasing the firmware sector makes the firmware incomplete. Every restart then comes back in the
// boot loader until the whole firmware sample has been programmed.
TEST_F(SimDeviceTest, RestartComesBackInTheBootLoaderWhileTheFirmwareIsIncomplete) {
    ASSERT_EQ(dev.EnterBootloader(0), 1);
    Reconnect();
    uint8_t status = 0xEE;
    ASSERT_EQ(dev.EraseSector(0, kFirmwareSector, &status), 1);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(dev.RestartDevice(0), 1);
    Reconnect();
    EXPECT_FALSE(InFirmware());
    // 0xFFFE0000 is the load address in the firmware sample's header. Its 98304 bytes are
    // programmed as 384 pages from page 0xFFFE00.
    EXPECT_EQ(Program(kFirmwareSector, 0xFFFE0000u, Contents(samples::Kind::Firmware)), 0);
    ASSERT_EQ(dev.RestartDevice(0), 1);
    Reconnect();
    EXPECT_TRUE(InFirmware());
    EXPECT_EQ(dev.firmwareVersion(), (std::array<uint8_t, 4>{2, 5, 0, 0}));
}

// Checks three things: the firmware refuses to erase, the boot loader programs exactly one page,
// and a page past the sector's end is refused.
TEST_F(SimDeviceTest, FlashIsProgrammedOnlyInTheBootLoaderAndOnlyInsideTheSector) {
    uint8_t status = 0;
    ASSERT_EQ(dev.EraseSector(0, kInterpolatorSector, &status), 1);
    // The call itself succeeds (answers 1); the refusal shows only in the status byte.
    EXPECT_NE(status, 0) << "the firmware refuses to erase";
    ASSERT_EQ(dev.EnterBootloader(0), 1);
    Reconnect();
    ASSERT_EQ(dev.EraseSector(0, kMotorSinustableSector, &status), 1);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> block(32);
    // Each byte of the page buffer is set to its own position (0x00 to 0xFF), so any byte read
    // back shows where in the page it landed.
    for (uint32_t offset = 0; offset < 256; offset += 32) {
        for (size_t i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>(offset + i);
        dev.WritePageBlock(0, offset, block.data(), 32);
    }
    ASSERT_EQ(dev.ProgramPage(0, kMotorSinustableSector, 0x1071, &status), 1);
    EXPECT_EQ(status, 0);
    // Page 0x1071 is one page past 0x1070, the page the other tests program first in this sector,
    // so its bytes land at area offsets 0x100 to 0x1FF.
    const std::vector<uint8_t> area = dev.Flash(kMotorSinustableSector);
    EXPECT_EQ(area[0x100], 0x00);
    EXPECT_EQ(area[0x1FF], 0xFF);
    EXPECT_EQ(area[0x17F], 0x7F);
    EXPECT_EQ(area[0], 0xFF) << "other pages stay erased";
    ASSERT_EQ(dev.ProgramPage(0, kMotorSinustableSector, 0x1080, &status), 1);
    EXPECT_NE(status, 0) << "page 0x1080 lies outside the sector";
}

// Programs the interpolator sample four times, once intact and three times with one 32-byte block
// damaged. Program erases the sector first each time, so no attempt leaves anything for the next.
TEST_F(SimDeviceTest, AnImageWithAMisplacedBlockFailsOnItsLastPage) {
    ASSERT_EQ(dev.EnterBootloader(0), 1);
    Reconnect();
    struct Case {
        const char* what;
        // Capture-less lambdas convert to this plain function pointer, which lets the cases sit in
        // an aggregate array.
        void (*spoil)(std::vector<uint8_t>&);
    } cases[] = {
        {"intact", [](std::vector<uint8_t>&) {}},
        {"two blocks swapped",
         [](std::vector<uint8_t>& b) {
             // Swaps the third and fourth blocks of the first page.
             std::swap_ranges(b.begin() + 64, b.begin() + 96, b.begin() + 96);
         }},
        {"one block repeated",
         [](std::vector<uint8_t>& b) { std::copy(b.begin(), b.begin() + 32, b.begin() + 32); }},
        {"one block lost",
         [](std::vector<uint8_t>& b) { std::fill(b.begin() + 512, b.begin() + 544, 0xFF); }},
    };
    // The final status must be 0 only for the intact image, and AreaValid must agree with that
    // status in every case.
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = Contents(samples::Kind::Interpolator);
        c.spoil(bytes);
        const uint8_t status = Program(kInterpolatorSector, 0x00106800u, bytes);
        EXPECT_EQ(status == 0, std::string(c.what) == "intact") << c.what;
        EXPECT_EQ(dev.AreaValid(kInterpolatorSector), status == 0) << c.what;
    }
}

// Builds a 2048-byte parameter area by hand. It holds 64 four-byte parameters set to 0, the
// hardware word set to 9, and a checksum pair at bytes 2032 and 2036.
TEST_F(SimDeviceTest, ThePlainParameterAreaReplacesTheParametersWhenItsChecksumIsRight) {
    const auto before = dev.SystemParameters();
    ASSERT_EQ(dev.EnterBootloader(0), 1);
    Reconnect();
    std::vector<uint8_t> area(2048, 0xFF);
    for (int i = 0; i < 256; ++i) area[static_cast<size_t>(i)] = 0;
    area[4 * device::kHardwareVersionParameter] = 9;
    // The sum is taken with the sum word at 0 and the complement word still at 0xFF. That gives
    // 1788 bytes of 0xFF plus the 9, so 1788*255+9 = 455949 = 0x6F50D.
    for (int i = 2032; i < 2036; ++i) area[static_cast<size_t>(i)] = 0;
    uint32_t sum = 0;
    for (uint8_t b : area) sum += b;
    std::vector<uint8_t> bad = area;
    // Both words are stored little-endian: the sum as 0D F5 06 00, and its complement beside it.
    for (int i = 0; i < 4; ++i) {
        area[2032 + static_cast<size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
        area[2036 + static_cast<size_t>(i)] = static_cast<uint8_t>(~sum >> (8 * i));
    }
    // `bad` was copied before the words were written, so it carries no checksum. The device
    // refuses it and keeps the parameters it had.
    EXPECT_NE(Program(kSystemParameterSector, 0x00106000u, bad), 0) << "checksum missing";
    EXPECT_EQ(dev.SystemParameters(), before);
    EXPECT_EQ(Program(kSystemParameterSector, 0x00106000u, area), 0);
    EXPECT_EQ(dev.SystemParameters()[device::kHardwareVersionParameter], 9);
    EXPECT_EQ(dev.SystemParameters()[5], 0);
}

TEST_F(SimDeviceTest, JtagBuffersFillDrainAndTheProgrammerChecksThePayload) {
    sim::Config config;
    // Draining at 1000 bytes per millisecond makes the buffer timings exact. For example, one
    // buffer is free again after dev.Advance(28'000).
    config.jtagDrainBytesPerMs = 1000;  // a buffer of 28000 bytes drains in 28 ms
    Start(config);
    std::vector<uint8_t> payload = Contents(samples::Kind::Fpga);
    uint16_t status = 0, buffers = 0;
    constexpr uint16_t kBothBusy = sim::kJtagFirstBufferBusy | sim::kJtagSecondBufferBusy;
    ASSERT_EQ(dev.JtagControl(0, static_cast<int32_t>(payload.size()), kQdxFpgaTarget), 1);
    size_t sent = 0;
    // Sends `bytes` more of the payload in kJtagChunk pieces and moves `sent` forward. The last
    // piece is cut short at the payload's end. The loop may go past `end` by part of a chunk when
    // `bytes` is not a multiple of the chunk size.
    auto send = [&](size_t bytes) {
        for (size_t end = sent + bytes; sent < end && sent < payload.size(); sent += kJtagChunk) {
            const auto n =
                static_cast<int32_t>(std::min<size_t>(kJtagChunk, payload.size() - sent));
            ASSERT_EQ(dev.JtagWriteEncrypted(0, &payload[sent], n), 1) << sent;
        }
    };
    // Window by window, waiting for a free buffer each time; then closed and drained.
    auto sendRestAndClose = [&] {
        while (sent < payload.size()) {
            send(kJtagBufferSize);
            do {
                dev.Advance(1000);
                dev.JtagStatus(0, &status, &buffers);
            } while (buffers == kBothBusy);
        }
        dev.JtagControl(0, 0, kQdxFpgaTarget);
        dev.Advance(100'000);
    };
    // Two windows fill both buffers without any time passing, so nothing has drained yet.
    send(2 * kJtagBufferSize);
    ASSERT_EQ(dev.JtagStatus(0, &status, &buffers), 1);
    EXPECT_EQ(buffers, kBothBusy) << "both buffers hold data";
    // The refused write does not advance `sent`. The bytes it carried are never delivered, which
    // is why the final check expects a CRC failure.
    EXPECT_EQ(dev.JtagWriteEncrypted(0, payload.data(), kJtagChunk), 0)
        << "a third window overflows";
    dev.Advance(28'000);
    ASSERT_EQ(dev.JtagStatus(0, &status, &buffers), 1);
    EXPECT_EQ(buffers, sim::kJtagSecondBufferBusy) << "the first buffer has drained";
    EXPECT_EQ(status & device::kJtagFinished, 0);
    // The overflowing write lost its bytes: the programmer must report a CRC failure.
    sendRestAndClose();
    ASSERT_EQ(dev.JtagStatus(0, &status, &buffers), 1);
    EXPECT_EQ(status, device::kJtagFinished | sim::kJtagFailed | device::kJtagCrcFailure);

    // Sent within the windows, the same payload checks out.
    Start(config);
    sent = 0;
    ASSERT_EQ(dev.JtagControl(0, static_cast<int32_t>(payload.size()), kQdxFpgaTarget), 1);
    sendRestAndClose();
    ASSERT_EQ(dev.JtagStatus(0, &status, &buffers), 1);
    EXPECT_EQ(status, device::kJtagFinished);
    // The FPGA version is taken over only after a transfer that checks out.
    EXPECT_EQ(dev.fpgaVersion(), 0x00100010u);
}

// JtagControl accepts the RVQ target, but with no module present the status already reports
// finished, failed and no RVQ on the very next read.
TEST_F(SimDeviceTest, TheRvqTargetWithoutAModuleFailsAtOnce) {
    ASSERT_EQ(dev.JtagControl(0, 1000, device::kRvqFpgaTarget), 1);
    uint16_t status = 0, buffers = 0;
    ASSERT_EQ(dev.JtagStatus(0, &status, &buffers), 1);
    EXPECT_EQ(status, device::kJtagFinished | sim::kJtagFailed | device::kJtagNoRvqConnected);
}

// From(2).Times(2) makes the 2nd and 3rd ReadSerialNumber calls answer -7; calls 1, 4 and 5 are
// untouched.
TEST_F(SimDeviceTest, FaultsFireFromTheirNthCallForTheirCount) {
    sim::Config config;
    config.faults.push_back(sim::Fails(Op::ReadSerialNumber, -7).From(2).Times(2));
    Start(config);
    int32_t results[5];
    uint32_t serial = 0;
    for (int32_t& r : results) r = dev.ReadSerialNumber(0, &serial);
    EXPECT_EQ(std::vector<int32_t>(results, results + 5), (std::vector<int32_t>{1, -7, -7, 1, 1}));
    // The trace also holds the OpenLink from Start, so five reads give six entries, and entry 2 is
    // the second read.
    const auto trace = dev.Trace();
    ASSERT_EQ(trace.size(), 6u);
    EXPECT_EQ(trace[0].op, Op::OpenLink);
    EXPECT_EQ(trace[2].result, -7);
    EXPECT_EQ(dev.faultsFired(), 2);
}

// A power cut as a call arrives: the call finds the device away and answers
// as an unreachable device does; the device then starts as after a restart.
TEST_F(SimDeviceTest, APowerCutDropsTheLinkAndTheDeviceStartsAgainAfterItsRebootTime) {
    // A PowerCutAt fault is given either an operation and that operation's call count, or a count
    // of calls of any kind.
    struct Case {
        const char* what;
        sim::Fault cut;
        bool firmwareIncomplete;
        bool backInFirmware;
    } cases[] = {
        {"at the 2nd ReadVersion", sim::PowerCutAt(Op::ReadVersion, 2), false, true},
        {"at the 3rd call of any kind", sim::PowerCutAt(3), false, true},
        {"firmware erased before", sim::PowerCutAt(Op::ReadVersion, 2), true, false},
    };
    for (const Case& c : cases) {
        // Start resets the call counts, so each case counts from its own OpenLink.
        Start(sim::Config{});  // call 1: OpenLink
        if (c.firmwareIncomplete) {
            ASSERT_EQ(dev.EnterBootloader(0), 1);
            Reconnect();
            uint8_t status = 0xEE;
            ASSERT_EQ(dev.EraseSector(0, kFirmwareSector, &status), 1);
            // The boot loader steps have already made calls. The cut is moved past the calls of
            // its operation counted so far, so it again lands on the second ReadVersion from here.
            dev.AddFault(sim::PowerCutAt(
                c.cut.op, c.cut.first + static_cast<int64_t>(dev.CountCalls(c.cut.op))));
        } else {
            dev.AddFault(c.cut);
        }
        const int64_t startsBefore = dev.starts();
        EXPECT_GE(Version(), 0) << c.what << ": call 2 before the cut";
        EXPECT_LT(Version(), 0) << c.what << ": the cut call finds the device away";
        // A power cut counts as one more start of the device, the same as a restart does.
        EXPECT_EQ(dev.starts(), startsBefore + 1) << c.what;
        EXPECT_EQ(dev.OpenLink(), 0) << c.what << ": away for its reboot time";
        Reconnect();
        // After the cut the device starts as a restart would: in the firmware, unless the firmware
        // was erased first.
        EXPECT_EQ(InFirmware(), c.backInFirmware) << c.what;
    }
}

// The faults that leave the caller in doubt: the call did its work and the
// answer says otherwise; a device that dies stays dead until plugged in.
TEST_F(SimDeviceTest, ACallCanTakeItsEffectAndStillAnswerAFailure) {
    // In both cases the erase takes place; only the answer and the device's later state differ.
    struct Case {
        const char* what;
        sim::Fault fault;
        int32_t result;  // of the erase
        bool answersAfter;
    } cases[] = {
        {"done, answer lost", sim::DoneAnswerLost(Op::EraseSector), -1, false},
        {"done, failure answered", sim::DoneThenFails(Op::EraseSector, -5), -5, true},
    };
    for (const Case& c : cases) {
        Start(sim::Config{});
        ASSERT_EQ(dev.EnterBootloader(0), 1);
        Reconnect();
        dev.AddFault(c.fault);
        uint8_t status = 0xEE;
        // The erase's answer is -1 for a lost answer and the fault's own code, -5, otherwise.
        EXPECT_EQ(dev.EraseSector(0, kFirmwareSector, &status), c.result) << c.what;
        EXPECT_FALSE(dev.AreaValid(kFirmwareSector)) << c.what << ": the area was erased";
        EXPECT_EQ(dev.faultsFired(), 1) << c.what;
        // After a lost answer the device no longer answers; after a failure answer it still does.
        EXPECT_EQ(Version() >= 0, c.answersAfter) << c.what;
    }
}

TEST_F(SimDeviceTest, ADeviceThatDiesAnswersNothingUntilItIsPluggedInAgain) {
    // Call 2, the first Version, answers; call 3, the second, is where the device dies.
    dev.AddFault(sim::DiesAt(3));  // call 1 was the OpenLink
    EXPECT_GE(Version(), 0);
    EXPECT_LT(Version(), 0);
    // Time alone never brings a dead device back, even 60,000,000 µs later; only SetPlugged(true)
    // does.
    dev.Advance(60'000'000);
    EXPECT_EQ(dev.OpenLink(), 0) << "still gone a minute later";
    dev.SetPlugged(true);
    EXPECT_EQ(dev.OpenLink(), 1);
    EXPECT_GE(Version(), 0);
}

// From(2) with no Times changes only the second call. Its result stays 1 while the serial number
// it returns is replaced.
TEST_F(SimDeviceTest, AnOddAnswerReplacesTheOutputOfOneRead) {
    dev.AddFault(sim::OddAnswer(Op::ReadSerialNumber, 0xFFFFFFFFu).From(2));
    uint32_t serial = 0;
    EXPECT_EQ(dev.ReadSerialNumber(0, &serial), 1);
    EXPECT_EQ(serial, 0x1A2Bu);
    EXPECT_EQ(dev.ReadSerialNumber(0, &serial), 1);
    EXPECT_EQ(serial, 0xFFFFFFFFu);
    EXPECT_EQ(dev.ReadSerialNumber(0, &serial), 1);
    EXPECT_EQ(serial, 0x1A2Bu) << "only the faulty call";
}

// A power cut clears the half-filled page buffer and drops an open JTAG transfer. Each part checks
// what is left once the device is back.
TEST_F(SimDeviceTest, APowerCutLosesThePageBufferAndTheJtagTransfer) {
    ASSERT_EQ(dev.EnterBootloader(0), 1);
    Reconnect();
    uint8_t status = 0;
    ASSERT_EQ(dev.EraseSector(0, kMotorSinustableSector, &status), 1);
    std::vector<uint8_t> block(32, 0x11);
    ASSERT_EQ(dev.WritePageBlock(0, 0, block.data(), 32), 1);
    dev.AddFault(sim::PowerCutAt(Op::WritePageBlock, 2));
    // The second WritePageBlock meets the cut and fails, so only the first block ever reached the
    // buffer.
    EXPECT_LT(dev.WritePageBlock(0, 32, block.data(), 32), 0);
    Reconnect();
    EXPECT_TRUE(InFirmware()) << "back in the firmware, which is complete";
    ASSERT_EQ(dev.EnterBootloader(0), 1);
    Reconnect();
    // The sector is still erased from before the cut. Programming the empty buffer leaves the
    // first byte at the erased value 0xFF, not the 0x11 written before the cut.
    ASSERT_EQ(dev.ProgramPage(0, kMotorSinustableSector, 0x1070, &status), 1);
    EXPECT_EQ(dev.Flash(kMotorSinustableSector)[0], 0xFF) << "the buffer's bytes did not survive";

    // The second part starts a fresh device with a JTAG transfer open and the first chunk
    // accepted.
    Start(sim::Config{});
    const std::vector<uint8_t> payload = Contents(samples::Kind::Fpga);
    ASSERT_EQ(dev.JtagControl(0, static_cast<int32_t>(payload.size()), kQdxFpgaTarget), 1);
    ASSERT_EQ(dev.JtagWriteEncrypted(0, payload.data(), kJtagChunk), 1);
    dev.AddFault(sim::PowerCutAt(Op::JtagWriteEncrypted, 2));
    EXPECT_LT(dev.JtagWriteEncrypted(0, payload.data() + kJtagChunk, kJtagChunk), 0);
    Reconnect();
    // After the restart the transfer is gone, so a write answers 0 as it does with no transfer
    // open.
    EXPECT_EQ(dev.JtagWriteEncrypted(0, payload.data() + 2 * kJtagChunk, kJtagChunk), 0)
        << "no transfer is open";
}

// Every start loads the system parameters from their area.
TEST_F(SimDeviceTest, EveryStartLoadsTheSystemParametersFromTheirArea) {
    // SystemParameters is the running copy; ParametersAtNextStart is what the area would give at
    // the next start.
    const auto original = dev.SystemParameters();
    EXPECT_EQ(dev.ParametersAtNextStart(), original) << "Reset powers up from a valid area";
    constexpr int32_t kHardware = device::kHardwareVersionParameter;
    // SetSystemParameter writes the value through to the parameter area, so it survives the
    // restart below.
    dev.SetSystemParameter(kHardware, 6);
    ASSERT_EQ(dev.RestartDevice(0), 1);
    Reconnect();
    EXPECT_EQ(dev.SystemParameters()[kHardware], 6) << "a set value is kept in the area";
    ASSERT_EQ(dev.EnterBootloader(0), 1);
    Reconnect();
    uint8_t status = 0xEE;
    ASSERT_EQ(dev.EraseSector(0, kSystemParameterSector, &status), 1);
    ASSERT_EQ(status, 0);
    // Erasing the area changes nothing until the next start reads it.
    EXPECT_EQ(dev.SystemParameters()[kHardware], 6) << "the running device keeps what it loaded";
    ASSERT_EQ(dev.RestartDevice(0), 1);
    Reconnect();
    std::array<int32_t, 64> erased;
    erased.fill(-1);
    // Each erased 4-byte parameter reads as 0xFFFFFFFF, which is -1 as int32_t.
    EXPECT_EQ(dev.SystemParameters(), erased) << "an erased area gives 0xFFFFFFFF each";

    sim::Config config;
    // The "erase-parameters" scenario makes a device power up with this area already erased, so
    // the first start gives the same all -1 parameters.
    EXPECT_EQ(sim::ApplyScenario(config, "erase-parameters"), "");
    Start(config);
    EXPECT_EQ(dev.SystemParameters(), erased) << "powered up with the area erased";
}

// At the contract's edge every call the device carries out answers the value
// furthest from 1 that its callers must still take for success; what it
// refuses or cannot do answers as on the plain device.
TEST(SimContractEdge, SuccessesAnswerAtTheEdgeAndFailuresAsBefore) {
    // Mode sets the state before the call. LinkClosed skips the OpenLink, Bootloader starts in the
    // boot loader, and Rebooting calls RestartDevice so the call arrives while the device is away.
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    enum Mode { LinkClosed, Firmware, Bootloader, Rebooting };
    struct Case {
        const char* what;
        Mode mode;
        std::function<int32_t(sim::Device&)> call;
        int32_t plain, edge;
    };
    // These outputs are shared by reference among all the lambdas; only `byte` is reset before
    // each call.
    uint32_t u32 = 0;
    int32_t i32 = 0;
    uint16_t status = 0, buffers = 0;
    uint8_t byte = 0;
    std::array<uint8_t, 4> v{};
    const uint8_t data[kJtagChunk] = {};
    auto version = [&v](sim::Device& d) { return d.ReadVersion(0, &v[0], &v[1], &v[2], &v[3]); };
    const Case cases[] = {
        // Carried out.
        {"OpenLink", LinkClosed, [](sim::Device& d) { return d.OpenLink(); }, 1, kMax},
        {"CloseLink", Firmware, [](sim::Device& d) { return d.CloseLink(); }, 1, kMin},
        {"RestartDevice", Firmware, [](sim::Device& d) { return d.RestartDevice(0); }, 1, -1},
        {"ReadVersion", Firmware, version, 1, 0},
        {"ReadFpgaVersion", Firmware, [&](sim::Device& d) { return d.ReadFpgaVersion(0, &u32); }, 1,
         kMin},
        {"ReadSerialNumber", Firmware, [&](sim::Device& d) { return d.ReadSerialNumber(0, &u32); },
         1, 1},
        {"ReadModuleRegister", Firmware,
         [&](sim::Device& d) {
             return d.ReadModuleRegister(0, device::kIcmqModule, device::kIcmqVersionRegister,
                                         &u32);
         },
         1, kMin},
        {"ReadModuleParameter", Firmware,
         [&](sim::Device& d) {
             return d.ReadModuleParameter(0, device::kModuleVersionParameter, &i32);
         },
         1, kMin},
        {"SaveModuleParameters", Firmware, [](sim::Device& d) { return d.SaveModuleParameters(0); },
         1, -1},
        {"WriteModuleParameter", Firmware,
         [](sim::Device& d) {
             return d.WriteModuleParameter(0, device::kFirstClearedModuleParameter, 0);
         },
         1, kMin},
        {"SaveUserParameters", Firmware, [](sim::Device& d) { return d.SaveUserParameters(0); }, 1,
         -1},
        {"ReadSystemParameter", Firmware,
         [&](sim::Device& d) {
             return d.ReadSystemParameter(0, device::kHardwareVersionParameter, &i32);
         },
         1, 1},
        {"JtagStatus", Firmware, [&](sim::Device& d) { return d.JtagStatus(0, &status, &buffers); },
         1, 1},
        {"JtagControl", Firmware,
         [](sim::Device& d) { return d.JtagControl(0, 1000, kQdxFpgaTarget); }, 1, kMin},
        {"JtagWrite", Firmware,
         [&](sim::Device& d) {
             // The transfer is opened inside the call, so the write, the last call made, is the
             // one checked against the trace.
             d.JtagControl(0, 1000, kQdxFpgaTarget);
             return d.JtagWrite(0, data, kJtagChunk);
         },
         1, 1},
        {"JtagWriteEncrypted", Firmware,
         [&](sim::Device& d) {
             d.JtagControl(0, 1000, kQdxFpgaTarget);
             return d.JtagWriteEncrypted(0, data, kJtagChunk);
         },
         1, 1},
        {"EnterBootloader", Firmware, [](sim::Device& d) { return d.EnterBootloader(0); }, 1, -1},
        {"EraseSector", Bootloader,
         [&](sim::Device& d) { return d.EraseSector(0, kMotorSinustableSector, &byte); }, 1, 2},
        {"ProgramPage", Bootloader,
         [&](sim::Device& d) { return d.ProgramPage(0, kMotorSinustableSector, 0x1070, &byte); }, 1,
         2},
        {"WritePageWord", Bootloader,
         [](sim::Device& d) { return d.WritePageWord(0, 0, 1, 2, 3, 4); }, 1, kMin},
        {"WritePageBlock", Bootloader,
         [&](sim::Device& d) { return d.WritePageBlock(0, 0, data, 32); }, 1, kMin},
        // Refused, or not possible.
        {"OpenLink while it reboots", Rebooting, [](sim::Device& d) { return d.OpenLink(); }, 0, 0},
        {"OpenLink unplugged", LinkClosed,
         [](sim::Device& d) {
             d.SetPlugged(false);
             return d.OpenLink();
         },
         0, 0},
        {"ReadVersion while it reboots", Rebooting, version, -1, -1},
        {"RestartDevice while it reboots", Rebooting,
         [](sim::Device& d) { return d.RestartDevice(0); }, 0, 0},
        {"SaveUserParameters while it reboots", Rebooting,
         [](sim::Device& d) { return d.SaveUserParameters(0); }, -1, -1},
        {"ReadSerialNumber in the boot loader", Bootloader,
         [&](sim::Device& d) { return d.ReadSerialNumber(0, &u32); }, 0, 0},
        {"JtagStatus in the boot loader", Bootloader,
         [&](sim::Device& d) { return d.JtagStatus(0, &status, &buffers); }, 0, 0},
        {"SaveModuleParameters in the boot loader", Bootloader,
         [](sim::Device& d) { return d.SaveModuleParameters(0); }, 0, 0},
        {"EraseSector in the firmware (status 5)", Firmware,
         [&](sim::Device& d) { return d.EraseSector(0, kMotorSinustableSector, &byte); }, 1, 1},
        {"ProgramPage outside the sector (status 9)", Bootloader,
         [&](sim::Device& d) { return d.ProgramPage(0, kMotorSinustableSector, 0x1080, &byte); }, 1,
         1},
        {"ReadModuleParameter unknown", Firmware,
         [&](sim::Device& d) { return d.ReadModuleParameter(0, 7, &i32); }, 0, 0},
        {"ReadModuleRegister unknown", Firmware,
         [&](sim::Device& d) { return d.ReadModuleRegister(0, device::kIcmqModule, 7, &u32); }, 0,
         0},
        {"JtagWrite without a transfer", Firmware,
         [&](sim::Device& d) { return d.JtagWrite(0, data, kJtagChunk); }, 0, 0},
        {"a fault", Firmware,
         [](sim::Device& d) {
             // A fault added during the call answers its own code whether or not the edge is on.
             d.AddFault(sim::Fails(Op::SaveModuleParameters, -5));
             return d.SaveModuleParameters(0);
         },
         -5, -5},
        {"a power cut", Firmware,
         [&](sim::Device& d) {
             d.AddFault(sim::PowerCutAt(Op::ReadVersion, 1));
             return version(d);
         },
         -1, -1},
    };
    sim::Device& dev = sim::Instance();
    // Each case runs on a freshly reset device, first plain and then at the edge. The answer must
    // match, and so must the result recorded in the trace's last entry.
    for (const Case& c : cases)
        for (const bool edge : {false, true}) {
            sim::Config config;
            config.contractEdge = edge;
            config.startInBootloader = c.mode == Bootloader;
            dev.Reset(config);
            if (c.mode != LinkClosed) {
                ASSERT_NE(dev.OpenLink(), 0);
            }
            if (c.mode == Rebooting) {
                ASSERT_NE(dev.RestartDevice(0), 0);
            }
            byte = 0xEE;
            EXPECT_EQ(c.call(dev), edge ? c.edge : c.plain) << c.what << (edge ? " (edge)" : "");
            EXPECT_EQ(dev.Trace().back().result, edge ? c.edge : c.plain) << c.what;
        }
    // A read at the edge still gives the version, and an erase at the edge still erases.
    sim::Config config;
    // The "contract-edge" scenario sets the same flag. The calls below show that an edge answer
    // still carries out the work.
    ASSERT_EQ(sim::ApplyScenario(config, "contract-edge"), "");
    EXPECT_TRUE(config.contractEdge);
    dev.Reset(config);
    ASSERT_EQ(dev.OpenLink(), kMax);
    ASSERT_EQ(version(dev), 0);
    EXPECT_EQ(v, (std::array<uint8_t, 4>{2, 4, 0, 0}));
    // EnterBootloader answers -1 at the edge, yet the device still reboots into the boot loader,
    // because the erase below succeeds there.
    ASSERT_EQ(dev.EnterBootloader(0), -1);
    dev.Advance(config.rebootUs);
    ASSERT_EQ(dev.OpenLink(), kMax);
    byte = 0xEE;
    // The erase answers 2 at the edge, yet the status is 0 and the firmware area is no longer
    // valid.
    ASSERT_EQ(dev.EraseSector(0, kFirmwareSector, &byte), 2);
    EXPECT_EQ(byte, 0);
    EXPECT_FALSE(dev.AreaValid(kFirmwareSector));
    // A non-empty return marks a text that was not accepted; this item takes no argument.
    EXPECT_NE(sim::ApplyScenario(config, "contract-edge:1"), "");
}

// ApplyScenario returns "" on success. It takes comma-separated items and adds to the same Config
// on each call, so the fault list grows from 1 to 3.
TEST(SimScenario, TextsSetUpTheDevice) {
    sim::Config config;
    EXPECT_EQ(sim::ApplyScenario(config, "bootloader,old-bootloader,erase-fault:3,latency:50"), "");
    EXPECT_TRUE(config.startInBootloader);
    EXPECT_EQ(config.bootloaderVersion, (std::array<uint8_t, 4>{0, 6, 0, 1}));
    ASSERT_EQ(config.faults.size(), 1u);
    EXPECT_EQ(config.faults[0].times, 3);
    EXPECT_EQ(config.callCostUs, 50);
    EXPECT_EQ(sim::ApplyScenario(config, "unplug-at:4000,unplug-for:3000"), "");
    // unplug-at and unplug-for take milliseconds: 4000 becomes 4,000,000 µs.
    EXPECT_EQ(config.unplugAtUs, 4'000'000);
    EXPECT_EQ(config.unplugForUs, 3'000'000);
    EXPECT_EQ(sim::ApplyScenario(config, "power-cut:250,power-cut:ProgramPage:3"), "");
    ASSERT_EQ(config.faults.size(), 3u);
    // A plain count makes a power cut on any call, here the 250th; "OPERATION:N" limits the cut to
    // that operation.
    EXPECT_TRUE(config.faults[1].powerCut && config.faults[1].anyCall);
    EXPECT_EQ(config.faults[1].first, 250);
    EXPECT_TRUE(config.faults[2].powerCut && !config.faults[2].anyCall);
    EXPECT_EQ(config.faults[2].op, Op::ProgramPage);
    EXPECT_EQ(config.faults[2].first, 3);
    EXPECT_NE(sim::ApplyScenario(config, "power-cut:Nothing:3"), "");
    EXPECT_NE(sim::ApplyScenario(config, "nonsense"), "");
}

// Every row of the scenario table is understood with an argument of its form,
// and sets up something.
TEST(SimScenario, EveryItemOfTheTableSetsUpTheDevice) {
    // One sample argument for each argument form used in the table; "" means the item takes no
    // argument. For example, the form "N" gives "name:3".
    const std::map<std::string, std::string> samples = {
        {"", ""},
        {"N", "3"},
        {"US", "50"},
        {"MS", "4000"},
        {"B", "100"},
        {"S1/S2/...", "1A2B/2C3D"},
        {"OPERATION:N", "EraseSector:3"},
        {"FILE", "update.traffic"},
    };
    ASSERT_FALSE(sim::ScenarioItems().empty());
    for (const sim::ScenarioItem& item : sim::ScenarioItems()) {
        const auto sample = samples.find(item.argument);
        ASSERT_NE(sample, samples.end()) << item.name << ": no sample for " << item.argument;
        const std::string text = item.name + (sample->second.empty() ? "" : ":" + sample->second);
        sim::Config config;
        EXPECT_EQ(sim::ApplyScenario(config, text), "") << text;
        // An item that leaves the Config equal to the default would set up nothing.
        EXPECT_FALSE(config == sim::Config{}) << text << " sets up nothing";
    }
}

// README's table of scenario items holds every item of the simulator's table
// with its argument's form, and no item the table lacks.
TEST(SimScenario, ReadmeListsEveryItemOfTheTableAndNoOther) {
    // QDX_README is the README path, passed to the test as a macro.
    std::ifstream readme(QDX_README);
    ASSERT_TRUE(readme) << QDX_README;
    std::set<std::string> documented;
    bool inSection = false;
    for (std::string line; std::getline(readme, line);) {
        // A "## " heading starts a new section, and only the scenario section counts. Each table
        // row there gives the text between its first two backticks: for example, "| `latency:US`
        // |" yields "latency:US".
        if (line.rfind("## ", 0) == 0)
            inSection = line == "## Choosing a scenario of the simulated device";
        else if (inSection && line.rfind("| `", 0) == 0)
            documented.insert(line.substr(3, line.find('`', 3) - 3));
    }
    ASSERT_FALSE(documented.empty()) << "README has no table of scenario items";
    std::set<std::string> table;
    for (const sim::ScenarioItem& item : sim::ScenarioItems())
        table.insert(sim::ScenarioItemForm(item));
    // Compared both ways, so an item missing from README and a README row with no item each fail.
    for (const std::string& form : table)
        EXPECT_EQ(documented.count(form), 1u) << form << " is missing from README";
    for (const std::string& form : documented)
        EXPECT_EQ(table.count(form), 1u)
            << "README lists " << form << ", the simulator has no such item";
}

// Each sample file is 16 header bytes plus its contents. Bytes 8 to 11 hold the load address, high
// byte first: for the firmware that is 0xFFFE0000, the start used in Program.
TEST(SampleFiles, HaveTheirHeaderAndLength) {
    struct Case {
        samples::Kind kind;
        size_t length;
        uint8_t address[4];
    } cases[] = {
        {samples::Kind::Bootloader, 16400, {0xFF, 0xFF, 0xC0, 0x00}},
        {samples::Kind::Firmware, 98320, {0xFF, 0xFE, 0x00, 0x00}},
        {samples::Kind::Interpolator, 2064, {0x00, 0x10, 0x68, 0x00}},
        {samples::Kind::Fpga, 16 + samples::kFpgaPayloadSize, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = samples::FileBytes(c.kind);
        EXPECT_EQ(file.size(), c.length);
        EXPECT_TRUE(std::equal(c.address, c.address + 4, file.begin() + 8));
    }
    const std::vector<uint8_t> bl = samples::FileBytes(samples::Kind::Bootloader);
    // Bytes 4 to 7 of the boot loader file hold its version as the text "0602".
    EXPECT_EQ(std::string(bl.begin() + 4, bl.begin() + 8), "0602");
}

}  // namespace
