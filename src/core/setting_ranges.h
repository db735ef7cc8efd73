// The values of each whole-number setting that its pane shows without
// "ERROR", by device mode, and of the reference frequency: the one table
// the panes flag by, and that the server's settings by name and decode
// --save read, so that all three agree on what is in range.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "core/state.h"
#include "core/word_layout.h"

namespace zrn {

// The settings a pane flags.
enum class Ranged {
    pll1nf,
    pll1nm1,
    pll1nm2,
    pll1nm3,
    pll1n,
    pll1pr,
    pll1fmod,
    pll1cn,
    pll1cl,
    pll1ck,
    pll1g,
    pll1mcp,
    pll1sm,
    pll1strobe,
    pll2sa,
    pll2pa,
    pll2na,
    pll2acp,
    devem,
    devea,
    devmode,
    devt,
    devnr,
    devlong,
};

// The device modes a rule holds in.  The device pane is drawn in any mode,
// the PLL panes only in modes 0 and 1.
enum class Modes { sa7025, epm, both, any };

// What the pane shows unflagged: lo to hi, where a bound the pane does not
// test is the end of the setting's width; EPM's FMOD flags 0 as well.
struct ValueRange {
    int32_t lo;
    int32_t hi;
    bool zero_flagged = false;

    constexpr bool shows(int32_t v) const {
        return v >= lo && v <= hi && !(zero_flagged && v == 0);
    }
};

inline constexpr int32_t no_lower16 = std::numeric_limits<int16_t>::min();
inline constexpr int32_t no_upper16 = std::numeric_limits<int16_t>::max();
inline constexpr int32_t no_lower32 = std::numeric_limits<int32_t>::min();

// A prescaler case: the main pane tests NM2 by PR.
enum class ForPrescaler { any, pr1, pr2, other };

struct RangeRule {
    Ranged id;
    std::string_view name;  // as the range text names it: "NF", "NM1", "STR"
    Setting setting;
    Modes modes;
    ForPrescaler pr;
    ValueRange range;
    // The field of the words that carries it in these modes, if any.
    std::optional<FieldId> field;
};

// The reference frequency the device pane shows without "ERROR", in MHz:
// 0 to 30, bounds included (a value that is no number is not flagged, as
// the pane's two comparisons leave it).
struct RealRange {
    double lo;
    double hi;

    constexpr bool shows(double v) const { return !(v < lo || v > hi); }
};
inline constexpr RealRange reference_range{0.0, 30.0};

// Every rule, in the order of Ranged; NM2 and the settings whose rule
// differs between the modes have a row per case.
std::span<const RangeRule> range_rules();

// The rule for a setting in a device mode and, for NM2, prescaler; none
// where its pane does not show it.
const RangeRule* range_rule(Ranged id, int16_t mode, int16_t pr);

// The setting of State a rule is for, in whatever mode.
Setting ranged_setting(Ranged id);

// Whether the pane flags the setting as s holds it, in s's mode.
bool pane_flags(Ranged id, const State& s);

// The values the field of a rule takes as they are: 0 to 2^width - 1, 0 to 1
// for a one-entry flag; none for a rule without a field in the layouts of
// mode, pr.
std::optional<ValueRange> field_span(const RangeRule& rule, int16_t mode, int16_t pr);

}  // namespace zrn
