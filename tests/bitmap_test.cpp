// The bit-map screen on the virtual console: every layout's text, the digit
// columns and field colours, the unusual settings, and both endings.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "ui/ui.h"

namespace zrn {
namespace {

namespace label {
constexpr std::string_view firstin =
    "   |firstin                                                            lastin|";
constexpr std::string_view msb =
    "   | MSB                                                                 LSB |";
// The 32-bit A1 word does not fit a row of 24 entries, so its header is split: bits 31 to 8 here,
// bits 7 to 0 in h7_0.
constexpr std::string_view h31_8 =
    "   | 31 30 29 28 27 26 25 24 23 22 21 20 19 18 17 16 15 14 13 12 11 10  9  8 |";
// With prescaler 1 NM2 takes all eight low entries of the A word's NM part; with prescaler 2 the
// same eight are shared by NM3 and NM2, four each.
constexpr std::string_view sa_a1_pr1 =
    "A1 |  0 ---NF--- ---------------NM1-----------------  ---------NM2---------- |";
constexpr std::string_view sa_a1_pr2 =
    "A1 |  0 ---NF--- ---------------NM1-----------------  ----NM3---  ----NM2--- |";
// Bit 7 is at column 55, in line with the digits that a1_low builds.
constexpr std::string_view h7_0 =
    "   |                                                  7  6  5  4  3  2  1  0 |";
constexpr std::string_view cn =
    "   |                                                  ----------CN---------- |";
// Bit k has its units digit at column 7 + 3 * (23 - k), the column where the value rows show that
// bit: bit 23 at 7, bit 0 at 76.
constexpr std::string_view h23_0 =
    "   | 23 22 21 20 19 18 17 16 15 14 13 12 11 10  9  8  7  6  5  4  3  2  1  0 |";
constexpr std::string_view sa_a0_pr1 =
    "A0 |  0 ---NF--- ---------------NM1-----------------  ---------NM2---------- |";
constexpr std::string_view sa_a0_pr2 =
    "A0 |  0 ---NF--- ---------------NM1-----------------  ----NM3---  ----NM2--- |";
constexpr std::string_view sa_b =
    " B |  1  0  0  0  0  0  0  0 -----------CN----------  ----CK----  -CL-  -PR- |";
constexpr std::string_view sa_c =
    " C |  1  0  0  1 ---------------NA------------------  PA                     |";
constexpr std::string_view sa_d =
    " D |  1  0  1  0 ---------------NR------------------  -SM-  EM -SA-  EA FM LG|";
constexpr std::string_view sa_e =
    " E |  1  1  1  1                                                        --T- |";
constexpr std::string_view epm_a1 =
    "A1 |  0 ----NF----- -----------------------N-----------------------------  0 |";
constexpr std::string_view epm_a0 =
    "A0 |  0 --- NF----- -----------------------N-----------------------------  0 |";
constexpr std::string_view epm_b =
    " B |  1  0  0  0 -----G----- ------------CN---------  ----CK----  -CL- MCPACP|";
constexpr std::string_view epm_c =
    " C |  1  0  0  1 ----------------NA------------------ PA ----FMOD-----  0  1 |";
constexpr std::string_view epm_d =
    " D |  1  0  1  0 ----------------NR------------------ -SM-  EM -SA-  EA 0  0 |";
constexpr std::string_view epm_e =
    " E |  1  1  1  1                                                        -T-- |";
}  // namespace label

// 34 + 7 + 39 = 80 characters, the full row, so it can be compared with an untrimmed row.
const std::string title = std::string(34, '=') + "BIT MAP" + std::string(39, '=');
const std::string equals(80, '=');

// Entries width-1..0 of a word value, highest first.
std::vector<int> entries(uint32_t value, int width) {
    std::vector<int> out;
    // Index i of the result holds bit width-1-i, so bit 5 of a 24-bit word is found at index 18.
    for (int k = width - 1; k >= 0; --k)
        out.push_back(static_cast<int>((value >> k) & 1u));
    return out;
}

// A 24-bit value row as shown: each entry after two blanks.
std::string word_row(std::string_view lead, const std::vector<int>& shown) {
    std::string row = std::string(lead) + " |";
    // Takes whole numbers rather than bits, since a flag entry may show 12 or -1; the two blanks
    // stay fixed and a wider number lengthens the row.
    for (int e : shown)
        row += "  " + std::to_string(e);
    return row + " |";
}
std::string word_row(std::string_view lead, uint32_t value) {
    return word_row(lead, entries(value, 24));
}

// The A1 word's two rows: entries 31..8, then 7..0 under the second header.
std::string a1_high(uint32_t value) {
    std::string row = "A1 |";
    // Entry 31 lands at column 7, as bit 23 does in the 24-bit rows; the low eight bits are left
    // to a1_low.
    for (int k = 31; k >= 8; --k) {
        row += "  ";
        row += static_cast<char>('0' + ((value >> k) & 1u));
    }
    return row + " |";
}
std::string a1_low(uint32_t value) {
    // 53 blanks and the one before the digit put bit 7 at column 55. This row has no word name and
    // no bar at column 4.
    std::string row(53, ' ');
    for (int k = 7; k >= 0; --k) {
        row += ' ';
        row += static_cast<char>('0' + ((value >> k) & 1u));
        row += ' ';
    }
    return row + "|";
}

std::string trimmed(std::string s) {
    // On an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased. That is how blank screen rows compare equal to "".
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Settings of the worked examples, mode SA7025.
void sa_example(State& s, int16_t prescaler, int16_t length) {
    s.devmode = 0;
    s.devlong = length;
    s.pll1pr = prescaler;
    // With prescaler 1 the A0 word is a 0 bit, NF 5 in three bits, NM1 1234 = 0x4D2 in twelve and
    // NM2 200 = 0xC8 in eight: 0x54D2C8.
    s.pll1nf = 5;
    s.pll1nm1 = 1234;
    // 200 needs the eight bits NM2 has with prescaler 1. Otherwise NM2 has four, and NM3 9 with
    // NM2 6 makes the low byte 0x96.
    s.pll1nm2 = prescaler == 1 ? 200 : 6;
    s.pll1nm3 = 9;
    s.pll1cn = 128;
    s.pll1ck = 4;
    s.pll1cl = 2;
    s.pll2na = 1000;
    s.pll2pa = 1;
    s.devnr = 10;
    // Low byte of the D word: SM 01, EM 1, SA 10, EA 0, FM 1 and LG 0 give 0111 0010 = 0x72.
    s.pll1sm = 1;
    s.devem = 1;
    s.pll2sa = 2;
    s.devea = 0;
    s.pll1fmod = 1;
    s.devt = 2;
}

// Settings of the worked examples, mode EPM.
void epm_example(State& s, int16_t length) {
    s.devmode = 1;
    s.devlong = length;
    // In this mode NF has four bits and N eighteen, between two fixed 0 bits: 5 and 100000 =
    // 0x186A0 give the A0 word 0x2B0D40.
    s.pll1nf = 5;
    s.pll1n = 100000;
    s.pll1g = 3;
    // With the long word CN forms the last byte, so 255 makes A1 end in 0xFF; in the short layout
    // 128 is the 0x80 in the middle of B, 0x83804A.
    s.pll1cn = length == 1 ? 255 : 128;
    s.pll1ck = 4;
    s.pll1cl = 2;
    s.pll1mcp = 1;
    s.pll2acp = 0;
    s.pll2na = 1000;
    s.pll2pa = 1;
    // FMOD has five bits here, so 16 sets only its top bit: PA 1, 10000 and the fixed 01 make the
    // low byte of C 0xC1.
    s.pll1fmod = 16;
    s.devnr = 10;
    s.pll1sm = 1;
    s.devem = 1;
    s.pll2sa = 2;
    s.devea = 1;
    s.devt = 2;
}

// Colours of a run of digits, one hex digit per entry from the left.
struct DigitColours {
    int row;
    // 7 for a row that starts with a word's name, 55 for the second row of A1. The value 7 also
    // turns on the check of the bar at column 4.
    int first_column;
    std::string colours;
};

struct LayoutCase {
    std::string name;
    // A plain function pointer, so the lambdas in the table cannot capture; each passes its
    // prescaler and length as constants.
    void (*setup)(State&);
    std::vector<std::string> rows;  // screen rows from row 1; the rest blank
    std::vector<DigitColours> digits;
    std::vector<int> white_rows;  // label rows: every character white
    int separator_row = 0;        // the yellow "=" row, 0 if none
    // When it is set, the first entry of digits must be the A1 word's first row, because the test
    // takes the row number from there. With -1 every bar of the digit rows listed must be white.
    int a1_bar_colour = -1;       // colour of the "|" ending the A1 word's first row
};

std::vector<LayoutCase> layout_cases() {
    using L = std::vector<std::string>;
    using S = std::string;
    // One hex colour per entry, bit 23 first: eight fixed bits in F, CN in D, CK in A, CL in E and
    // PR in C, 8 + 8 + 4 + 2 + 2 = 24.
    const S sa_b_colours = "FFFFFFFFDDDDDDDDAAAAEECC";
    const S sa_c_colours = "FFFFBBBBBBBBBBBBDFFFFFFF";
    const S sa_d_colours = "FFFFAAAAAAAAAAAAEECBBDAE";
    const S e_colours = "FFFFFFFFFFFFFFFFFFFFFFEE";
    // The rows hold finished hex words rather than values computed from the state, so the packing
    // of the fields is tested along with the drawing. The A1 layouts show that word alone and have
    // no separator. A field's colour belongs to its layout: NF is A in the A0 word of SA7025 but D
    // in its A1 word.
    return {
        {"SA7025, A0, prescaler 1",
         [](State& s) { sa_example(s, 1, 0); },
         L{title, S(label::firstin), S(label::msb), S(label::h23_0), S(label::sa_a0_pr1),
           S(label::sa_b), S(label::sa_c), S(label::sa_d), S(label::sa_e), equals, S(label::h23_0),
           word_row("A0", 0x54D2C8), word_row(" B", 0x808049), word_row(" C", 0x93E880),
           word_row(" D", 0xA00A72), word_row(" E", 0xF00002)},
         {{12, 7, "FAAAEEEEEEEEEEEECCCCCCCC"},
          {13, 7, sa_b_colours},
          {14, 7, sa_c_colours},
          {15, 7, sa_d_colours},
          {16, 7, e_colours}},
         {2, 3, 4, 5, 6, 7, 8, 9, 11},
         10},
        {"SA7025, A0, prescaler 2",
         [](State& s) { sa_example(s, 2, 0); },
         L{title, S(label::firstin), S(label::msb), S(label::h23_0), S(label::sa_a0_pr2),
           S(label::sa_b), S(label::sa_c), S(label::sa_d), S(label::sa_e), equals, S(label::h23_0),
           word_row("A0", 0x54D296), word_row(" B", 0x80804A), word_row(" C", 0x93E880),
           word_row(" D", 0xA00A72), word_row(" E", 0xF00002)},
         {{12, 7, "FAAAEEEEEEEEEEEECCCCBBBB"}, {13, 7, sa_b_colours}},
         {2, 3, 4, 5, 6, 7, 8, 9, 11},
         10},
        // No A0 label line: everything below moves up a row.
        {"SA7025, A0, prescaler 3",
         [](State& s) { sa_example(s, 3, 0); },
         L{title, S(label::firstin), S(label::msb), S(label::h23_0), S(label::sa_b), S(label::sa_c),
           S(label::sa_d), S(label::sa_e), equals, S(label::h23_0), word_row("A0", 0x54D296),
           word_row(" B", 0x80804B), word_row(" C", 0x93E880), word_row(" D", 0xA00A72),
           word_row(" E", 0xF00002)},
         {{11, 7, "FAAAEEEEEEEEEEEECCCCBBBB"}, {12, 7, sa_b_colours}, {15, 7, e_colours}},
         {2, 3, 4, 5, 6, 7, 8, 10},
         9},
        {"SA7025, A1, prescaler 1",
         [](State& s) { sa_example(s, 1, 1); },
         L{title, S(label::firstin), S(label::msb), S(label::h31_8), S(label::sa_a1_pr1),
           S(label::h7_0), S(label::cn), a1_high(0x54D2C880), a1_low(0x54D2C880)},
         {{8, 7, "FDDDAAAAAAAAAAAAEEEEEEEE"}, {9, 55, "BBBBBBBB"}},
         {2, 3, 4, 5, 6, 7},
         0,
         14},
        {"SA7025, A1, prescaler 2",
         [](State& s) { sa_example(s, 2, 1); },
         L{title, S(label::firstin), S(label::msb), S(label::h31_8), S(label::sa_a1_pr2),
           S(label::h7_0), S(label::cn), a1_high(0x54D29680), a1_low(0x54D29680)},
         {{8, 7, "FDDDAAAAAAAAAAAAEEEECCCC"}, {9, 55, "BBBBBBBB"}},
         {2, 3, 4, 5, 6, 7},
         0,
         12},
        {"SA7025, A1, prescaler 3",
         [](State& s) { sa_example(s, 3, 1); },
         L{title, S(label::firstin), S(label::msb), S(label::h31_8), S(label::h7_0), S(label::cn),
           a1_high(0x54D29680), a1_low(0x54D29680)},
         {{7, 7, "FDDDAAAAAAAAAAAAEEEECCCC"}, {8, 55, "BBBBBBBB"}},
         {2, 3, 4, 5, 6},
         0,
         12},
        {"EPM, A0",
         [](State& s) { epm_example(s, 0); },
         L{title, S(label::firstin), S(label::msb), S(label::h23_0), S(label::epm_a0),
           S(label::epm_b), S(label::epm_c), S(label::epm_d), S(label::epm_e), equals,
           S(label::h23_0), word_row("A0", 0x2B0D40), word_row(" B", 0x83804A),
           word_row(" C", 0x93E8C1), word_row(" D", 0xA00A74), word_row(" E", 0xF00002)},
         {{12, 7, "FAAAAEEEEEEEEEEEEEEEEEEF"},
          {13, 7, "FFFFCCCCBBBBBBBBDDDDAAEC"},
          {14, 7, "FFFFBBBBBBBBBBBBDAAAAAFF"},
          {15, 7, "FFFFEEEEEEEEEEEECCBDDAFF"},
          {16, 7, e_colours}},
         {2, 3, 4, 5, 6, 7, 8, 9, 11},
         10},
        {"EPM, A1",
         [](State& s) { epm_example(s, 1); },
         L{title, S(label::firstin), S(label::msb), S(label::h31_8), S(label::epm_a1),
           S(label::h7_0), S(label::cn), a1_high(0x2B0D40FF), a1_low(0x2B0D40FF)},
         {{8, 7, "FAAAAEEEEEEEEEEEEEEEEEEF"}, {9, 55, "DDDDDDDD"}},
         {2, 3, 4, 5, 6, 7},
         0,
         15},
    };
}

// Draws each layout on a fresh program and checks text, background, then colours by kind of row,
// and last the state the screen is left in.
TEST(BitMap, LayoutsTextsAndColours) {
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        test::VirtualProgram v;
        c.setup(v.p.s);
        // One key ends the screen, and it need not be Esc, although the help bar names that one.
        v.keys.type("x");
        bitmap(v.p);
        EXPECT_TRUE(v.keys.script_done());

        for (int r = 1; r <= 24; ++r) {
            const std::size_t i = static_cast<std::size_t>(r - 1);
            // Rows past the end of the list must be blank, so anything drawn below the layout
            // fails.
            const std::string want = i < c.rows.size() ? c.rows[i] : "";
            EXPECT_EQ(trimmed(v.row(r)), want) << "row " << r;
            for (int col = 1; col <= 80; ++col) {
                // Stops at the first wrong cell instead of reporting up to 24 * 80 of them; this
                // also ends the test for the layouts that follow.
                ASSERT_EQ(v.bg(col, r), 1) << "column " << col << " row " << r;
            }
        }
        for (int col = 1; col <= 80; ++col)
            EXPECT_EQ(v.fg(col, 1), 14) << "title column " << col;
        if (c.separator_row != 0) {
            for (int col = 1; col <= 80; ++col)
                EXPECT_EQ(v.fg(col, c.separator_row), 14) << col;
        }
        for (int r : c.white_rows) {
            for (int col = 1; col <= 78; ++col) {
                // A blank shows no foreground, so its colour is left open.
                if (v.text(col, r, 1) != " ") {
                    EXPECT_EQ(v.fg(col, r), 15) << col << "," << r;
                }
            }
        }
        for (const DigitColours& d : c.digits) {
            for (std::size_t i = 0; i < d.colours.size(); ++i) {
                // Entries are three columns apart: the last of 24 is at 7 + 3 * 23 = 76, two
                // before the closing bar at 78.
                const int col = d.first_column + 3 * static_cast<int>(i);
                // Base 16 turns "E" into 14 and "F" into 15, the numbers that the console reports.
                const int want = std::stoi(std::string(1, d.colours[i]), nullptr, 16);
                EXPECT_EQ(v.fg(col, d.row), want) << "digit at column " << col << " row " << d.row;
            }
            if (d.first_column == 7) {
                EXPECT_EQ(v.fg(4, d.row), 15) << "lead-in of row " << d.row;
            }
        }
        if (c.a1_bar_colour >= 0) {
            const int row = c.digits.front().row;
            // The bar of this row has the colour of the row's last entry: 14 after E, 12 after C,
            // 15 after F. The bar of the row below is white again.
            EXPECT_EQ(v.fg(78, row), c.a1_bar_colour);
            EXPECT_EQ(v.fg(78, row + 1), 15);
        } else {
            for (const DigitColours& d : c.digits)
                EXPECT_EQ(v.fg(78, d.row), 15) << d.row;
        }
        // The F5 ending: the bit-map bar on row 25 only.
        EXPECT_EQ(v.text(1, 25, 23), "ESC:RETURN TO MAIN MENU");
        EXPECT_EQ(v.bg(1, 25), 7);
        EXPECT_FALSE(v.con.cursor_visible());
    }
}

// An entry for a one-bit setting prints the stored number itself and is not cut down to a bit, so
// an EM outside 0-1 stays visible on the screen.
TEST(BitMap, FlagEntriesShowTheirStoredValue) {
    struct Case {
        int16_t em;
        std::string d_row;
    };
    auto d_with = [](int em) {
        auto e = entries(0xA00A72, 24);
        // Index 23 - 5 = 18 is bit 5, the place of EM in the D word; the other entries keep the
        // bits of 0xA00A72.
        e[23 - 5] = em;
        return word_row(" D", e);
    };
    const std::vector<Case> cases{{2, d_with(2)}, {-1, d_with(-1)}, {12, d_with(12)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.em);
        test::VirtualProgram v;
        sa_example(v.p.s, 1, 0);
        v.p.s.devem = c.em;
        v.keys.type("x");
        bitmap(v.p);
        EXPECT_EQ(trimmed(v.row(15)), c.d_row);
        // A wide value pushes the rest of its row to the right.
        EXPECT_EQ(v.text(78 + static_cast<int>(std::to_string(c.em).size()) - 1, 15, 1), "|");
        // The longer D row must not disturb the row under it.
        EXPECT_EQ(trimmed(v.row(16)), word_row(" E", 0xF00002));
    }
}

TEST(BitMap, UnknownDeviceModeLeavesTheScreenBlank) {
    test::VirtualProgram v;
    v.p.s.devmode = 2;
    // No bit can be 7, so finding it unchanged afterwards proves that no word was assembled over
    // it.
    v.p.s.map[1][5] = 7;
    v.keys.type("x");
    bitmap(v.p);
    // Compared untrimmed with 80 blanks; the blue background must be there all the same, as must
    // the help bar and the wait for a key.
    for (int r = 1; r <= 24; ++r) {
        EXPECT_EQ(v.row(r), std::string(80, ' ')) << r;
        EXPECT_EQ(v.bg(40, r), 1) << r;
    }
    EXPECT_EQ(v.text(1, 25, 23), "ESC:RETURN TO MAIN MENU");
    EXPECT_TRUE(v.keys.script_done());
    EXPECT_EQ(v.p.s.map[1][5], 7);
}

// A length other than 0 or 1 matches no layout in either mode, so drawing stops after the two
// legend rows and the map is left alone.
TEST(BitMap, UnknownWordLengthShowsTitleAndLegendOnly) {
    for (int16_t mode : {int16_t{0}, int16_t{1}}) {
        SCOPED_TRACE(mode);
        test::VirtualProgram v;
        sa_example(v.p.s, 1, 2);
        // Has to follow sa_example, which sets the mode to 0 itself.
        v.p.s.devmode = mode;
        v.p.s.map[0][3] = 7;
        v.keys.type("x");
        bitmap(v.p);
        EXPECT_EQ(v.row(1), title);
        EXPECT_EQ(trimmed(v.row(2)), label::firstin);
        EXPECT_EQ(trimmed(v.row(3)), label::msb);
        for (int r = 4; r <= 24; ++r)
            EXPECT_EQ(v.row(r), std::string(80, ' ')) << r;
        EXPECT_EQ(v.p.s.map[0][3], 7);  // nothing assembled
    }
}

// The screen takes a single byte, so the second byte of an extended key stays queued and the
// command loop can run that key's command.
TEST(BitMap, AnExtendedKeyLeavesItsScanCodeForTheCommandLoop) {
    test::VirtualProgram v;
    sa_example(v.p.s, 1, 0);
    v.keys.type_extended(key::f5);
    bitmap(v.p);
    ASSERT_TRUE(v.con.key_waiting());
    EXPECT_EQ(v.con.read_key(), key::f5);
}

// The data bits of every word shifted out, split at each strobe pulse.
std::vector<std::vector<int>> words_on_the_wire(const SimulatedPort& port) {
    std::vector<std::vector<int>> words;
    std::vector<int> bits;
    // The lines count as low before the first write, so a first write with the clock already high
    // would be taken as an edge.
    uint8_t last = 0;
    for (const auto& w : port.writes()) {
        // Only a rising clock takes a bit. Writes that merely hold the clock high add nothing, and
        // the data line is read from the same write that raises the clock.
        if ((w.value & line::clock) != 0 && (last & line::clock) == 0) {
            bits.push_back((w.value & line::data) != 0 ? 1 : 0);
        }
        // A rising strobe closes the word. Bits with no strobe after them are never added to the
        // result, so an unfinished word does not show in the count.
        if ((w.value & line::strobe) != 0 && (last & line::strobe) == 0) {
            words.push_back(bits);
            bits.clear();
        }
        last = w.value;
    }
    return words;
}

// With sendflag set, the screen goes on to the sending instead of waiting at the help bar. The
// words on the wire must be those of the EPM A0 layout.
TEST(BitMap, SendPathSendsTheWordsJustShownThenWaits) {
    test::VirtualProgram v;
    epm_example(v.p.s, 0);
    v.p.s.pll1strobe = 100;  // no speed-up wait after A0
    v.p.s.port = SimulatedPort::base;
    v.p.s.sendflag = 1;
    // Enter with nothing chosen leaves the request list empty, which stands for the default
    // sequence.
    v.keys.type("\r");  // the default D, C, B, A; no further key is read
    bitmap(v.p);

    // The flag must be cleared, or the next bit map would go straight on to sending.
    EXPECT_EQ(v.p.s.sendflag, 0);
    EXPECT_EQ(trimmed(v.row(16)), word_row(" E", 0xF00002));
    // The dialog starts below the bit map, in the whole-screen window.
    EXPECT_EQ(v.text(1, 18, 20), "Select the word(s) t");
    EXPECT_EQ(v.bg(1, 25), 1);  // no help bar

    const auto sent = words_on_the_wire(v.port);
    // In sending order D, C, B, A0. E is shown on the map but is not part of the default.
    const std::vector<uint32_t> expected{0xA00A74, 0x93E8C1, 0x83804A, 0x2B0D40};
    // The loop below indexes expected by the words sent, so a surplus word must stop the test
    // first.
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t w = 0; w < sent.size(); ++w) {
        // The wire carries bit 0 first while entries gives the highest first. The low byte 0x74 of
        // the D word thus leaves as 0 0 1 0 1 1 1 0.
        auto lsb_first = entries(expected[w], 24);
        std::reverse(lsb_first.begin(), lsb_first.end());
        EXPECT_EQ(sent[w], lsb_first) << "word " << w;
    }
    // back() in the next check needs at least one write.
    ASSERT_FALSE(v.port.writes().empty());
    // The clock counts microseconds: 1200 ms must pass between the last write and the return, so
    // the result stays readable without a key.
    EXPECT_EQ(v.clock.now_us() - v.port.writes().back().time_us, 1200 * 1000);
}

// Drawing and sending are separate steps: a mode without a layout leaves the map blank, yet the
// dialog and the four default words follow.
TEST(BitMap, SendPathRunsForAnUnknownDeviceModeToo) {
    test::VirtualProgram v;
    v.p.s.devmode = 2;
    v.p.s.pll1strobe = 100;
    v.p.s.port = SimulatedPort::base;
    v.p.s.sendflag = 1;
    v.keys.type("\r");
    bitmap(v.p);
    // With nothing drawn the cursor is still on row 1, and the prompt's two line feeds bring it to
    // row 3; below a full map it starts on row 18.
    EXPECT_EQ(v.text(1, 3, 18), "Select the word(s)");
    EXPECT_EQ(words_on_the_wire(v.port).size(), 4u);
    EXPECT_EQ(v.p.s.sendflag, 0);
}

}  // namespace
}  // namespace zrn
