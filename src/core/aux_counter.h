// The auxiliary loop's counter NA, worked out from the wanted VCO frequency,
// and the phase-detector frequency it is compared with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zrn {

// Title and closing rule of the counter report, 80 columns each.
inline constexpr std::string_view aux_counter_title =
    "==================================PLL#2 CALC====================================";
inline constexpr std::string_view aux_counter_rule =
    "================================================================================";
static_assert(aux_counter_title.size() == 80 && aux_counter_rule.size() == 80);

// What the counter calculation found: the lines of its report, each on a row
// of its own below the title and free of control characters, and the count
// to store in pll2na, if any.
struct AuxCounterReport {
    std::vector<std::string> lines;
    std::optional<int16_t> na;
};

// The divisor VCO / prescaler / phase-detector frequency, formed at extended
// precision in the order the chip's data sheet gives it and rounded once to
// single precision; the whole-number test is made on that rounded value.
// vco_mhz in MHz, pd_khz in kHz; pa 0 divides the VCO by 4, 1 by 1.
AuxCounterReport aux_counter(double vco_mhz, double pd_khz, int16_t pa);

// The divisor alone: VCO x 1000 / prescaler / phase-detector frequency, each
// step rounded to a 64-bit significand, then the whole to single precision.
// Nothing when it lies beyond single precision or has no value (NaN).
std::optional<float> aux_divisor(double vco_mhz, double pd_khz, int prescaler);

// What the prescaler PA divides the VCO by: 4 for PA 0, 1 for PA 1, nothing
// for any other PA.
std::optional<int> aux_prescaler(int16_t pa);

// The count the calculation stores for a divisor n already rounded to single
// precision: n truncated to a 16-bit signed whole number, when that gives n
// back exactly.  Nothing for a fraction or a whole number beyond the 16 bits.
std::optional<int16_t> aux_whole_count(float n);

// The auxiliary phase-detector frequency in kHz: reference (MHz) x 1000 / NR,
// then / 1, 2, 4 or 8 for SA 0 to 3.  No value for any other SA: the pane
// keeps the one it had.  With NR 0 the result is NaN, and a result too large
// for a double is infinite; neither is ever turned into an integer.
std::optional<double> aux_pd_frequency(double ref_mhz, int16_t nr, int16_t sa);

}  // namespace zrn
