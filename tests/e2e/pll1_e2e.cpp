// The main PLL editor and its divider report with the real program: F1, a new
// VCO frequency, Escape, the report, a key, and the pane with the new values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/files.h"
#include "support/scratch.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

// EPM, FMOD 8, 10 MHz over NR 50: 200 kHz at the phase detector.
const char* const epm_init_cfg =
    "900.000 \r\n0\r\n8\r\n900\r\n0\r\n0\r\n0\r\n1\r\n0\r\n128\r\n2\r\n7\r\n4\r\n0\r\n100\r\n"
    "80.000  \r\n0\r\n80\r\n1\r\n0\r\n1\r\n1\r\n50\r\n1\r\n0\r\n10.000  \r\n0\r\n0\r\n";

// A scratch directory that holds the settings before the program starts. The session runs in it,
// so init.cfg is found by its bare name.
struct ScratchDir : zrn::test::TempDir {
    ScratchDir() : TempDir("zrn-pll1-e2e") {
        zrn::test::write_file(path() / "init.cfg", epm_init_cfg);
    }
};

TEST(MainPll, NewVcoFrequencyIsSolvedAndShown) {
    ScratchDir dir;
    e2e::TmuxSession t(std::string(ZRN_BINARY) + " --simulate", 80, 25, dir.path().string());
    // The lock indicator shows that start-up is done; a key typed earlier could miss the working
    // screen.
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 15000)) << t.capture().dump();
    // A capture is a snapshot, so it is taken again after each wait that follows a change.
    auto screen = t.capture();
    EXPECT_EQ(screen.text(1, 1, 80),
              std::string(26, '=') + "Main Phase-locked Loop #1" + std::string(29, '='));
    EXPECT_EQ(screen.at(30, 1).fg, 14);
    EXPECT_EQ(screen.at(30, 1).bg, 1);
    EXPECT_EQ(screen.text(1, 2, 41), "VCO Freq (MHz)                  900.000  ");
    EXPECT_EQ(screen.text(33, 8, 8), "200.000 ");

    // Enter opens the frequency field and, after the digits, accepts them; Escape then leaves the
    // editor, which brings up the report.
    t.keys({"F1", "Enter"});
    t.type("900.025");
    t.keys({"Enter", "Escape"});
    ASSERT_TRUE(t.wait_for("PLL#1 CALC")) << t.capture().dump();
    screen = t.capture();
    EXPECT_EQ(screen.text(1, 7, 80), std::string(34, '=') + "PLL#1 CALC" + std::string(36, '='));
    EXPECT_EQ(screen.at(1, 7).fg, 14);
    EXPECT_EQ(screen.at(1, 7).bg, 6);
    // 900.025 MHz over the 200 kHz phase detector frequency is 4500.125.
    EXPECT_EQ(screen.text(1, 8, 35), "Calculated N-divisor = 4500.125000 ");
    EXPECT_EQ(screen.at(1, 8).fg, 15);
    // The fraction 0.125 times FMOD 8 gives 1.
    EXPECT_EQ(screen.text(1, 9, 41), "The accumulator numerator value (NF) = 1 ");
    EXPECT_EQ(screen.text(1, 10, 30), "Entered 32/33 Modulus Routine ");
    // 4500 is 140 times 32 with 20 left over, so 20 of the 140 counts divide by 33: 120 * 32 + 20
    // * 33 = 4500.
    EXPECT_EQ(screen.text(1, 11, 46), "32-modulus count = 120  33-modulus count = 20 ");
    EXPECT_EQ(screen.text(1, 12, 10), " N = 4500 ");
    EXPECT_EQ(screen.text(1, 15, 26), "Press any key to continue.");

    t.type("x");
    // The report's title stood on row 7, so this label there means the pane has been drawn again.
    ASSERT_TRUE(t.wait_for_at(1, 7, "Rfrnc Select")) << t.capture().dump();
    screen = t.capture();
    EXPECT_EQ(screen.text(1, 2, 41), "VCO Freq (MHz)                  900.025  ");
    EXPECT_EQ(screen.at(33, 2).fg, 15);
    EXPECT_EQ(screen.at(33, 2).bg, 1);
    // N is 4500 for 900.000 MHz too; the step of 25 kHz shows only in NF.
    EXPECT_EQ(screen.text(44, 2, 36), "N (0-262143)                4500    ");
    EXPECT_EQ(screen.text(1, 4, 41), "Frctnl Numerator NF (0-15)      1        ");
    EXPECT_EQ(screen.text(1, 8, 41), "Phase Detector Freq (kHz)       200.000  ");
    // 200 kHz over FMOD 8.
    EXPECT_EQ(screen.text(44, 8, 36), "Channel Spacing (kHz)       25.000  ");
    EXPECT_EQ(screen.at(72, 8).fg, 13);
    EXPECT_FALSE(screen.contains("PLL#1 CALC"));

    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

}  // namespace
