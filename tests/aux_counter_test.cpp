// The auxiliary counter: divisor, whole-number test, report lines, and the
// phase-detector frequency it divides by.
#include "core/aux_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zrn {
namespace {

// Expected after the divisor line whenever a divisor was worked out but cannot be stored: not
// whole, outside 16 bits, or beyond single precision. Input refused before the division (PA other
// than 0 or 1, a phase-detector frequency of 0 or without a value) gets one line of its own
// instead.
const std::string bad1 = "The values entered will not work!";
const std::string bad2 = "Re-check your channeling scheme.";

// The inputs stand in the order aux_counter takes them. An empty na means that nothing may be
// stored: pll2calc writes pll2na only when the report carries a count, so the old count then
// stays.
struct CounterCase {
    const char* what;
    double vco_mhz;
    double pd_khz;
    int16_t pa;
    std::vector<std::string> lines;
    std::optional<int16_t> na;
};

// The VCO is in MHz and the phase detector in kHz, so the divisor is vco * 1000 / pd, and a
// quarter of that with PA 0: 80 MHz over 1000 kHz gives 80, or 20. The limits tested are those of
// int16_t, -32768 to 32767, not the 0-4095 that the pane accepts for NA; a negative whole count is
// therefore stored too.
TEST(AuxCounter, ReportAndStoredCount) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Floats near 3000 lie 1/4096 = 0.000244 apart, which is why 3000.0002 is shown as 3000.000244
    // and is no longer whole. The huge divisor 1e27 * 1000 = 1e30 still fits a float, and its line
    // shows that float's exact decimal value; 1e300 over 1e-300 overflows and is reported in
    // words.
    const std::vector<CounterCase> cases = {
        {"80 MHz, VCO/1",
         80.0,
         1000.0,
         1,
         {"Calculated N-divisor = 80.000000", "PLL#2 Counter Value = 80"},
         80},
        {"80 MHz, VCO/4",
         80.0,
         1000.0,
         0,
         {"Calculated N-divisor = 20.000000", "PLL#2 Counter Value = 20"},
         20},
        {"80.5 MHz is not whole",
         80.5,
         1000.0,
         1,
         {"Calculated N-divisor = 80.500000", bad1, bad2},
         std::nullopt},
        {"largest 16-bit count",
         32.767,
         1.0,
         1,
         {"Calculated N-divisor = 32767.000000", "PLL#2 Counter Value = 32767"},
         32767},
        {"32768 is whole but too large",
         32.768,
         1.0,
         1,
         {"Calculated N-divisor = 32768.000000", bad1, bad2},
         std::nullopt},
        // Its low 16 bits are 80: the candidate must not be taken for the count.
        {"65616 wraps to 80",
         65.616,
         1.0,
         1,
         {"Calculated N-divisor = 65616.000000", bad1, bad2},
         std::nullopt},
        // Single precision: within 1/8192 of 3000 the divisor is 3000 exactly.
        {"3000.0001 rounds to 3000",
         3.0000001,
         1.0,
         1,
         {"Calculated N-divisor = 3000.000000", "PLL#2 Counter Value = 3000"},
         3000},
        {"3000.0002 rounds to the next float",
         3.0000002,
         1.0,
         1,
         {"Calculated N-divisor = 3000.000244", bad1, bad2},
         std::nullopt},
        {"negative whole ratio",
         -80.0,
         1000.0,
         1,
         {"Calculated N-divisor = -80.000000", "PLL#2 Counter Value = -80"},
         -80},
        {"most negative count",
         -32.768,
         1.0,
         1,
         {"Calculated N-divisor = -32768.000000", "PLL#2 Counter Value = -32768"},
         -32768},
        {"huge finite divisor",
         1e27,
         1.0,
         1,
         {"Calculated N-divisor = 1000000015047466219876688855040.000000", bad1, bad2},
         std::nullopt},
        {"divisor beyond single precision",
         1e300,
         1e-300,
         1,
         {"Calculated N-divisor is out of range.", bad1, bad2},
         std::nullopt},
        {"infinite VCO",
         inf,
         1000.0,
         0,
         {"Calculated N-divisor is out of range.", bad1, bad2},
         std::nullopt},
        {"PA 2", 80.0, 1000.0, 2, {"PA must be 0 or 1: no N-divisor calculated."}, std::nullopt},
        {"PA -1", 80.0, 1000.0, -1, {"PA must be 0 or 1: no N-divisor calculated."}, std::nullopt},
        {"no phase-detector frequency",
         80.0,
         0.0,
         1,
         {"The phase detector frequency is 0 kHz: no N-divisor calculated."},
         std::nullopt},
        {"phase-detector frequency of NR 0",
         80.0,
         nan,
         1,
         {"The phase detector frequency has no value (NR 0?): no N-divisor calculated."},
         std::nullopt},
        {"infinite phase-detector frequency",
         80.0,
         inf,
         0,
         {"The phase detector frequency has no value (NR 0?): no N-divisor calculated."},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = aux_counter(c.vco_mhz, c.pd_khz, c.pa);
        // Compares the number of lines, their order and their exact text, so an extra line fails
        // as well as a wrong one.
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.na, c.na);
        // Each line has a row of its own in the 80-column message area.
        for (const auto& line : r.lines)
            EXPECT_LE(line.size(), 80u) << line;
    }
}

// The result is ref * 1000 / NR / 2^SA in kHz: 10 MHz with NR 10 and SA 3 gives 10000 / 10 / 8 =
// 125. An SA outside 0-3 yields no result at all, on which pd_row relies to keep the last
// frequency.
TEST(AuxCounter, PhaseDetectorFrequency) {
    struct Case {
        double ref;
        int16_t nr, sa;
        std::optional<double> khz;
    };
    // A product that overflows, such as 1e308 * 1000, still comes back as a result holding
    // infinity, unlike the empty one for a bad SA. A negative NR passes its sign on.
    const std::vector<Case> cases = {
        {10.0, 10, 0, 1000.0},
        {10.0, 10, 1, 500.0},
        {10.0, 10, 2, 250.0},
        {10.0, 10, 3, 125.0},
        {10.0, 50, 0, 200.0},
        {10.0, -10, 0, -1000.0},
        {0.0, 10, 0, 0.0},
        {10.0, 10, 4, std::nullopt},
        {10.0, 10, -1, std::nullopt},
        {1e308, 1, 0, std::numeric_limits<double>::infinity()},
        {-1e308, 1, 0, -std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ref << " MHz, NR " << c.nr << ", SA " << c.sa);
        EXPECT_EQ(aux_pd_frequency(c.ref, c.nr, c.sa), c.khz);
    }
    // NR 0 leaves the division without a value; SA out of range still wins.
    const auto zero_nr = aux_pd_frequency(10.0, 0, 0);
    // Has to stop the test here on failure, because the next line dereferences the optional. NR 0
    // is tested apart from the table because NaN never compares equal, not even to itself.
    ASSERT_TRUE(zero_nr.has_value());
    EXPECT_TRUE(std::isnan(*zero_nr));
    EXPECT_FALSE(aux_pd_frequency(10.0, 0, 5).has_value());
}

}  // namespace
}  // namespace zrn
