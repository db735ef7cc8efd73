// The settings-file codec: the exact text written, and what each line loads.
#include "core/settings_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness.h"

namespace zrn {
namespace {

using test::mark_unsaved;

// The example file: every value of a typical EPM set-up on the port at 0x378.
const std::string example_text =
    "900.000 \r\n0\r\n8\r\n900\r\n0\r\n0\r\n0\r\n1\r\n0\r\n128\r\n2\r\n7\r\n4\r\n0\r\n100\r\n"
    "80.000  \r\n0\r\n80\r\n1\r\n0\r\n1\r\n1\r\n10\r\n1\r\n0\r\n10.000  \r\n0\r\n888\r\n";

// Fields not assigned here must already be zero in a fresh State, because each of them stands as a
// "0" line in example_text. A changed default for a saved setting would break the byte-for-byte
// comparison.
State example_state() {
    State s;
    s.pll1vcofreq = 900.0;
    s.pll1fmod = 8;
    s.pll1n = 900;
    s.pll1pr = 1;
    s.pll1cn = 128;
    s.pll1cl = 2;
    s.pll1ck = 7;
    s.pll1g = 4;
    s.pll1strobe = 100;
    s.pll2vcofreq = 80.0;
    s.pll2na = 80;
    s.pll2pa = 1;
    s.devem = 1;
    s.devea = 1;
    s.devnr = 10;
    s.devmode = 1;
    s.devreffreq = 10.0;
    s.port = 888;
    return s;
}

// A state whose every saved setting differs from the others and from zero,
// so a value landing in the wrong variable shows.
State distinct_state() {
    State s;
    // Each setting holds the number of its own line in the file, with .5 added on the three reals.
    // A misplaced value therefore tells which line it came from, and a real treated as an integer
    // loses its fraction.
    s.pll1vcofreq = 1.5;
    s.pll1nf = 2;
    s.pll1fmod = 3;
    s.pll1n = 4;
    s.pll1nm1 = 5;
    s.pll1nm2 = 6;
    s.pll1nm3 = 7;
    s.pll1pr = 8;
    s.pll1sm = 9;
    s.pll1cn = 10;
    s.pll1cl = 11;
    s.pll1ck = 12;
    s.pll1g = 13;
    s.pll1mcp = 14;
    s.pll1strobe = 15;
    s.pll2vcofreq = 16.5;
    s.pll2sa = 17;
    s.pll2na = 18;
    s.pll2pa = 19;
    s.pll2acp = 20;
    s.devem = 21;
    s.devea = 22;
    s.devnr = 23;
    s.devmode = 24;
    s.devlong = 25;
    s.devreffreq = 26.5;
    s.devt = 27;
    s.port = 28;
    return s;
}

// The text comparison covers every saved setting, but reals only to the three decimals that are
// written. Comparing the reals directly as well catches smaller differences, such as 900.0 against
// 900.0004, which both give "900.000 ".
void expect_saved_equal(const State& a, const State& b) {
    EXPECT_EQ(settings_text(a), settings_text(b));
    EXPECT_EQ(a.pll1vcofreq, b.pll1vcofreq);
    EXPECT_EQ(a.pll2vcofreq, b.pll2vcofreq);
    EXPECT_EQ(a.devreffreq, b.devreffreq);
    EXPECT_EQ(a.port, b.port);
}

std::string lf_only(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

// Line n (1-based) of a written file, without its line end.
std::string line_of(const std::string& text, int n) {
    // Skips n - 1 line ends to reach the start of the line, so n = 3 steps over two. The text must
    // hold at least n CRLF pairs; a text with bare LF ends does not suit this helper.
    std::size_t begin = 0;
    for (int i = 1; i < n; ++i)
        begin = text.find("\r\n", begin) + 2;
    return text.substr(begin, text.find("\r\n", begin) - begin);
}

TEST(SettingsText, WritesTheExampleByteForByte) {
    EXPECT_EQ(settings_text(example_state()), example_text);
}

TEST(SettingsText, LinesInFileOrder) {
    const std::string text = settings_text(distinct_state());
    // The array size ties the list to settings_lines: an extra entry would not compile, while a
    // missing one would be left as a null pointer.
    const char* expected[settings_lines] = {
        "1.500   ", "2",  "3",  "4",  "5",  "6",        "7",  "8",  "9",  "10",
        "11",       "12", "13", "14", "15", "16.500  ", "17", "18", "19", "20",
        "21",       "22", "23", "24", "25", "26.500  ", "27", "28"};
    for (int n = 1; n <= settings_lines; ++n)
        EXPECT_EQ(line_of(text, n), expected[n - 1]) << n;
    EXPECT_EQ(text.size(), text.rfind("\r\n") + 2) << "nothing after the last line end";
}

TEST(SettingsText, RealsAreFixedThreeDecimalsPaddedToEight) {
    struct Case {
        double value;
        const char* line;
    };
    // Eight is a minimum width, not a limit: "900.000" gains one space, "1234.500" fits exactly,
    // and longer values are written whole. The third decimal is rounded, so 900.0256 ends in .026
    // and 2.0004 in .000.
    const Case cases[] = {
        {10.0, "10.000  "},       {900.0, "900.000 "},
        {1234.5, "1234.500"},     {-1.5, "-1.500  "},
        {0.0, "0.000   "},        {900.0256, "900.026 "},
        {2.0004, "2.000   "},     {123456.789, "123456.789"},
        {-10000.0, "-10000.000"}, {1e20, "100000000000000000000.000"},
    };
    for (const Case& c : cases) {
        State s;
        s.pll1vcofreq = c.value;
        EXPECT_EQ(line_of(settings_text(s), 1), c.line) << c.value;
    }
}

TEST(SettingsText, IntegersArePlainDecimalsAndThePortIsSigned) {
    State s;
    s.pll1nf = -25536;
    s.pll1n = INT32_MIN;
    s.pll1nm1 = INT32_MAX;
    s.devt = INT16_MIN;
    // The port is unsigned in State but written as a signed 16-bit number: 65535 - 65536 = -1, and
    // below 40000 - 65536 = -25536.
    s.port = 0xFFFF;
    const std::string text = settings_text(s);
    EXPECT_EQ(line_of(text, 2), "-25536");
    EXPECT_EQ(line_of(text, 4), "-2147483648");
    EXPECT_EQ(line_of(text, 5), "2147483647");
    EXPECT_EQ(line_of(text, 27), "-32768");
    EXPECT_EQ(line_of(text, 28), "-1");
    s.port = 0x9C40;  // 40000
    EXPECT_EQ(line_of(settings_text(s), 28), "-25536");
}

TEST(LoadSettings, ReadsTheExampleIntoItsVariablesOnly) {
    State loaded;
    mark_unsaved(loaded);
    EXPECT_EQ(load_settings(example_text, loaded), settings_lines);

    State expected = example_state();
    // Both states get the same marks, so if loading touched a variable that is not in the file,
    // the comparisons below would show it.
    mark_unsaved(expected);
    expect_saved_equal(loaded, expected);
    EXPECT_EQ(loaded.pll1pdfreq, 7.25);
    EXPECT_EQ(loaded.pll2pdfreq, 9.25);
    EXPECT_EQ(loaded.map, expected.map);
    EXPECT_EQ(loaded.string, expected.string);
    EXPECT_EQ(loaded.initflag, 1);
    EXPECT_EQ(loaded.returnx, expected.returnx);
    EXPECT_EQ(loaded.y_upperrange, expected.y_upperrange);
}

TEST(LoadSettings, SaveThenLoadGivesIntegersExactlyAndRealsToThreeDecimals) {
    State s = distinct_state();
    s.pll1vcofreq = 123456.7894;  // a line longer than nine characters
    s.pll2vcofreq = -10000.0005;
    // Too small for three decimals: it is written as 0.000 and so comes back as exactly zero.
    s.devreffreq = 0.0004;
    s.pll1n = INT32_MIN;
    s.pll1nm1 = -1234567890;
    s.pll1cn = INT16_MIN;
    s.devt = -1;
    // Written as -1, so this also checks that a negative line turns back into the unsigned port
    // 65535.
    s.port = 0xFFFF;

    State back;
    ASSERT_EQ(load_settings(settings_text(s), back), settings_lines);
    EXPECT_DOUBLE_EQ(back.pll1vcofreq, 123456.789);
    EXPECT_DOUBLE_EQ(back.pll2vcofreq, -10000.001);
    EXPECT_EQ(back.devreffreq, 0.0);
    EXPECT_EQ(back.pll1n, INT32_MIN);
    EXPECT_EQ(back.pll1nm1, -1234567890);
    EXPECT_EQ(back.pll1cn, INT16_MIN);
    EXPECT_EQ(back.devt, -1);
    EXPECT_EQ(back.port, 0xFFFF);
    // Everything after the long lines is still in its own variable.
    EXPECT_EQ(back.pll2sa, 17);
    EXPECT_EQ(back.devnr, 23);
    EXPECT_EQ(back.devlong, 25);
    // Saving what was loaded writes the same file again.
    EXPECT_EQ(settings_text(back), settings_text(s));
}

TEST(LoadSettings, LongLinesStayOneValue) {
    // A padded real of twenty characters and an integer of sixteen.
    std::string text = example_text;
    text.replace(0, 8, "900.000             ");
    // Searching with the line ends on both sides finds 128 only as a whole line, and the + 2 keeps
    // the CRLF before it in place. The leading zeros must not switch the reading to octal, which
    // would stop at the 8 and give 10.
    text.replace(text.find("\r\n128\r\n") + 2, 3, "0000000000000128");
    State s;
    ASSERT_EQ(load_settings(text, s), settings_lines);
    expect_saved_equal(s, example_state());
}

TEST(LoadSettings, LfOnlyLineEndsReadTheSame) {
    State s;
    ASSERT_EQ(load_settings(lf_only(example_text), s), settings_lines);
    expect_saved_equal(s, example_state());
}

TEST(LoadSettings, ShortFileLeavesTheMissingVariablesAlone) {
    struct Case {
        std::string text;
        int lines;
    };
    // A line end closes its line without opening another, so "5.5\r\n" counts as one line, not
    // two.
    const Case cases[] = {
        {"", 0},
        {"5.5\r\n", 1},
        {"5.5\r\n1\r\n2", 3},  // a last line without its line end still counts
        {"5.5\n1\n2\n\n", 4},  // an empty line is a line, and gives 0
    };
    for (const Case& c : cases) {
        // Starting from nonzero values makes an untouched variable differ from one loaded as 0. In
        // the last case pll1n goes from 4 to 0 while pll1nm1 stays 5.
        State s = distinct_state();
        EXPECT_EQ(load_settings(c.text, s), c.lines) << c.text;
        State expected = distinct_state();
        if (c.lines >= 1) expected.pll1vcofreq = 5.5;
        if (c.lines >= 2) expected.pll1nf = 1;
        if (c.lines >= 3) expected.pll1fmod = 2;
        if (c.lines >= 4) expected.pll1n = 0;
        expect_saved_equal(s, expected);
    }
}

TEST(LoadSettings, LinesAfterTheLastSettingAreIgnored) {
    State s;
    EXPECT_EQ(load_settings(example_text + "999\r\n777\r\n", s), settings_lines);
    expect_saved_equal(s, example_state());
}

TEST(LoadSettings, EachLineGivesItsLeadingNumber) {
    struct Case {
        const char* line;
        double real;      // as line 1, pll1vcofreq
        int16_t int16;    // as line 2, pll1nf
        int32_t int32;    // as line 4, pll1n
        uint16_t port16;  // as line 28, port
    };
    // Integers stop at the first character that is not a digit, so "1e3" gives 1 where the real
    // takes the exponent and gives 1000, and ".5" gives 0. Values too large keep their low bits:
    // 70000 - 65536 = 4464 in 16 bits, 40000 becomes -25536 when signed but stays 40000 as a port,
    // and 4294967297 is 2^32 + 1, which leaves 1. A negative port wraps the other way: 65536 - 7 =
    // 0xFFF9.
    const Case cases[] = {
        {"abc", 0.0, 0, 0, 0},
        {"", 0.0, 0, 0, 0},
        {"-", 0.0, 0, 0, 0},
        {"  42xyz", 42.0, 42, 42, 42},
        {"\t-7 8", -7.0, -7, -7, 0xFFF9},
        {"+12.75", 12.75, 12, 12, 12},
        {"1e3", 1000.0, 1, 1, 1},
        {".5", 0.5, 0, 0, 0},
        {"70000", 70000.0, 4464, 70000, 4464},
        {"40000", 40000.0, -25536, 40000, 40000},
        {"4294967297", 4294967297.0, 1, 1, 1},
        {"888\r", 888.0, 888, 888, 888},
        {"1\r2", 1.0, 1, 1, 1},  // a lone CR ends the number, not the line
    };
    for (const Case& c : cases) {
        std::string text;
        // The same text goes on every line, so one load runs it through the real, 16-bit, 32-bit
        // and port readings together.
        for (int n = 1; n <= settings_lines; ++n)
            text += std::string(c.line) + "\r\n";
        State s;
        // The line count must hold even for text without a number: such a line still uses up its
        // place, or the later settings would shift.
        ASSERT_EQ(load_settings(text, s), settings_lines) << c.line;
        EXPECT_EQ(s.pll1vcofreq, c.real) << c.line;
        EXPECT_EQ(s.pll1nf, c.int16) << c.line;
        EXPECT_EQ(s.pll1n, c.int32) << c.line;
        EXPECT_EQ(s.port, c.port16) << c.line;
    }
}

}  // namespace
}  // namespace zrn
