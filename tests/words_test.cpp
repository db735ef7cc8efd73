// Word assembly and the hotkey's B word, checked as word values and entries.
#include "core/words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/state.h"
#include "core/word_layout.h"
#include "word_examples.h"

namespace {

using zrn::State;

// The value of entries len-1..0 of a row, entry k as bit k.  Only for rows
// whose entries are 0 or 1.
uint32_t word_value(const State& s, int row, int len) {
    // Works from the highest entry down, so the first one read ends up as the top bit: entries 1,
    // 0, 1 for k = 2, 1, 0 give 5.
    uint32_t v = 0;
    // k is signed because the loop ends when it drops to -1; an unsigned index would never fail k
    // >= 0.
    for (int k = len - 1; k >= 0; --k) {
        const int e = s.map[static_cast<std::size_t>(row)][static_cast<std::size_t>(k)];
        // A wrong entry is reported but does not stop the loop, and the mask below keeps it from
        // spilling into the neighbouring bits.
        EXPECT_TRUE(e == 0 || e == 1) << "row " << row << " entry " << k << " = " << e;
        v = (v << 1) | static_cast<uint32_t>(e & 1);
    }
    return v;
}

// Entries hi..lo of a row, highest first.
std::vector<int> entries(const State& s, int row, int hi, int lo) {
    std::vector<int> out;
    for (int k = hi; k >= lo; --k) {
        out.push_back(s.map[static_cast<std::size_t>(row)][static_cast<std::size_t>(k)]);
    }
    return out;
}

TEST(Words, AssemblesTheWorkedExamples) {
    for (const zrn::test::WordExample& e : zrn::test::word_examples) {
        SCOPED_TRACE(e.name);
        State s = zrn::test::example_state(e);
        zrn::assemble_words(s);
        const uint32_t got = word_value(s, zrn::word_row(e.kind), zrn::word_length(e.kind));
        EXPECT_EQ(got, e.value) << std::hex << got;
    }
}

// Settings out of their ranges give their low bits.
struct WordCase {
    const char* name;
    int16_t devmode;
    // A plain function pointer is enough since the lambdas in the table capture nothing.
    void (*settings)(State&);
    int row;
    uint32_t expected;
};

class OutOfRange : public ::testing::TestWithParam<WordCase> {};

TEST_P(OutOfRange, KeepsTheLowBits) {
    const WordCase& c = GetParam();
    State s;
    s.devmode = c.devmode;
    c.settings(s);
    zrn::assemble_words(s);
    EXPECT_EQ(word_value(s, c.row, 24), c.expected) << std::hex << word_value(s, c.row, 24);
}

// Traced: 65534 is 0xFFFE, whose low twelve bits 0xFFE stand in entries 19..8, giving 0x0FFE00. NF
// 0x13 keeps 3 in entries 22..19 (0x180000) and N keeps 3 from entry 1 up (6). CN 300 is 256 + 44,
// so 0x2C stands in entries 15..8.
INSTANTIATE_TEST_SUITE_P(
    Words, OutOfRange,
    ::testing::Values(
        WordCase{"Sa_A0_NegativeNm2FillsEightOnes", 0,
                 [](State& s) { s.pll1pr = 1, s.pll1nm2 = -1; }, 0, 0x0000FF},
        WordCase{"Sa_A0_WrappedNm1KeepsItsLow12Bits", 0,
                 [](State& s) { s.pll1pr = 1, s.pll1nm1 = 65534; }, 0, 0x0FFE00},
        WordCase{"Epm_A0_NAboveEighteenBits", 1,
                 [](State& s) { s.pll1n = (1 << 18) + 3, s.pll1nf = 0x13; }, 0, 0x180006},
        WordCase{"Sa_B_Cn300IsCn44", 0, [](State& s) { s.pll1cn = 300; }, 1, 0x802C00},
        WordCase{"Epm_C_FmodTakesFiveBits", 1, [](State& s) { s.pll1fmod = 0x3F; }, 2, 0x90007D}),
    [](const ::testing::TestParamInfo<WordCase>& param_info) {
        // GoogleTest makes this part of the test's name, so each name must be unique and hold just
        // letters, digits and underscores.
        return std::string(param_info.param.name);
    });

TEST(Words, OtherPrescalerSettingsSplitAsSixtyFourSixtyFiveSeventyTwo) {
    for (int16_t pr : {int16_t{0}, int16_t{3}}) {
        State s;
        s.devmode = 0;
        s.pll1pr = pr;
        s.pll1nm3 = 9;
        s.pll1nm2 = 6;
        zrn::assemble_words(s);
        // NM3 = 9 fills entries 7..4 and NM2 = 6 entries 3..0, hence 0x96.
        EXPECT_EQ(word_value(s, 0, 8), 0x96u) << "PR " << pr;
        EXPECT_EQ(entries(s, 1, 1, 0), (std::vector<int>{pr & 1, pr & 1})) << "PR " << pr;
    }
}

// The same bits counted from the top: NF starts one below the highest entry, at 22 of 23..0 and at
// 30 of 31..0.
TEST(Words, EpmNfStandsInTheSameBitsOfA0AndA1) {
    State s;
    s.devmode = 1;
    s.pll1nf = 5;
    zrn::assemble_words(s);
    EXPECT_EQ(entries(s, 0, 22, 19), (std::vector<int>{0, 1, 0, 1}));
    s.devlong = 1;
    zrn::assemble_words(s);
    EXPECT_EQ(entries(s, 0, 30, 27), (std::vector<int>{0, 1, 0, 1}));
}

TEST(Words, UnknownModeOrLengthAssemblesNothing) {
    // Each pair joins one unknown value with a known one, so neither check can hide behind the
    // other.
    for (auto [mode, length] : {std::pair<int16_t, int16_t>{2, 0}, {0, 2}, {-1, 1}, {1, -1}}) {
        State s;
        s.devmode = mode;
        s.devlong = length;
        s.pll1cn = 128;
        s.devt = 3;
        // 7 is no bit value, so a bit written to any entry shows up in the comparison.
        for (auto& row : s.map)
            row.fill(7);
        const auto before = s.map;
        zrn::assemble_words(s);
        EXPECT_EQ(s.map, before) << "devmode " << mode << " devlong " << length;
    }
}

TEST(Words, FlagEntriesTakeTheWholeValue) {
    State s;
    s.devmode = 0;
    s.devem = 2;
    s.devea = -1;
    s.pll2pa = 12;
    s.pll1fmod = 3;
    zrn::assemble_words(s);
    EXPECT_EQ(s.map[3][5], 2);
    EXPECT_EQ(s.map[3][2], -1);
    EXPECT_EQ(s.map[3][1], 3);
    EXPECT_EQ(s.map[2][7], 12);

    // The state is reused on purpose: entry 1 of row 3 still holds 3 from the first mode, and the
    // loop below does not skip it, so this assembly has to rewrite it as a bit.
    s.devmode = 1;
    s.pll1mcp = 5;
    s.pll2acp = -7;
    zrn::assemble_words(s);
    EXPECT_EQ(entries(s, 1, 1, 0), (std::vector<int>{5, -7}));
    // In mode EPM FMOD is a bit field again: 3 is 00011 in entries 6..2.
    EXPECT_EQ(entries(s, 2, 6, 0), (std::vector<int>{0, 0, 0, 1, 1, 0, 1}));
    // Every other entry of the five words is 0 or 1.
    for (int row = 0; row < 5; ++row) {
        for (int k = 0; k < 24; ++k) {
            if ((row == 1 && k <= 1) || (row == 2 && k == 7) || (row == 3 && (k == 5 || k == 2))) {
                continue;
            }
            const int e = s.map[static_cast<std::size_t>(row)][static_cast<std::size_t>(k)];
            EXPECT_TRUE(e == 0 || e == 1) << "row " << row << " entry " << k;
        }
    }
}

// The 24-entry word leaves entries 31..24 as the long one set them: 0, then four ones of NF = 15
// and the top three ones of N. Whoever reads the row must therefore go by the current length.
TEST(Words, ShortAssemblyKeepsTheTopOfRowZero) {
    State s;
    s.devmode = 1;
    s.devlong = 1;
    s.pll1nf = 15;
    s.pll1n = 0x3FFFF;
    s.pll1cn = 255;
    zrn::assemble_words(s);
    s.devlong = 0;
    s.pll1nf = 0;
    s.pll1n = 0;
    zrn::assemble_words(s);
    EXPECT_EQ(word_value(s, 0, 24), 0u);
    EXPECT_EQ(entries(s, 0, 31, 24), (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(Words, LongModeAlsoBuildsTheOtherWords) {
    // D goes out ahead of the first A1 word, so it must carry the present
    // settings and, in mode SA7025, LG = 1.
    State s;
    s.devmode = 0;
    s.devlong = 1;
    s.devnr = 10;
    s.devem = 1;
    s.pll1cn = 128;
    zrn::assemble_words(s);
    // NR = 10 gives 0xA00, EM the 0x20 of entry 5 and LG the 1 of entry 0.
    EXPECT_EQ(word_value(s, 3, 24), 0xA00A21u);
    EXPECT_EQ(word_value(s, 1, 24), 0x808000u);
}

TEST(Hotkey, BuildsTheSameBWordAsTheAssembly) {
    for (int16_t mode : {int16_t{0}, int16_t{1}}) {
        for (int16_t length : {int16_t{0}, int16_t{1}, int16_t{2}}) {
            State s;
            s.devmode = mode;
            s.pll1g = 3, s.pll1cn = 300, s.pll1ck = 4, s.pll1cl = 6, s.pll1pr = 3;
            s.pll1mcp = 1, s.pll2acp = 0;
            // Copied before devlong is set, because length 2 would make the full assembly do
            // nothing, while the hotkey must build B whatever the length.
            State assembled = s;
            zrn::assemble_words(assembled);
            s.devlong = length;
            s.map[0].fill(5);
            zrn::hotkey(s);
            EXPECT_EQ(s.map[1], assembled.map[1]) << "devmode " << mode << " devlong " << length;
            EXPECT_EQ(s.map[0][0], 5) << "only row 1 changes";
        }
    }
    // Checked against fixed entries too, since the comparison above would pass if both functions
    // made the same mistake.
    State epm;
    epm.devmode = 1;
    epm.pll1mcp = 1;
    zrn::hotkey(epm);
    EXPECT_EQ(entries(epm, 1, 1, 0), (std::vector<int>{1, 0}));
}

TEST(Hotkey, UnknownModeLeavesTheBWord) {
    State s;
    s.devmode = 2;
    // CN = 128 would put a 1 in entry 15, so a 3 still there shows the word was not built.
    s.pll1cn = 128;
    s.map[1].fill(3);
    zrn::hotkey(s);
    EXPECT_EQ(s.map[1][15], 3);
}

}  // namespace
