// Reading programming words back: kinds, field layouts and frequencies.
#include "core/word_fields.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/state.h"
#include "core/words.h"
#include "word_examples.h"

namespace {

using zrn::WordKind;

// Joins the fields in the order the decoder lists them, in the form of WordExample::fields, so a
// wrong order fails the comparison as a wrong value does.
std::string text_of(const std::vector<zrn::FieldValue>& fields) {
    std::string out;
    for (const auto& f : fields) {
        if (!out.empty()) out += ' ';
        out += std::string(zrn::field_label(f.id)) + "=" + std::to_string(f.value);
    }
    return out;
}

// The worked word values of the chip's two modes, told apart and read back
// into their settings.
TEST(WordFields, ReadsTheWorkedExamplesBack) {
    for (const zrn::test::WordExample& e : zrn::test::word_examples) {
        SCOPED_TRACE(e.name);
        // The A word does not say how its low entries are split, so the prescaler setting has to
        // come from the example. The low byte 0x96 is NM3=9 and NM2=6 under PR 2, but would read
        // as NM2=150 under PR 1.
        const zrn::State s = zrn::test::example_state(e);
        EXPECT_EQ(zrn::word_kind(e.value, zrn::word_length(e.kind)), e.kind);
        EXPECT_EQ(text_of(zrn::word_fields(e.kind, e.value, e.devmode, s.pll1pr)), e.fields);
    }
}

// A 24-bit word with its top entry 0 is A0 whatever follows, even all zeros. Otherwise the top
// four bits decide: 8, 9, A and F are B, C, D and E, and the remaining patterns have no kind.
TEST(WordFields, TellsWordsByLengthAndTopBits) {
    EXPECT_EQ(zrn::word_kind(0x7FFFFF, 24), WordKind::a0);
    EXPECT_EQ(zrn::word_kind(0x000000, 24), WordKind::a0);
    EXPECT_EQ(zrn::word_kind(0x7FFFFFFF, 32), WordKind::a1);
    EXPECT_EQ(zrn::word_kind(0x00808049, 32), WordKind::a1);  // 32 bits are A1 or nothing
    for (uint32_t top : {0xB00000u, 0xC00000u, 0xD00000u, 0xE00000u})
        EXPECT_EQ(zrn::word_kind(top, 24), std::nullopt) << std::hex << top;
    EXPECT_EQ(zrn::word_kind(0x80000000u, 32), std::nullopt);
    EXPECT_EQ(zrn::word_kind(0x808049, 23), std::nullopt);
    EXPECT_EQ(zrn::word_kind(0x808049, 25), std::nullopt);
    // A value too wide for its count is refused rather than cut down to the B word in its low 24
    // bits.
    EXPECT_EQ(zrn::word_kind(0x1808049, 24), std::nullopt);  // more than 24 bits
}

// Whatever in-range settings the words are assembled from, reading them back
// gives the same settings: the two directions agree on every field.
TEST(WordFields, AssembledWordsReadBackAsTheirSettings) {
    // The fixed seed repeats the same cases from run to run, though another standard library may
    // draw different numbers from it through uniform_int_distribution.
    std::mt19937 random(5130);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int i = 0; i < 400; ++i) {
        zrn::State s;
        // Mode and prescaler are drawn before the settings whose ranges depend on them. A value
        // beyond its field would be cut on the way into the word and could not read back equal.
        s.devmode = static_cast<int16_t>(pick(0, 1));
        s.devlong = static_cast<int16_t>(pick(0, 1));
        const bool sa = s.devmode == 0;
        s.pll1pr = static_cast<int16_t>(pick(1, 2));
        s.pll1nf = static_cast<int16_t>(pick(0, sa ? 7 : 15));
        s.pll1nm1 = pick(0, 4095);
        s.pll1nm2 = static_cast<int16_t>(pick(0, sa && s.pll1pr == 1 ? 255 : 15));
        // NM3 has a place in the word only under PR 2 of mode 0. Elsewhere it is set to 0, the
        // value the decoder is expected to give for a field that was not sent.
        s.pll1nm3 = static_cast<int16_t>(sa && s.pll1pr == 2 ? pick(0, 15) : 0);
        s.pll1n = pick(0, 262143);
        s.pll1fmod = static_cast<int16_t>(sa ? pick(0, 1) : pick(1, 16));
        s.pll1cn = static_cast<int16_t>(pick(0, 255));
        s.pll1ck = static_cast<int16_t>(pick(0, 15));
        s.pll1cl = static_cast<int16_t>(pick(0, 3));
        s.pll1g = static_cast<int16_t>(pick(0, 15));
        s.pll1mcp = static_cast<int16_t>(pick(0, 1));
        s.pll2acp = static_cast<int16_t>(pick(0, 1));
        s.pll2na = static_cast<int16_t>(pick(0, 4095));
        s.pll2pa = static_cast<int16_t>(pick(0, 1));
        s.devnr = static_cast<int16_t>(pick(1, 4095));
        s.pll1sm = static_cast<int16_t>(pick(0, 3));
        s.pll2sa = static_cast<int16_t>(pick(0, 3));
        s.devem = static_cast<int16_t>(pick(0, 1));
        s.devea = static_cast<int16_t>(pick(0, 1));
        s.devt = static_cast<int16_t>(pick(0, 3));
        zrn::assemble_words(s);

        zrn::WordSet set;
        // D goes first, as ahead of an A1 word; its LG flag is the A length.
        const std::size_t order[] = {3, 2, 1, 4, 0};
        // Rows 0 to 4 of the map are the words A to E. Row 0 comes last so that the CN of an A1
        // word replaces the one from B, and it has 32 entries only when devlong is 1.
        for (std::size_t w : order) {
            const int count = w == 0 && s.devlong == 1 ? 32 : 24;
            const uint32_t bits = zrn::word_bits(std::span<const int>(s.map[w].data(), count));
            const auto kind = zrn::word_kind(bits, count);
            ASSERT_TRUE(kind) << "row " << w;
            set.put(*kind, bits);
        }
        // The mode is recovered from the words alone. A mismatch ends the test here, because the
        // decode below would then be using the wrong layout.
        ASSERT_EQ(zrn::programmed_mode(set), s.devmode);
        const zrn::WordFields f = zrn::decode_words(set, s.devmode, 10.0);
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(f.nf, s.pll1nf);
        EXPECT_EQ(f.cn, s.pll1cn);  // from A1 when it came last, else from B
        EXPECT_EQ(f.ck, s.pll1ck);
        EXPECT_EQ(f.cl, s.pll1cl);
        EXPECT_EQ(f.na, s.pll2na);
        EXPECT_EQ(f.pa, s.pll2pa);
        EXPECT_EQ(f.nr, s.devnr);
        EXPECT_EQ(f.sm, s.pll1sm);
        EXPECT_EQ(f.sa, s.pll2sa);
        EXPECT_EQ(f.em, s.devem);
        EXPECT_EQ(f.ea, s.devea);
        EXPECT_EQ(f.t, s.devt);
        // The rest of the fields exist in the words of one mode only, so they are compared only
        // there.
        if (sa) {
            EXPECT_EQ(f.nm1, s.pll1nm1);
            EXPECT_EQ(f.nm2, s.pll1nm2);
            EXPECT_EQ(f.nm3, s.pll1nm3);
            EXPECT_EQ(f.pr, s.pll1pr);
            EXPECT_EQ(f.fm, s.pll1fmod);
            EXPECT_EQ(f.lg, s.devlong);
        } else {
            EXPECT_EQ(f.n, s.pll1n);
            EXPECT_EQ(f.fmod, s.pll1fmod);
            EXPECT_EQ(f.g, s.pll1g);
            EXPECT_EQ(f.mcp, s.pll1mcp);
            EXPECT_EQ(f.acp, s.pll2acp);
        }
    }
}

// Takes the settings by value, so assembling leaves the caller's copy alone. It reads 24 entries
// of every row and so needs a devlong other than 1: an A1 word would lose its top eight bits. The
// kind is used unchecked, so each row must be a recognisable word.
zrn::WordSet words_of(zrn::State s) {
    zrn::assemble_words(s);
    zrn::WordSet set;
    for (std::size_t w = 0; w < 5; ++w)
        set.put(*zrn::word_kind(zrn::word_bits(std::span<const int>(s.map[w].data(), 24)), 24),
                zrn::word_bits(std::span<const int>(s.map[w].data(), 24)));
    return set;
}

// The 10 MHz reference over NR 50 gives 200 kHz, and 4500.125 x 200 kHz is 900.025 MHz. A
// frequency that can't be worked out is left empty, with the reason as text beside it.
TEST(WordFields, FrequenciesAndWhyOneIsMissing) {
    zrn::State s;
    s.devmode = 0, s.devnr = 50, s.pll1pr = 2, s.pll1fmod = 1, s.pll1nf = 1;
    s.pll1nm1 = 62, s.pll1nm2 = 4, s.pll1nm3 = 1, s.pll2na = 100, s.pll2pa = 0, s.pll2sa = 1;
    zrn::WordFields f = zrn::decode_words(words_of(s), 0, 10.0);
    ASSERT_TRUE(f.main_mhz && f.aux_mhz);
    EXPECT_DOUBLE_EQ(*f.main_pd_khz, 200.0);
    EXPECT_DOUBLE_EQ(*f.main_mhz, 900.025);  // 4500 1/8 x 200 kHz
    EXPECT_DOUBLE_EQ(*f.aux_pd_khz, 100.0);  // SA 1 halves it
    EXPECT_DOUBLE_EQ(*f.aux_mhz, 40.0);      // 100 x 4 x 100 kHz
    // Twice the reference, twice every frequency.
    f = zrn::decode_words(words_of(s), 0, 20.0);
    EXPECT_DOUBLE_EQ(*f.main_mhz, 1800.05);

    // PR has two bits in the B word, so 3 arrives intact and is turned down by the decoder, not
    // lost in assembly.
    zrn::State no_prescaler = s;
    no_prescaler.pll1pr = 3;
    f = zrn::decode_words(words_of(no_prescaler), 0, 10.0);
    EXPECT_FALSE(f.main_mhz);
    EXPECT_EQ(f.main_missing, "PR 3 selects no prescaler");

    // 4096 is 2 to the 12th, so its low twelve bits are all 0. Both synthesizers divide the
    // reference by NR, so both frequencies go missing, and the main phase detector's with them.
    zrn::State no_nr = s;
    no_nr.devnr = 4096;  // 12 bits of it reach the chip: NR 0
    f = zrn::decode_words(words_of(no_nr), 0, 10.0);
    EXPECT_FALSE(f.main_mhz || f.aux_mhz || f.main_pd_khz);
    EXPECT_EQ(f.main_missing, "NR is 0");
    EXPECT_EQ(f.aux_missing, "NR is 0");

    // FMOD is the denominator of the fraction, so 0 leaves the main frequency without a value.
    zrn::State epm = s;
    epm.devmode = 1, epm.pll1fmod = 0;
    f = zrn::decode_words(words_of(epm), 1, 10.0);
    EXPECT_EQ(f.main_missing, "FMOD is 0");

    // B alone carries no divider for either frequency, and its lead-in is the same in both modes,
    // so the mode stays unknown too.
    zrn::WordSet partial;
    partial.put(WordKind::b, 0x808049);
    f = zrn::decode_words(partial, 0, 10.0);
    EXPECT_EQ(f.main_missing, "no A or D words");
    EXPECT_EQ(f.aux_missing, "no C or D words");
    EXPECT_EQ(zrn::programmed_mode(partial), std::nullopt);
}

TEST(WordFields, OnlyTheLowestBitOfAFlagReachesTheWire) {
    // The lowest bits are 0, 1, 0, 1, giving 2 + 8 = 0b1010; the 20 entries not listed are zero.
    const int entries[24] = {2, 3, 0, 1};
    EXPECT_EQ(zrn::word_bits(entries), 0b1010u);
}

}  // namespace
