#include "core/exact.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace zrn {
namespace {

constexpr Wide wide_max = std::numeric_limits<int64_t>::max();

Wide magnitude(Wide v) {
    return v < 0 ? -v : v;
}

Wide gcd(Wide a, Wide b) {
    a = magnitude(a);
    b = magnitude(b);
    while (b != 0) {
        const Wide t = a % b;
        a = b;
        b = t;
    }
    return a;
}

Wide power_of_ten(int n) {
    Wide p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// Every 64-bit value, and so every digit count of this file, keeps a power
// of ten of up to 18 inside the 127 bits of a Wide times a 64-bit value.
constexpr int max_shift = 18;

}  // namespace

std::optional<Ratio> ratio(Wide num, Wide den) {
    if (den == 0) return std::nullopt;
    if (den < 0) {
        num = -num;
        den = -den;
    }
    // Most ratios fit 64 bits, where the library's binary gcd is quicker.
    const bool narrow = magnitude(num) <= wide_max && den <= wide_max;
    const Wide g = narrow ? Wide{std::gcd(static_cast<uint64_t>(magnitude(num)),
                                          static_cast<uint64_t>(den))}
                          : gcd(num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
    if (magnitude(num) > wide_max || den > wide_max) return std::nullopt;
    return Ratio{static_cast<int64_t>(num), static_cast<int64_t>(den)};
}

int compare(const Ratio& a, const Ratio& b) {
    const Wide left = Wide{a.num} * b.den;
    const Wide right = Wide{b.num} * a.den;
    return left < right ? -1 : left > right ? 1 : 0;
}

std::optional<Ratio> minus(const Ratio& a, const Ratio& b) {
    // Each product is below 2^126, so the difference stays within 127 bits.
    return ratio(Wide{a.num} * b.den - Wide{b.num} * a.den, Wide{a.den} * b.den);
}

std::optional<int64_t> parse_scaled(std::string_view text, int decimals, int64_t max) {
    if (decimals < 0 || decimals > max_shift || text.empty()) return std::nullopt;
    Wide value = 0;
    bool point = false, digit = false;
    int places = 0;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        digit = true;
        if (point && places == decimals) {
            if (c != '0') return std::nullopt;
            continue;
        }
        value = value * 10 + (c - '0');
        if (point) ++places;
        if (value > wide_max) return std::nullopt;
    }
    if (!digit) return std::nullopt;
    value *= power_of_ten(decimals - places);
    if (value > max) return std::nullopt;
    return static_cast<int64_t>(value);
}

std::string decimal_text(const Ratio& value, int shift, int places, bool sign, bool trim) {
    if (shift < 0 || shift > max_shift || places < 0 || places > max_shift) return "?";
    // |num| x 10^places and den x 10^shift both stay below 2^124.
    const Wide num = magnitude(value.num) * power_of_ten(places);
    const Wide den = Wide{value.den} * power_of_ten(shift);
    const Wide scaled = (2 * num + den) / (2 * den);  // half away from zero
    const Wide unit = power_of_ten(places);
    // Digits from the last, turned round at the end.
    std::string fraction;
    Wide rest = scaled % unit;
    for (int i = 0; i < places; ++i, rest /= 10)
        fraction.push_back(static_cast<char>('0' + static_cast<int>(rest % 10)));
    std::reverse(fraction.begin(), fraction.end());
    std::string digits;
    for (Wide whole = scaled / unit; digits.empty() || whole > 0; whole /= 10)
        digits.push_back(static_cast<char>('0' + static_cast<int>(whole % 10)));
    std::reverse(digits.begin(), digits.end());
    if (trim) {
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
    }
    std::string out;
    if (value.num < 0 && scaled != 0) {
        out = "-";
    } else if (sign) {
        out = "+";
    }
    out += digits;
    if (!fraction.empty()) {
        out += '.';
        out += fraction;
    }
    return out;
}

}  // namespace zrn
