// Terminal keys to PC key bytes, and PC colours to curses colours.
#include "platform/terminal/keymap.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

// Last: its capability macros would clash with ordinary names above.
#include <term.h>

namespace zrn {
namespace {

TEST(Keymap, TerminalKeysBecomePcKeyBytes) {
    struct Case {
        int curses_key;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {KEY_F(1), {0, 0x3B}},
        {KEY_F(2), {0, 0x3C}},
        {KEY_F(4), {0, 0x3E}},
        {KEY_F(5), {0, 0x3F}},
        {KEY_F(7), {0, 0x41}},
        {KEY_F(10), {0, 0x44}},
        {KEY_F(11), {0, 0x85}},
        {KEY_F(12), {0, 0x86}},
        {KEY_F(14), {0, 0x55}},  // Shift-F2, whose scan code is "U"
        {KEY_F(23), {0, 0x87}},  // Shift-F11
        {KEY_F(25), {0, 0x5E}},  // Ctrl-F1
        {KEY_F(49), {0, 0x68}},  // Alt-F1
        {KEY_F(60), {0, 0x8C}},  // Alt-F12
        {KEY_F(37), {}},         // Ctrl-Shift-F1: no PC key
        {KEY_UP, {0, 0x48}},
        {KEY_DOWN, {0, 0x50}},
        {KEY_LEFT, {0, 0x4B}},
        {KEY_RIGHT, {0, 0x4D}},
        {KEY_HOME, {0, 0x47}},
        {KEY_END, {0, 0x4F}},
        {KEY_PPAGE, {0, 0x49}},
        {KEY_NPAGE, {0, 0x51}},
        {KEY_IC, {0, 0x52}},
        {KEY_DC, {0, 0x53}},
        // Shift leaves a PC's cursor keys as they are.
        {KEY_SR, {0, 0x48}},
        {KEY_SF, {0, 0x50}},
        {KEY_SLEFT, {0, 0x4B}},
        {KEY_SRIGHT, {0, 0x4D}},
        {KEY_SHOME, {0, 0x47}},
        {KEY_SEND, {0, 0x4F}},
        {KEY_SPREVIOUS, {0, 0x49}},
        {KEY_SNEXT, {0, 0x51}},
        {KEY_SIC, {0, 0x52}},
        {KEY_SDC, {0, 0x53}},
        {KEY_BTAB, {0, 0x0F}},
        {KEY_ENTER, {13}},
        {13, {13}},
        {9, {9}},
        {27, {27}},
        {KEY_BACKSPACE, {8}},
        {127, {8}},
        {8, {8}},
        {17, {17}},
        {19, {19}},
        {'u', {'u'}},
        {0, {0, 3}},  // Ctrl-@, a key of its own
        {KEY_MOUSE, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc_key_bytes(c.curses_key), c.bytes) << c.curses_key;
}

// What a terminal's description says of its keys, by capability name.
TEST(Keymap, DescribedKeysComeWithTheirPcBytes) {
    using Keys = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
    const auto described = [](const char* term) {
        int status = 0;
        if (setupterm(term, STDOUT_FILENO, &status) != OK) return Keys{};
        Keys keys = described_keys();
        del_curterm(cur_term);
        return keys;
    };
    const auto has = [](const Keys& keys, const std::string& sequence, std::vector<uint8_t> bytes) {
        for (const auto& k : keys) {
            if (k.first == sequence) return k.second == bytes;
        }
        return false;
    };
    const Keys xterm = described("xterm-256color");
    ASSERT_FALSE(xterm.empty());
    EXPECT_TRUE(has(xterm, "\x1bOP", {0, 0x3B}));
    EXPECT_TRUE(has(xterm, "\x1bOA", {0, 0x48}));
    EXPECT_TRUE(has(xterm, "\x1b[1;2D", {0, 0x4B}));   // kLFT
    EXPECT_TRUE(has(xterm, "\x1b[1;2P", {0, 0x54}));   // kf13
    EXPECT_TRUE(has(xterm, "\x1b[24;3~", {0, 0x8C}));  // kf60
    EXPECT_TRUE(has(xterm, "\x1bOM", {13}));           // kent
    EXPECT_FALSE(has(xterm, "\x1b[1;6P", {}));         // kf37 has no PC key
    const Keys linux_console = described("linux");
    EXPECT_TRUE(has(linux_console, "\x1b[[A", {0, 0x3B}));
    EXPECT_TRUE(has(linux_console, "\x1b\t", {0, 0x0F}));  // kcbt
}

TEST(Keymap, PcColoursMapOntoCursesColours) {
    const int expected[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                             COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    for (int pc = 0; pc < 16; ++pc)
        EXPECT_EQ(curses_base_colour(pc), expected[pc & 7]) << pc;
    EXPECT_EQ(curses_base_colour(1), COLOR_BLUE);
    EXPECT_EQ(curses_base_colour(4), COLOR_RED);
    EXPECT_EQ(curses_base_colour(6), COLOR_YELLOW);  // brown is dark yellow
}

}  // namespace
}  // namespace zrn
