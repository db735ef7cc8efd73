// The real program on the lines of an emulated GPIO chip, the board behind
// them: the fake chip library is preloaded, and /dev/gpiochip0 comes from a
// scratch directory.  What an engineer with a Raspberry Pi and no parallel
// port does: the full-screen program with --link gpio:..., and send.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/lines.h"
#include "core/wire.h"
#include "fake_gpiochip.h"
#include "support/example.h"
#include "support/scratch.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* lines = "clock=17,data=27,strobe=22,lock=23";

struct Scratch : zrn::test::TempDir {
    Scratch() : TempDir("zrn-gpio-e2e") {
        zrn::test::put_example(path());  // port 0x378
        fs::create_directories(path() / "machine/dev");
    }
    fs::path root() const { return path() / "machine"; }
};

// The header chip of a Raspberry Pi 4, the board wired to BCM 17, 27, 22 and 23.
zrn::fake::GpioChipFile pi_header(const Scratch& dir) {
    return zrn::fake::GpioChipFile(
        (dir.root() / "dev/gpiochip0").string(),
        zrn::fake::ChipSetup{"gpiochip0", "pinctrl-bcm2711", 58, {17, 27, 22, 23}});
}

// The program with the emulated chip under the root; a sanitizer build lets
// the preloaded library come ahead of its runtime.
std::string program(const Scratch& dir) {
    std::string command = "env ZRN_FAKE_GPIO_ROOT='";
    command += dir.root().string();
    command +=
        "' LD_PRELOAD='" ZRN_FAKE_GPIO "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
    command += ZRN_BINARY;
    return command;
}

using Word = zrn::wire::Decoder::Word;

// The words the calls shifted out, as the chip takes them: each setting of
// the lines is one write of clock, data and strobe, read as core's wire
// decoder reads the port's writes.
std::vector<Word> words_sent(const std::vector<std::string>& calls) {
    zrn::wire::Decoder decoder;
    std::vector<Word> words;
    int clock = 0, strobe = 0;
    for (const std::string& call : calls) {
        if (!call.starts_with("set ")) continue;
        int data = 0;
        std::istringstream in(call.substr(4));
        for (std::string item; in >> item;) {
            const int level = item.back() - '0';
            const int line = std::stoi(item.substr(0, item.find('=')));
            if (line == 17) clock = level;
            if (line == 27) data = level;
            if (line == 22) strobe = level;
        }
        const int value = (clock ? zrn::line::clock : 0) | (data ? zrn::line::data : 0) |
                          (strobe ? zrn::line::strobe : 0);
        if (const auto word = decoder.feed(static_cast<uint8_t>(value))) words.push_back(*word);
    }
    return words;
}

std::vector<uint64_t> bits_of(const std::vector<Word>& words) {
    std::vector<uint64_t> out;
    for (const Word& w : words) {
        EXPECT_EQ(w.count, 24);
        out.push_back(w.bits);
    }
    return out;
}

std::size_t first(const std::vector<std::string>& calls, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::find_if(calls.begin(), calls.end(),
                     [&](const std::string& c) { return c.starts_with(prefix); }) -
        calls.begin());
}

// The lines were requested before any was set or read, and the program
// left them low and gave them back.
void expect_requested_first_and_left_low(const zrn::fake::GpioChipFile& chip) {
    const auto calls = chip.calls();
    ASSERT_LT(first(calls, "request"), calls.size());
    EXPECT_LT(first(calls, "request"), first(calls, "set"));
    EXPECT_LT(first(calls, "request"), first(calls, "get"));
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "set 17=0 27=0 22=0");
    EXPECT_EQ(calls.back(), "release");
    for (uint32_t line : {17u, 27u, 22u, 23u}) {
        EXPECT_EQ(chip.level(line), 0) << line;
        EXPECT_FALSE(chip.used(line)) << line;
    }
}

TEST(GpioHeader, TheFullScreenProgramLocksTheBoardAndStepsTheChargePump) {
    Scratch dir;
    const auto chip = pi_header(dir);
    e2e::TmuxSession t(program(dir) + " --link gpio:/dev/gpiochip0:" + lines, 80, 25,
                       dir.path().string());
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 5000)) << t.capture().dump();
    // Held by the program from start-up, the outputs low.
    for (uint32_t line : {17u, 27u, 22u}) {
        EXPECT_TRUE(chip.used(line)) << line;
        EXPECT_EQ(chip.level(line), 0) << line;
    }
    EXPECT_TRUE(words_sent(chip.calls()).empty());

    ASSERT_TRUE(e2e::send_until_locked(t)) << t.capture().dump();
    // D, C, B, A of init.cfg, as the words command prints them.
    EXPECT_EQ(bits_of(words_sent(chip.calls())),
              (std::vector<uint64_t>{0xA00A24, 0x9050A1, 0x848078, 0x000708}));

    // u: CN 128 to 129, the B word at once; the board stays locked.
    t.type("u");
    ASSERT_TRUE(e2e::wait_until([&] { return words_sent(chip.calls()).size() == 5; }))
        << t.capture().dump();
    EXPECT_EQ(words_sent(chip.calls()).back().bits, 0x848178u);
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    EXPECT_EQ(t.capture().text(72, 23, 8), "Locked  ");

    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    expect_requested_first_and_left_low(chip);
}

TEST(GpioHeader, ALineAnotherConsumerHoldsIsReportedAndTheProgramGoesOn) {
    Scratch dir;
    auto chip = pi_header(dir);
    chip.hold(22, "spi0");
    e2e::TmuxSession t(program(dir) + " --link gpio:/dev/gpiochip0:" + lines, 80, 25,
                       dir.path().string());
    ASSERT_TRUE(t.wait_for("The GPIO lines cannot be used:", 20000)) << t.capture().dump();
    EXPECT_TRUE(t.capture().contains("/dev/gpiochip0: line 22 (strobe) is in use by \"spi0\""))
        << t.capture().dump();
    EXPECT_FALSE(chip.used(17));
    t.type(" ");
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2")) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked")) << t.capture().dump();

    // Once the other consumer lets go, a transfer has the lines.
    chip.let_go(22);
    ASSERT_TRUE(e2e::send_until_locked(t)) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    expect_requested_first_and_left_low(chip);
}

TEST(GpioHeader, SendFindsTheChipByItsLabelAndExitsZeroOnLock) {
    Scratch dir;
    const auto chip = pi_header(dir);
    int status = -1;
    std::string command = "cd '";
    command += dir.path().string();
    command += "' && ";
    command += program(dir);
    command += " send init.cfg --link gpio:pinctrl-bcm2711:";
    command += lines;
    const std::string output = e2e::shell(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(output.starts_with("Locked\nlock time ") &&
                output.ends_with(" ms after the rising strobe edge of the A word\n"))
        << output;
    EXPECT_EQ(bits_of(words_sent(chip.calls())),
              (std::vector<uint64_t>{0xA00A24, 0x9050A1, 0x848078, 0x000708}));
    const auto calls = chip.calls();
    // The chip was looked at, requested from, and closed before any word.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"open", "chipinfo", "request 17,27,22,23", "close"}));
    expect_requested_first_and_left_low(chip);
}

// The chip by its number and the lines by the names the chip gives them,
// as gpioinfo shows them.
TEST(GpioHeader, SendTakesTheChipByNumberAndTheLinesByTheirNames) {
    Scratch dir;
    std::vector<std::string> names;
    for (int i = 0; i < 58; ++i)
        names.push_back("GPIO" + std::to_string(i));
    const zrn::fake::GpioChipFile chip(
        (dir.root() / "dev/gpiochip0").string(),
        zrn::fake::ChipSetup{"gpiochip0", "pinctrl-bcm2711", 58, {17, 27, 22, 23}, names});
    int status = -1;
    const std::string output = e2e::shell(
        "cd '" + dir.path().string() + "' && " + program(dir) +
            " send init.cfg --link gpio:0:clock=GPIO17,data=GPIO27,strobe=GPIO22,lock=GPIO23 2>&1",
        &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(output.starts_with("Locked\n")) << output;
    const auto calls = chip.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "request 17,27,22,23"), calls.end());
    expect_requested_first_and_left_low(chip);
}

}  // namespace
