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

// The rules of the solution, for whatever else has to find the same counts.

// The fractional modulus of an FMOD setting: 5 (FMOD 0) or 8 (FMOD 1) in mode
// SA7025 (0), FMOD itself as an unsigned 16-bit number in mode EPM (1).  None
// where the mode defines no modulus, or for a modulus of 0.
std::optional<uint16_t> fractional_modulus(int16_t devmode, int16_t fmod);

// What a reference select (SM or SA) divides the reference by after NR: 1, 2,
// 4 or 8 for 0 to 3; nothing for any other select.
std::optional<int> reference_divider(int16_t select);

// The 64/65 split of the whole part I of a divisor (prescaler PR 1): NM2 =
// I mod 64 and NM1 = I / 64 - NM2 - 2 as a 16-bit count, which wraps when
// negative.  The report shows the split either way; it is accepted, and
// stored, when 64 x (NM1 + 2) + 65 x NM2 gives I back.
struct Split6465 {
    uint16_t nm1 = 0;
    int16_t nm2 = 0;
    bool accepted = false;
};
Split6465 split_64_65(int32_t whole);

// The 64/65/72 split (prescaler PR 2), as stored: I = 64 x (NM1 + 2) +
// 65 x NM2 + 72 x (NM3 + 1) with the largest 64-count (NM1 + 2) from 4095
// down to 3 that leaves NM2 from 0 to 15 and NM3 from 0 to 14.
struct PrescalerCounts {
    int32_t nm1 = 0;
    int16_t nm2 = 0;
    int16_t nm3 = 0;
};
std::optional<PrescalerCounts> split_64_65_72(int32_t whole);

// The 32/33 split of mode EPM, shown as a check of N: I = 32 x count32 +
// 33 x count33 with the largest count32 from 8192 down to 2 that leaves a
// count33 below 32.  Without one the solution has no NF to store.
struct Split3233 {
    int32_t count32 = 0;
    int32_t count33 = 0;
};
std::optional<Split3233> split_32_33(int32_t whole);

// The main phase-detector frequency in kHz for a reference in MHz, reference
// counter nr and reference select sm; previous is kept for an sm outside 0-3.
// A counter of 0 gives NaN: there is no such frequency.
double phase_detector_frequency(double reffreq_mhz, int16_t nr, int16_t sm, double previous);

// The channel spacing in kHz for the device mode and FMOD; previous is kept
// where the mode defines none.  A modulus of 0 gives NaN.
double channel_spacing(int16_t devmode, int16_t fmod, double pdfreq_khz, double previous);

}  // namespace zrn
