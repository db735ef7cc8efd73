// The main loop's divider solution: reports and what is stored.
#include "core/divider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zrn {
namespace {

// The rows of a report written as one string, a "\n" between rows.
std::vector<std::string> rows(const std::string& report) {
    // Starts with one empty row, so a report that opens with "\n" yields an empty first row, and
    // an empty report yields one empty row rather than none. Several pieces below open with "\n"
    // and rely on this.
    std::vector<std::string> out(1);
    for (char ch : report) {
        if (ch == '\n') {
            // Each "\n" opens a new row at once, so two in a row leave an empty row between them
            // and a trailing one leaves an empty last row.
            out.emplace_back();
        } else {
            out.back() += ch;
        }
    }
    return out;
}

// The leading "\n" puts the message on a row of its own after whatever precedes it. Used as a
// whole report, it stands for two rows, the first of them empty.
const std::string no_solution = "\nNo solution was found for the current configuration.";

// The divisor comes in as text, so the expected digits are spelled out by each case and not
// computed the way the solver might. It is the VCO in kHz over the phase detector frequency:
// 900.025 MHz at 200 kHz gives 900025 / 200 = 4500.125000.
std::string opening(const char* n, int nf) {
    return std::string("Calculated N-divisor = ") + n +
           "\nThe accumulator numerator value (NF) = " + std::to_string(nf);
}
// Ends in "\n" while the pieces added after it begin with one, which makes the empty row expected
// after the PR line.
std::string opening_sa(const char* n, int nf, int pr) {
    return opening(n, nf) + "\nPrescaler Configuration (PR) = " + std::to_string(pr) + "\n";
}
// Takes plain ints because the report shows the 64-modulus count with its sign, while the stored
// value has wrapped: -2 is printed where 65534 is stored.
std::string counts(int nm1, int nm2) {
    return "\n64-modulus count (NM1) = " + std::to_string(nm1) +
           "  65-modulus count (NM2) = " + std::to_string(nm2);
}
std::string nm3(int v) {
    return "\n72-modulus count (NM3) = " + std::to_string(v);
}
const std::string r6465 = "\nEntered 64/65 Modulus Routine";
const std::string r646572 = "\nEntered 64/65/72 Modulus Routine";
const std::string r3233 = "\nEntered 32/33 Modulus Routine";
// These counts are the actual numbers of divisions, with nothing taken off: 23 and 8 stand for 23
// * 32 + 8 * 33 = 1000.
std::string split32(int c32, int c33) {
    return "\n32-modulus count = " + std::to_string(c32) +
           "  33-modulus count = " + std::to_string(c33);
}
std::string n_line(int n) {
    return "\n N = " + std::to_string(n);
}
// The portion is the untruncated product, given as text with six decimals. For 4500.15 at modulus
// 8 it is 0.15 * 8 = 1.200000, while the NF in the opening shows the truncated 1. Rows are
// compared exactly, so this wording must match the solver's letter for letter.
std::string missed(int modulus, const char* portion) {
    return std::string("\nThe values entered will not work!") +
           "\nRe-check your channeling scheme." +
           "\nThe decimal portion of N multiplied by the fractional modulus(" +
           std::to_string(modulus) + ") = " + portion +
           "\nThis should be an pure integer value for a proper channel scheme.";
}

// What a case stores; nullopt leaves the setting unchanged.
struct Stored {
    std::optional<int16_t> nf;
    // Wider than the other counts because a wrapped 64-modulus count has to fit: -2 becomes 65536
    // - 2 = 65534, more than an int16_t can hold.
    std::optional<int32_t> nm1;
    std::optional<int16_t> nm2, nm3;
    std::optional<int32_t> n;
};
// Expected wherever a solution is refused. The report may still show an NF or even counts, as in
// WrappedCountRefused, but none of them may reach the settings.
const Stored nothing{};

struct DividerCase {
    // Becomes the last part of the test's name through the lambda given to each instantiation, so
    // it must be unique within its suite and hold only letters, digits and underscores.
    const char* name;
    DividerInputs in;  // devmode, VCO MHz, PD kHz, FMOD, PR
    std::string report;
    Stored stored;
};

class DividerExample : public ::testing::TestWithParam<DividerCase> {};

// One body serves all the tables below: it solves the case's inputs once, then checks the report
// and the five optional settings. An empty optional in the table demands an empty one from the
// solver, so a value stored without need fails just like a wrong one.
TEST_P(DividerExample, ReportsAndStores) {
    const DividerCase& c = GetParam();
    const DividerSolution s = solve_divider(c.in);
    // Compares whole row lists, so a missing or extra empty row fails as well as a wrong text.
    EXPECT_EQ(s.lines, rows(c.report));
    EXPECT_EQ(s.pll1nf, c.stored.nf);
    EXPECT_EQ(s.pll1nm1, c.stored.nm1);
    EXPECT_EQ(s.pll1nm2, c.stored.nm2);
    EXPECT_EQ(s.pll1nm3, c.stored.nm3);
    EXPECT_EQ(s.pll1n, c.stored.n);
}

// 1484.9999999999998: a reference of 12.8 MHz over NR 44 and REF/8 gives
// a divisor a hair below 1485.
const double pd_just_below = 12.8 * 1000.0 / 44 / 8;

// Devmode 0. FMOD picks the modulus, 0 for fifths and 1 for eighths, and PR picks the routine: 1
// for 64/65, 2 for 64/65/72, while 0 runs neither. NM1 is held two below the real count and NM3
// one below, so 62, 4 and 1 mean 64 * 64 + 65 * 4 + 72 * 2 = 4500. The 64/65 routine gives 48 and
// 20 for the same divisor, 64 * 50 + 65 * 20, and stores NM3 as 0. N is left unset throughout.
INSTANTIATE_TEST_SUITE_P(
    Sa7025, DividerExample,
    ::testing::Values(
        DividerCase{"Mod8Prescaler646572",
                    {0, 900.025, 200, 1, 2},
                    opening_sa("4500.125000", 1, 2) + r646572 + counts(62, 4) + nm3(1),
                    {1, 62, 4, 1, {}}},
        // A fifth is no longer refused: NF = 1 of 5, the same split as above.
        DividerCase{"Mod5FractionalChannel",
                    {0, 900.04, 200, 0, 2},
                    opening_sa("4500.200000", 1, 2) + r646572 + counts(62, 4) + nm3(1),
                    {1, 62, 4, 1, {}}},
        DividerCase{"Mod5Prescaler6465",
                    {0, 900.04, 200, 0, 1},
                    opening_sa("4500.200000", 1, 1) + r6465 + counts(48, 20),
                    {1, 48, 20, 0, {}}},
        DividerCase{"WholeDivisorMod5",
                    {0, 900, 200, 0, 1},
                    opening_sa("4500.000000", 0, 1) + r6465 + counts(48, 20),
                    {0, 48, 20, 0, {}}},
        DividerCase{"WholeDivisorMod8",
                    {0, 900, 200, 1, 1},
                    opening_sa("4500.000000", 0, 1) + r6465 + counts(48, 20),
                    {0, 48, 20, 0, {}}},
        // q = r: the count wraps to 65534, and is stored so.
        DividerCase{"WrappedCountAccepted",
                    {0, 130, 200, 1, 1},
                    opening_sa("650.000000", 0, 1) + r6465 + counts(-2, 10),
                    {0, 65534, 10, 0, {}}},
        DividerCase{"WrappedCountRefused",
                    {0, 20, 200, 1, 1},
                    opening_sa("100.000000", 0, 1) + r6465 + counts(-37, 36) + no_solution,
                    nothing},
        DividerCase{"LargeDivisorFullWidth",
                    {0, 1000, 20, 1, 2},
                    opening_sa("50000.000000", 0, 2) + r646572 + counts(777, 0) + nm3(1),
                    {0, 777, 0, 1, {}}},
        DividerCase{"NoPrescaler",
                    {0, 900, 200, 1, 0},
                    opening_sa("4500.000000", 0, 0) + no_solution,
                    nothing},
        DividerCase{"NoSplitFor646572",
                    {0, 40, 200, 1, 2},
                    opening_sa("200.000000", 0, 2) + r646572 + no_solution,
                    nothing},
        DividerCase{"MissedStepMod8",
                    {0, 900.03, 200, 1, 2},
                    opening_sa("4500.150000", 1, 2) + missed(8, "1.200000") + no_solution,
                    nothing},
        // Truncated, not rounded: NF and the portion line tell the same story.
        DividerCase{"MissedStepNearNextChannel",
                    {0, 900.0399, 200, 1, 2},
                    opening_sa("4500.199500", 1, 2) + missed(8, "1.596000") + no_solution,
                    nothing},
        DividerCase{"JustBelowAWholeDivisor",
                    {0, 54, pd_just_below, 1, 2},
                    opening_sa("1485.000000", 0, 2) + r646572 + counts(15, 5) + nm3(0),
                    {0, 15, 5, 0, {}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Devmode 1. FMOD is itself the modulus, the report has no PR line, and only NF and N can be
// stored. With 4500 = 140 * 32 + 20, twenty of the 140 divisions are by 33, leaving 120 by 32. For
// 40 = 1 * 32 + 8 there are too few divisions to take up the remainder, so there is no split: N is
// stored but NF is not. A missed fractional step stores neither.
INSTANTIATE_TEST_SUITE_P(
    Epm, DividerExample,
    ::testing::Values(
        DividerCase{"WholeDivisor",
                    {1, 200, 200, 8, 0},
                    opening("1000.000000", 0) + r3233 + split32(23, 8) + n_line(1000),
                    {0, {}, {}, {}, 1000}},
        DividerCase{"Eighths",
                    {1, 900.025, 200, 8, 0},
                    opening("4500.125000", 1) + r3233 + split32(120, 20) + n_line(4500),
                    {1, {}, {}, {}, 4500}},
        DividerCase{"NoSplitStillStoresN",
                    {1, 8, 200, 8, 0},
                    opening("40.000000", 0) + r3233 + n_line(40) + no_solution,
                    {{}, {}, {}, {}, 40}},
        // Moduli that no binary fraction holds.
        DividerCase{"Thirds",
                    {1, 900.1, 300, 3, 0},
                    opening("3000.333333", 1) + r3233 + split32(69, 24) + n_line(3000),
                    {1, {}, {}, {}, 3000}},
        DividerCase{"Fifths",
                    {1, 900.04, 200, 5, 0},
                    opening("4500.200000", 1) + r3233 + split32(120, 20) + n_line(4500),
                    {1, {}, {}, {}, 4500}},
        DividerCase{"Sevenths",
                    {1, 900.3, 700, 7, 0},
                    opening("1286.142857", 1) + r3233 + split32(34, 6) + n_line(1286),
                    {1, {}, {}, {}, 1286}},
        DividerCase{"Elevenths",
                    {1, 900.4, 1100, 11, 0},
                    opening("818.545455", 6) + r3233 + split32(7, 18) + n_line(818),
                    {6, {}, {}, {}, 818}},
        DividerCase{"MissedStep",
                    {1, 900.03, 200, 3, 0},
                    opening("4500.150000", 0) + missed(3, "0.450000") + no_solution,
                    nothing},
        // The largest whole part the counts hold: N has no split but is stored.
        DividerCase{"LargestDivisor",
                    {1, 2147483646.5, 1000, 8, 0},
                    opening("2147483646.500000", 4) + r3233 + n_line(2147483646) + no_solution,
                    {{}, {}, {}, {}, 2147483646}},
        DividerCase{"JustBelowAWholeDivisor",
                    {1, 54, pd_just_below, 8, 0},
                    opening("1485.000000", 0) + r3233 + split32(33, 13) + n_line(1485),
                    {0, {}, {}, {}, 1485}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A divisor of 0 is worked out like any other, and FMOD is an unsigned
// 16-bit modulus in EPM.
INSTANTIATE_TEST_SUITE_P(
    ZeroAndUnsigned, DividerExample,
    ::testing::Values(
        // q = r = 0: the 64-count wraps to 65534 and the split is accepted.
        DividerCase{"Sa7025VcoZeroPrOne",
                    {0, 0, 200, 1, 1},
                    opening_sa("0.000000", 0, 1) + r6465 + counts(-2, 0),
                    {0, 65534, 0, 0, {}}},
        DividerCase{"Sa7025VcoZeroPrTwo",
                    {0, 0, 200, 1, 2},
                    opening_sa("0.000000", 0, 2) + r646572 + no_solution,
                    nothing},
        DividerCase{"EpmVcoZero",
                    {1, 0, 200, 8, 0},
                    opening("0.000000", 0) + r3233 + n_line(0) + no_solution,
                    {{}, {}, {}, {}, 0}},
        DividerCase{"RoundsToNoStep",
                    {0, 1e-9, 200, 1, 1},
                    opening_sa("0.000000", 0, 1) + r6465 + counts(-2, 0),
                    {0, 65534, 0, 0, {}}},
        // FMOD -1 is modulus 65535: 1000.5 needs 32767.5 steps, 1000 + 3/65535 fits.
        DividerCase{"EpmFmodMinusOne",
                    {1, 200.0 + 0.6 / 65535.0, 200, -1, 0},
                    opening("1000.000046", 3) + r3233 + split32(23, 8) + n_line(1000),
                    {3, {}, {}, {}, 1000}},
        DividerCase{"EpmFmodNegativeMissesStep",
                    {1, 900.03, 200, -3, 0},
                    opening("4500.150000", 9829) + missed(65533, "9829.950000") + no_solution,
                    nothing}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Opens the single row reported when the inputs are refused outright. It has no leading "\n" and
// no divisor line comes before it.
const std::string nothing_line = "Nothing can be worked out: ";

// Inputs that give no usable divisor, each storing nothing. An unknown devmode gets the plain
// no-solution message, the others a reason. BeyondThirtyTwoBits gives exactly 2147483647 and is
// refused, while LargestDivisor above, at 2147483646.5, is still worked out, so the limit itself
// is excluded.
INSTANTIATE_TEST_SUITE_P(
    Undefined, DividerExample,
    ::testing::Values(
        DividerCase{"OtherDevmode", {2, 900, 200, 1, 1}, no_solution, nothing},
        DividerCase{"Sa7025FmodTwo",
                    {0, 900, 200, 2, 1},
                    nothing_line + "FMOD must be 0 (mod-5) or 1 (mod-8).",
                    nothing},
        DividerCase{
            "EpmFmodZero", {1, 900, 200, 0, 1}, nothing_line + "FMOD must not be 0.", nothing},
        DividerCase{"PdZero",
                    {0, 900, 0, 1, 1},
                    nothing_line + "the phase detector frequency is 0 kHz.",
                    nothing},
        DividerCase{"PdNaN",
                    {1, 900, std::nan(""), 8, 1},
                    nothing_line + "the phase detector frequency has no finite value.",
                    nothing},
        DividerCase{"PdInfinite",
                    {0, 900, HUGE_VAL, 1, 1},
                    nothing_line + "the phase detector frequency has no finite value.",
                    nothing},
        DividerCase{"VcoNegative",
                    {1, -900, 200, 8, 1},
                    nothing_line + "the N-divisor is negative or has no finite value.",
                    nothing},
        DividerCase{"VcoInfinite",
                    {1, HUGE_VAL, 200, 8, 1},
                    nothing_line + "the N-divisor is negative or has no finite value.",
                    nothing},
        DividerCase{"BeyondThirtyTwoBits",
                    {1, 2147483647, 1000, 8, 1},
                    nothing_line + "the N-divisor is 2147483647 or more.",
                    nothing}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Divider, TitleFillsTheRow) {
    EXPECT_EQ(divider_title.size(), 80u);
    // Ten characters from column 34 leave 34 before the text and 36 after it in the 80-column row.
    EXPECT_EQ(divider_title.substr(34, 10), "PLL#1 CALC");
}

// Every split the 64/65/72 search finds adds up to the whole part and stays
// within the counts' fields, and the fraction comes back as NF / modulus.
TEST(Divider, SplitsAddUpForEveryChannel) {
    // Counts the solved channels, so that the skip inside the loop cannot let the test pass with
    // nothing checked.
    int found = 0;
    // A step of 7 shares no factor with 5 or 8, so the whole parts run through every remainder of
    // both moduli. It gives 37716 whole parts, each tried with two moduli.
    for (int32_t whole = 190; whole < 264200; whole += 7) {
        for (const auto& [fmod, modulus] : {std::pair{0, 5}, std::pair{1, 8}}) {
            // Ties the numerator to the whole part so that every NF from 0 to modulus - 1 turns
            // up. A whole part of 190 gives 0 fifths, then 6 eighths, that is 190.75.
            const int steps = whole % modulus;
            const double n = whole + static_cast<double>(steps) / modulus;
            // At 200 kHz a divisor n needs n * 0.2 MHz. That product is rounded in binary, so the
            // divisor may come back slightly off the exact step, and the solver must still find
            // the intended NF.
            const DividerSolution s =
                solve_divider({0, n * 0.2, 200, static_cast<int16_t>(fmod), 2});
            // ASSERT leaves the test at the first failure, which keeps one fault from being
            // reported for thousands of channels.
            ASSERT_FALSE(s.lines.empty());
            // NF and the counts go together: a channel without a split must not leave a new NF to
            // be stored beside old counts.
            ASSERT_EQ(s.pll1nf.has_value(), s.pll1nm1.has_value()) << whole;
            if (!s.pll1nm1) continue;
            ++found;
            ASSERT_EQ(*s.pll1nf, steps) << whole;
            // Undoes the offsets of the stored counts, two for NM1 and one for NM3. For 4500 that
            // is 64 * (62 + 2) + 65 * 4 + 72 * (1 + 1).
            ASSERT_EQ(64 * (*s.pll1nm1 + 2) + 65 * *s.pll1nm2 + 72 * (*s.pll1nm3 + 1), whole)
                << whole;
            // With the upper bounds below, the largest whole part that can be split is 64 * 4095 +
            // 65 * 15 + 72 * 15 = 264135. The loop runs to just under 264200, so it also passes
            // the top of the range.
            ASSERT_GE(*s.pll1nm1, 1);
            ASSERT_LE(*s.pll1nm1, 4093);
            ASSERT_LE(*s.pll1nm2, 15);
            ASSERT_LE(*s.pll1nm3, 14);
        }
    }
    // Above a few hundred every whole part up to the top of the range splits.
    EXPECT_GT(found, 2 * 37000);
}

// The settings start with distinct values, so a field written by mistake or swapped with another
// shows up. The two solutions are stored into the same State one after the other, and the second
// part depends on the first.
TEST(Divider, StoreLeavesWhatItDoesNotSolve) {
    State s;
    s.pll1nf = 3;
    s.pll1nm1 = 11;
    s.pll1nm2 = 12;
    s.pll1nm3 = 13;
    s.pll1n = 14;
    solve_divider({1, 8, 200, 8, 0}).store(s);  // N only
    EXPECT_EQ(s.pll1n, 40);
    EXPECT_EQ(s.pll1nf, 3);
    EXPECT_EQ(s.pll1nm1, 11);
    // A devmode 0 solution sets NF and the three counts but not N, which must keep the 40 stored
    // by the solution before it and not return to 14.
    solve_divider({0, 900.025, 200, 1, 2}).store(s);
    EXPECT_EQ(s.pll1nf, 1);
    EXPECT_EQ(s.pll1nm1, 62);
    EXPECT_EQ(s.pll1nm2, 4);
    EXPECT_EQ(s.pll1nm3, 1);
    EXPECT_EQ(s.pll1n, 40);
}

// The reference in MHz over NR gives 10000 / 50 = 200 kHz, halved once for each step of SM from 0
// to 3. Any other SM returns the last argument unchanged; the -1 in the first four calls would
// reveal a wrong fallback.
TEST(DividerFrequencies, PhaseDetector) {
    EXPECT_EQ(phase_detector_frequency(10, 50, 0, -1), 200.0);
    EXPECT_EQ(phase_detector_frequency(10, 50, 1, -1), 100.0);
    EXPECT_EQ(phase_detector_frequency(10, 50, 2, -1), 50.0);
    EXPECT_EQ(phase_detector_frequency(10, 50, 3, -1), 25.0);
    EXPECT_EQ(phase_detector_frequency(10, 50, 5, 7.5), 7.5);
    EXPECT_EQ(phase_detector_frequency(10, 50, -1, 7.5), 7.5);
    // A divider of 0 must give NaN, not the infinity of a floating-point 10 / 0. NaN compares
    // unequal even to itself, so isnan is needed here instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(phase_detector_frequency(10, 0, 0, 7.5)));
    EXPECT_TRUE(std::isnan(phase_detector_frequency(0, 0, 2, 7.5)));
    EXPECT_EQ(phase_detector_frequency(10, 0, 4, 7.5), 7.5);  // SM decides first
}

// The spacing is the phase detector frequency over the fractional modulus: with devmode 0, 200 / 5
// = 40 and 200 / 8 = 25. An FMOD or devmode that has no meaning returns the last argument.
TEST(DividerFrequencies, ChannelSpacing) {
    EXPECT_EQ(channel_spacing(0, 0, 200, -1), 40.0);
    EXPECT_EQ(channel_spacing(0, 1, 200, -1), 25.0);
    EXPECT_EQ(channel_spacing(0, 2, 200, -1), -1.0);
    EXPECT_EQ(channel_spacing(1, 16, 200, -1), 12.5);
    // FMOD keeps its sign here, giving 200 / -8 = -25, unlike in solve_divider, where a negative
    // FMOD is read as an unsigned 16-bit modulus.
    EXPECT_EQ(channel_spacing(1, -8, 200, -1), -25.0);
    // A modulus of 0 in devmode 1 gives NaN and not the fallback, so the caller can tell an
    // undefined spacing from one left unchanged.
    EXPECT_TRUE(std::isnan(channel_spacing(1, 0, 200, -1)));
    EXPECT_EQ(channel_spacing(2, 1, 200, -1), -1.0);
}

}  // namespace
}  // namespace zrn
