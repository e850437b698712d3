// Reads that answer what the device cannot mean: the update neither hangs
// nor builds its success on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/Harness.h"
#include "update/Engine.h"

namespace {

using testing_support::Harness;

bool Logged(const Harness& h, const std::wstring& text) {
    const std::vector<std::wstring> lines = h.LogTexts();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::vector<std::string> KeptFiles(const Harness& h) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(h.folder.path()))
        if (entry.path().filename().string().rfind("parameters-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// A boot loader version with a part of 16 or more: 0.0.96.2 packs into the
// file's 0602 (the parts are or-ed) and must not pass for it. (The monitor's reads, before the
// update's, answer as the device is.)
TEST(OddAnswers, ABootLoaderVersionPartOfSixteenIsNeverTakenForTheFilesVersion) {
    sim::Config config;
    config.faults.push_back(sim::OddAnswer(sim::Op::ReadVersion, 0x00006002).Always());
    Harness h(config);
    h.Init();
    h.Tick();
    ASSERT_TRUE(h.Update());
    EXPECT_FALSE(Logged(h, L"Bootloader Version OK 0602"));
    EXPECT_TRUE(Logged(h, L"Programming BIN-File Encrypted: QDX140-BL0602.Bic"));
    EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK");
}

// Serial numbers 0 and 0xFFFFFFFF name no device: no kept file bears them,
// and values kept under such a name (another device's) are never programmed.
TEST(OddAnswers, ASerialNumberThatNamesNoDeviceKeepsNoParametersUnderIt) {
    for (const uint32_t serial : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(serial);
        for (const bool erased : {false, true}) {
            SCOPED_TRACE(erased ? "parameter area erased" : "parameters intact");
            sim::Config config;
            config.serialNumber = serial;
            config.eraseParameterArea = erased;
            Harness h(config);
            // Another device that showed the same number left its values.
            const std::string name = serial == 0 ? "parameters-0.txt" : "parameters-FFFFFFFF.txt";
            update::ParameterArray others{};
            others.fill(12345);
            std::ofstream(h.folder.path() / name) << update::KeptParametersText(serial, others);
            h.Init();
            h.Tick();
            ASSERT_TRUE(h.Update());
            EXPECT_EQ(KeptFiles(h), std::vector<std::string>{name}) << "only the other's file";
            EXPECT_NE(h.device.ParametersAtNextStart()[0], 12345) << "the other's values";
            EXPECT_EQ(h.LogTexts().back(), erased ? L"QDX-Update ERROR" : L"QDX-Update OK");
            if (!erased) {
                EXPECT_TRUE(Logged(h,
                                   L"System Parameter not kept: no serial number is known to "
                                   L"name the file; the update goes on without a safety copy"));
            }
        }
    }
}

// One status read whose buffer word has every bit set, and an FPGA version of
// -1 in the Info report: waited through, and shown as read.
TEST(OddAnswers, AnImpossibleBufferWordIsWaitedThroughAndAnFpgaVersionShownAsRead) {
    {
        sim::Config config;
        config.faults.push_back(sim::OddAnswer(sim::Op::JtagStatus, 0xFFFF).From(3));
        Harness h(config);
        h.Init();
        h.Tick();
        ASSERT_TRUE(h.Update());
        EXPECT_EQ(h.device.faultsFired(), 1);
        EXPECT_EQ(h.LogTexts().back(), L"QDX-Update OK");
        EXPECT_EQ(h.device.fpgaVersion(), 0x00100010u);
    }
    sim::Config config;
    config.faults.push_back(sim::OddAnswer(sim::Op::ReadFpgaVersion, 0xFFFFFFFFu));
    Harness h(config);
    h.Init();
    h.Tick();
    h.dlg.OnInfoButton();
    EXPECT_TRUE(Logged(h, L"FW-Version:           2.4.0.0       FPGA-Version:     FFFF  FFFF"));
}

}  // namespace
