// The main loop's divider solution: from the wanted VCO frequency and the
// phase-detector frequency to the N-divisor, the fractional numerator NF and
// the prescaler counts, with the report that explains each step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"

namespace zrn {

// Heads the report, yellow, on the first row of the message area.
inline constexpr std::string_view divider_title =
    "==================================PLL#1 CALC====================================";

struct DividerInputs {
    int16_t devmode = 0;       // 0 SA7025, 1 EPM
    double pll1vcofreq = 0.0;  // MHz
    double pll1pdfreq = 0.0;   // kHz
    int16_t pll1fmod = 0;
    int16_t pll1pr = 0;

    static DividerInputs from(const State& s);
};

struct DividerSolution {
    // The report below the title, one row per line from the row under it;
    // an empty line is a blank row.  No line holds a control character.
    std::vector<std::string> lines;

    // What the solution stores; an empty value leaves the setting alone.
    std::optional<int16_t> pll1nf;
    std::optional<int32_t> pll1nm1;
    std::optional<int16_t> pll1nm2;
    std::optional<int16_t> pll1nm3;
    std::optional<int32_t> pll1n;

    void store(State& s) const;
};

DividerSolution solve_divider(const DividerInputs& in);

// The main phase-detector frequency in kHz for a reference in MHz, reference
// counter nr and reference select sm; previous is kept for an sm outside 0-3.
// A counter of 0 gives NaN: there is no such frequency.
double phase_detector_frequency(double reffreq_mhz, int16_t nr, int16_t sm, double previous);

// The channel spacing in kHz for the device mode and FMOD; previous is kept
// where the mode defines none.  A modulus of 0 gives NaN.
double channel_spacing(int16_t devmode, int16_t fmod, double pdfreq_khz, double previous);

}  // namespace zrn
