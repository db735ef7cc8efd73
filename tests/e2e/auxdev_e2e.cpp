// The device and auxiliary PLL editors in a real terminal: F4 and F2, the
// counter report, the panes read back, and the simulated board locked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/example.h"
#include "support/scratch.h"
#include "tmux_session.h"

namespace {

// A directory of its own holding the example init.cfg: devmode EPM,
// 10 MHz reference, NR 10, PLL #2 at 80 MHz with VCO/1 and NA 80.  It goes
// when the test ends, whether it passed or not.
struct ExampleDir : zrn::test::TempDir {
    ExampleDir() : TempDir("zrn-auxdev") { zrn::test::put_example(path()); }
};

std::string program() {
    return std::string(ZRN_BINARY) + " --simulate";
}

TEST(AuxDevice, DeviceModeThenCounterReportAndPanes) {
    const ExampleDir dir;
    ASSERT_FALSE(dir.path().empty());
    {
        e2e::TmuxSession t(program(), 80, 25, dir.path());
        ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
        EXPECT_EQ(t.capture().text(23, 22, 6), "EPM   ");
        EXPECT_EQ(t.capture().text(1, 16, 25), "Phase Detector Freq (kHz)");

        // F4: EM 0, so that the main loop, still solved for EPM, is left out
        // of the lock; then ALT 0.
        t.keys({"F4", "Enter"});
        t.type("0");
        t.keys({"Enter", "Down", "Enter"});
        t.type("0");
        t.keys({"Enter"});
        ASSERT_TRUE(t.wait_for_at(23, 22, "SA7025", 3000)) << t.capture().dump();
        EXPECT_EQ(t.capture().text(28, 20, 6), "OFF  0");
        t.keys({"Escape"});
        // The loop's redraw moves the auxiliary pane's phase-detector row up.
        ASSERT_TRUE(t.wait_for_at(1, 15, "Phase Detector Freq (kHz)", 3000)) << t.capture().dump();
        EXPECT_EQ(t.capture().text(72, 15, 5), "--   ");

        // F2: NA 7, then 80 MHz; the counter on leaving puts NA back to 80.
        t.keys({"F2", "Right", "Down", "Enter"});
        t.type("7");
        t.keys({"Enter", "Left", "Down", "Enter"});
        t.type("80");
        t.keys({"Enter", "Escape"});
        ASSERT_TRUE(t.wait_for("PLL#2 Counter Value = 80", 3000)) << t.capture().dump();
        const auto report = t.capture();
        EXPECT_EQ(
            report.row_text(7),
            "==================================PLL#2 CALC====================================");
        EXPECT_EQ(report.text(1, 9, 33), "Calculated N-divisor = 80.000000 ");
        EXPECT_EQ(report.text(1, 12, 27), "Press any key to continue. ");
        EXPECT_EQ(report.at(1, 9).fg, 15);
        EXPECT_EQ(report.at(1, 9).bg, 6);
        EXPECT_EQ(report.at(1, 7).fg, 14);

        t.type("x");
        ASSERT_TRUE(t.wait_for_at(72, 14, "80     ", 3000)) << t.capture().dump();
        const auto pane = t.capture();
        EXPECT_EQ(pane.text(1, 13, 40), "VCO Frequency (MHz)             80.000  ");
        EXPECT_EQ(pane.text(44, 13, 29), "Prescaler PA (0,1) VCO/1    1");
        EXPECT_EQ(pane.text(1, 15, 41), "Phase Detector Freq (kHz)       1000.000 ");
        EXPECT_EQ(pane.at(33, 15).fg, 13);
        EXPECT_EQ(pane.at(33, 15).bg, 1);
        EXPECT_EQ(pane.text(72, 15, 5), "--   ");
        EXPECT_EQ(pane.text(72, 23, 8), "Unlocked");

        // F10, Enter: D, C, B and A go out and the auxiliary loop locks.
        t.keys({"F10"});
        ASSERT_TRUE(t.wait_for("Request to send: ", 5000)) << t.capture().dump();
        t.keys({"Enter"});
        ASSERT_TRUE(t.wait_for("SENT: D C B A", 10000)) << t.capture().dump();
        ASSERT_TRUE(t.wait_for_at(72, 23, "Locked  ", 5000)) << t.capture().dump();
        EXPECT_EQ(t.capture().text(72, 14, 7), "80     ");

        t.keys({"C-q"});
        ASSERT_TRUE(t.wait_exit());
        EXPECT_EQ(t.exit_status(), 0);
    }
}

}  // namespace
