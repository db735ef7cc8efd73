// Exact frequencies: whole millihertz, ratios of them, and their decimal text.
//
// A frequency typed in MHz with up to nine decimals is a whole number of
// millihertz; what a divider makes of a reference is a ratio of whole
// numbers.  Comparing such values exactly is what tells a channel that is
// reached from one that is only close.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zrn {

// A frequency in millihertz.
using MilliHz = int64_t;

inline constexpr MilliHz millihertz_per_khz = 1'000'000;
inline constexpr MilliHz millihertz_per_mhz = 1'000'000'000;

// A ratio num / den of whole numbers, den above 0, in lowest terms.  Every
// operation checks that its result fits 64 bits and gives nothing when not.
struct Ratio {
    int64_t num = 0;
    int64_t den = 1;

    bool operator==(const Ratio&) const = default;
};

__extension__ typedef __int128 Wide;

// num / den in lowest terms; nothing for den 0 or a result beyond 64 bits.
std::optional<Ratio> ratio(Wide num, Wide den);

// -1, 0 or 1 as a is below, equal to or above b.
int compare(const Ratio& a, const Ratio& b);

// a - b, or nothing beyond 64 bits.
std::optional<Ratio> minus(const Ratio& a, const Ratio& b);

// The whole-number text of a decimal with at most `decimals` decimals, times
// 10^decimals: "900.025" with 9 gives 900025000000.  Digits with at most one
// point, no sign and no exponent; decimals beyond `decimals` must be zeros.
// Nothing for any other text or a value beyond `max`.
std::optional<int64_t> parse_scaled(std::string_view text, int decimals, int64_t max);

// value / 10^shift as a decimal with `places` decimals, rounded half away
// from zero, a sign only when negative (or always with `sign`).  With
// `trim`, trailing zeros of the decimals go, and the point with them.
std::string decimal_text(const Ratio& value, int shift, int places, bool sign = false,
                         bool trim = false);

}  // namespace zrn
