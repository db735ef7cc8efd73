// The bit-map screen, sending, the port selection and a file name typed in
// UTF-8, in a real terminal, against the simulated board.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch.h"
#include "support/vcd.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

// A working directory with an init.cfg for the simulated port at 0x378, in
// mode EPM with the 24-bit A word and a non-zero strobe pause.
class ScreensE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<std::string> lines{
            "900.000 ", "5", "16", "100000", "0",   "0",        "0", "1",    "1", "128",
            "2",        "4", "3",  "1",      "100", "80.000  ", "2", "1000", "1", "0",
            "1",        "1", "10", "1",      "0",   "10.000  ", "2", "888"};
        std::string cfg;
        for (const auto& l : lines)
            cfg += l + "\r\n";
        zrn::test::write_file(dir_ / "init.cfg", cfg);
    }

    std::string command(const std::string& extra = "") const {
        return std::string(ZRN_BINARY) + " --simulate" + extra;
    }
    // Waits for the working screen after start-up: greeting, load, panes.
    static void wait_started(const e2e::TmuxSession& t) {
        ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
        ASSERT_TRUE(t.wait_for_at(1, 25, " F8:LOAD FILE", 5000)) << t.capture().dump();
    }

    const zrn::test::TempDir scratch_{"zrn-screens-e2e"};
    const fs::path& dir_ = scratch_.path();
};

TEST_F(ScreensE2e, F5ShowsTheBitMapInItsColoursAndAKeyReturns) {
    e2e::TmuxSession t(command(), 80, 25, dir_.string());
    wait_started(t);
    t.keys({"F5"});
    ASSERT_TRUE(t.wait_for_at(1, 25, "ESC:RETURN TO MAIN MENU", 5000)) << t.capture().dump();
    const auto s = t.capture();
    EXPECT_EQ(s.text(35, 1, 7), "BIT MAP");
    EXPECT_EQ(s.at(1, 1).fg, 14);
    EXPECT_EQ(s.at(1, 1).bg, 1);
    EXPECT_EQ(s.text(1, 2, 11), "   |firstin");
    EXPECT_EQ(s.at(4, 2).fg, 15);
    EXPECT_EQ(s.text(1, 11, 7), "   | 23");
    EXPECT_EQ(s.at(1, 10).fg, 14);  // separator
    // A0 of mode EPM: entry 23 in white, NF in light green, N in yellow.
    EXPECT_EQ(s.text(1, 12, 7), "A0 |  0");
    EXPECT_EQ(s.at(7, 12).fg, 15);
    EXPECT_EQ(s.at(10, 12).fg, 10);
    EXPECT_EQ(s.at(22, 12).fg, 14);
    EXPECT_EQ(s.text(1, 16, 16), " E |  1  1  1  1");
    EXPECT_EQ(s.text(78, 16, 1), "|");
    EXPECT_EQ(s.at(1, 24).bg, 1);  // row 24 belongs to the bit map
    EXPECT_EQ(s.at(1, 25).fg, 4);
    EXPECT_EQ(s.at(1, 25).bg, 7);
    EXPECT_EQ(s.at(4, 25).fg, 0);

    t.keys({"x"});
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 5000)) << t.capture().dump();
    const auto back = t.capture();
    EXPECT_EQ(back.at(2, 24).bg, 7);
    EXPECT_TRUE(back.text(72, 23, 8) == "Unlocked" || back.text(72, 23, 8) == "Locked  ")
        << back.dump();
    t.keys({"C-q"});
    EXPECT_TRUE(t.wait_exit());
}

// The words of a VCD trace: data bits taken on each rising clock edge,
// least significant first, a word ending at each rising strobe edge; one of
// other than 24 bits is 0xFFFFFFFF.
std::vector<uint32_t> words_in_trace(const fs::path& path) {
    std::vector<uint32_t> words;
    for (const auto& w : zrn::test::vcd::read_trace(path).words)
        words.push_back(w.count == 24 ? static_cast<uint32_t>(w.bits) : 0xFFFFFFFFu);
    return words;
}

TEST_F(ScreensE2e, F10WithEnterAloneSendsDCBA) {
    const fs::path trace = dir_ / "wire.vcd";
    e2e::TmuxSession t(command(" --trace " + trace.string()), 80, 25, dir_.string());
    wait_started(t);
    t.keys({"F10"});
    ASSERT_TRUE(t.wait_for("Request to send: ", 5000)) << t.capture().dump();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("SENT: D C B A", 10000)) << t.capture().dump();
    // After the pause the working screen comes back without a key.
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 5000)) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());

    // The words shown on the bit map for these settings, in the order sent.
    const std::vector<uint32_t> expected{0xA00A74, 0x93E8C1, 0x83804A, 0x2B0D40};
    EXPECT_EQ(words_in_trace(trace), expected);
}

TEST_F(ScreensE2e, F7SelectsPortOneOfTheSimulatedTable) {
    e2e::TmuxSession t(command(), 80, 25, dir_.string());
    wait_started(t);
    t.keys({"F7"});
    ASSERT_TRUE(t.wait_for("from the list above: ", 5000)) << t.capture().dump();
    const auto s = t.capture();
    EXPECT_EQ(s.text(1, 7, 41), "Parallel Port #1 is at Address = 378 hex ");
    EXPECT_EQ(s.at(1, 7).fg, 15);
    EXPECT_EQ(s.at(1, 7).bg, 6);
    EXPECT_EQ(s.row_text(8), std::string(80, ' '));  // ports #2 and #3 are absent
    t.type("1");
    ASSERT_TRUE(t.wait_for("Parallel Port #1 selected at address 378 hex.", 5000))
        << t.capture().dump();
    EXPECT_TRUE(t.wait_for("Press any key to exit.", 5000));
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 5000)) << t.capture().dump();
    t.keys({"C-q"});
    EXPECT_TRUE(t.wait_exit());
}

// A name typed in UTF-8 at the F9 prompt is the name of the file saved:
// not its ASCII letters alone, which would be another file.
TEST_F(ScreensE2e, F9SavesUnderANameTypedInUtf8) {
    e2e::TmuxSession t(command(), 80, 25, dir_.string());
    wait_started(t);
    t.keys({"F9"});
    ASSERT_TRUE(t.wait_for("Enter the filename you wish to save: ", 5000)) << t.capture().dump();
    t.keys({"caf\xC3\xA9.cfg"});  // one send: the character's bytes together
    ASSERT_TRUE(t.wait_for("save: caf?.cfg", 5000)) << t.capture().dump();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 5000)) << t.capture().dump();
    EXPECT_TRUE(fs::exists(dir_ / "caf\xC3\xA9.cfg"));
    EXPECT_FALSE(fs::exists(dir_ / "caf.cfg"));
    t.keys({"C-q"});
    EXPECT_TRUE(t.wait_exit());
}

}  // namespace
