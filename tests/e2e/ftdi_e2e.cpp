// The real program on the pins of an emulated FTDI adapter, the board
// behind them: the fake libftdi is preloaded, the bus's state in a scratch
// directory.  What an engineer with only a laptop and an FTDI cable does:
// the full-screen program with --link ftdi, and send.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_ftdi.h"
#include "support/example.h"
#include "support/scratch.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

struct Scratch : zrn::test::TempDir {
    Scratch() : TempDir("zrn-ftdi-e2e") {
        zrn::test::put_example(path());  // port 0x378
    }
};

// An FT232H cable on bus 1, address 5, the board on D0, D1, D2 and D6.
zrn::fake::FtdiBusFile ft232h(const Scratch& dir) {
    return zrn::fake::FtdiBusFile((dir / "usb").string(), {zrn::fake::AdapterSetup{}});
}

// The program with the emulated adapter; a sanitizer build lets the
// preloaded library come ahead of its runtime.
std::string program(const Scratch& dir) {
    std::string command = "env ZRN_FAKE_FTDI_BUS='";
    command += (dir / "usb").string();
    command +=
        "' LD_PRELOAD='" ZRN_FAKE_FTDI "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
    command += ZRN_BINARY;
    return command;
}

// The whole screen as one text, so that a message the console wrapped is
// found whole.
std::string flat(const e2e::TermScreen& screen) {
    std::string out;
    for (int row = 1; row <= 25; ++row)
        out += screen.row_text(row);
    return out;
}

bool shows(const e2e::TmuxSession& t, const std::string& text) {
    return flat(t.capture()).find(text) != std::string::npos;
}

// The words the writes shifted out, as the chip takes them: a data bit (D1)
// on each rising clock (D0), a word on each rising strobe (D2).
std::vector<uint32_t> words_sent(const std::vector<std::string>& calls) {
    std::vector<uint32_t> words;
    uint32_t bits = 0;
    int count = 0;
    unsigned last = 0;
    for (const std::string& call : calls) {
        if (!call.starts_with("write 0x") || call.find(" !") != std::string::npos) continue;
        const unsigned pins = static_cast<unsigned>(std::stoul(call.substr(8), nullptr, 16));
        if ((last & 1u) == 0 && (pins & 1u) != 0) {
            if (count < 32) bits |= ((pins >> 1) & 1u) << count;
            ++count;
        }
        if ((last & 4u) == 0 && (pins & 4u) != 0) {
            EXPECT_EQ(count, 24);
            words.push_back(bits);
            bits = 0;
            count = 0;
        }
        last = pins;
    }
    return words;
}

// The program kept libftdi's rules and left the outputs low.
void expect_rules_kept_and_left_low(const zrn::fake::FtdiBusFile& bus) {
    for (const std::string& b : zrn::fake::libftdi_rule_breaks(bus.calls(), true))
        ADD_FAILURE() << b;
    EXPECT_EQ(bus.adapter(0).levels, 0);
    EXPECT_EQ(bus.adapter(0).holder, 0);
}

std::size_t count_of(const std::vector<std::string>& calls, std::string_view prefix) {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

TEST(FtdiCable, TheFullScreenProgramLocksTheBoardAndStepsTheChargePumpWithOneWord) {
    Scratch dir;
    const auto bus = ft232h(dir);
    e2e::TmuxSession t(program(dir) + " --link ftdi", 80, 25, dir.path().string());
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 5000)) << t.capture().dump();
    // Open from start-up in bit-bang mode, the outputs low.
    EXPECT_EQ(bus.adapter(0).holder != 0, true);
    EXPECT_EQ(bus.adapter(0).mode, 0x01);
    EXPECT_EQ(bus.adapter(0).direction, 0x07);
    EXPECT_EQ(bus.adapter(0).levels, 0);
    EXPECT_TRUE(words_sent(bus.calls()).empty());

    ASSERT_TRUE(e2e::send_until_locked(t)) << t.capture().dump();
    // D, C, B, A of init.cfg, as the words command prints them.
    EXPECT_EQ(words_sent(bus.calls()),
              (std::vector<uint32_t>{0xA00A24, 0x9050A1, 0x848078, 0x000708}));

    // u: CN 128 to 129, the B word alone at once; the board stays locked.
    t.type("u");
    ASSERT_TRUE(e2e::wait_until([&] { return words_sent(bus.calls()).size() == 5; }))
        << t.capture().dump();
    EXPECT_EQ(words_sent(bus.calls()).back(), 0x848178u);
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    EXPECT_EQ(words_sent(bus.calls()).size(), 5u);
    EXPECT_EQ(t.capture().text(72, 23, 8), "Locked  ");

    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    const auto calls = bus.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"write 0x00", "close", "free"}));
    expect_rules_kept_and_left_low(bus);
}

TEST(FtdiCable, AMissingAdapterIsReportedWithTheOnesPresentAndTheProgramGoesOn) {
    Scratch dir;
    const auto bus = ft232h(dir);
    e2e::TmuxSession t(program(dir) + " --link ftdi:s:0403:6014:FT9QQ1", 80, 25,
                       dir.path().string());
    ASSERT_TRUE(t.wait_for("The FTDI adapter cannot be used:", 20000)) << t.capture().dump();
    EXPECT_TRUE(shows(t,
                      "no FTDI adapter s:0x0403:0x6014:FT9QQ1 is plugged in, so the link cannot "
                      "be driven (FTDI devices present: d:001/005 (0403:6014, serial FT1ZX3, "
                      "\"C232HM-DDHSL-0\"))"))
        << t.capture().dump();
    t.type(" ");
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2")) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked")) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(count_of(bus.calls(), "set_bitmode"), 0u);
    expect_rules_kept_and_left_low(bus);
}

TEST(FtdiCable, PermissionDeniedShowsTheUdevRuleAndThePlugdevGroup) {
    Scratch dir;
    auto bus = ft232h(dir);
    bus.refuse(0, true);
    e2e::TmuxSession t(program(dir) + " --link ftdi", 80, 25, dir.path().string());
    ASSERT_TRUE(t.wait_for("The FTDI adapter cannot be used:", 20000)) << t.capture().dump();
    EXPECT_TRUE(shows(t,
                      "the FTDI adapter d:001/005 cannot be opened: permission denied (no group "
                      "may open it: install the udev rule 60-zrn5130-ftdi.rules"))
        << t.capture().dump();
    t.type(" ");
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2")) << t.capture().dump();

    // Allowed now: the next transfer opens it and locks the board.
    bus.refuse(0, false);
    ASSERT_TRUE(e2e::send_until_locked(t)) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    expect_rules_kept_and_left_low(bus);
}

TEST(FtdiCable, AnAdapterUnpluggedMidRunIsSaidOnceAndTheProgramGoesOn) {
    Scratch dir;
    auto bus = ft232h(dir);
    e2e::TmuxSession t(program(dir) + " --link ftdi", 80, 25, dir.path().string());
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 5000)) << t.capture().dump();

    bus.unplug(0);
    ASSERT_TRUE(t.wait_for("The FTDI adapter cannot be used:")) << t.capture().dump();
    EXPECT_TRUE(shows(t, "the FTDI adapter d:001/005 was unplugged: the link cannot be driven "
                         "until it is back"))
        << t.capture().dump();
    t.type(" ");
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2")) << t.capture().dump();
    // Said once: the idle loop does not try the adapter again.
    const std::size_t calls_then = bus.calls().size();
    e2e::sleep_ms(500);
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    EXPECT_FALSE(shows(t, "cannot be used")) << t.capture().dump();
    EXPECT_EQ(t.capture().text(72, 23, 8), "Unlocked");
    EXPECT_EQ(bus.calls().size(), calls_then);

    // A transfer tries again, and says why the link cannot be driven.
    t.keys({"F10"});
    ASSERT_TRUE(t.wait_for("The FTDI adapter cannot be used:")) << t.capture().dump();
    EXPECT_TRUE(shows(t, "no FTDI adapter is plugged in, so the link cannot be driven (FTDI "
                         "devices present: none)"))
        << t.capture().dump();
    t.type(" ");
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2")) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    for (const std::string& b : zrn::fake::libftdi_rule_breaks(bus.calls(), true))
        ADD_FAILURE() << b;
}

TEST(FtdiCable, SendExitsZeroOnLockAndLeavesTheOutputsLow) {
    Scratch dir;
    const auto bus = ft232h(dir);
    int status = -1;
    std::string command = "cd '";
    command += dir.path().string();
    command += "' && ";
    command += program(dir);
    command += " send init.cfg --link ftdi:i:0403:6014";
    const std::string output = e2e::shell(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(output.starts_with("Locked\nlock time ") &&
                output.ends_with(" ms after the rising strobe edge of the A word\n"))
        << output;
    EXPECT_EQ(words_sent(bus.calls()),
              (std::vector<uint32_t>{0xA00A24, 0x9050A1, 0x848078, 0x000708}));
    const auto calls = bus.calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"new", "open i:0x0403:0x6014 d:001/005",
                                        "set_bitmode 0x07 0x01", "write 0x00"}));
    expect_rules_kept_and_left_low(bus);
}

}  // namespace
