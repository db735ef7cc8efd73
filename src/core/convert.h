// Text to number, the way typed cells and settings-file lines become values.
//
// Each conversion reads the leading number of the text (after leading blanks
// and tabs) and ignores the rest; text that does not begin with a number gives
// 0.  None of them reports an error.
#pragma once

#include <cstdint>
#include <string_view>

namespace zrn {

// Decimal real: optional sign, digits, optional point and decimals, optional
// exponent.  No hexadecimal, "inf" or "nan".  A value beyond the range of a
// double gives an infinity of its sign.
double to_real(std::string_view text);

// Decimal integer, 32 bits; digits beyond the range wrap modulo 2^32.
int32_t to_long(std::string_view text);

// The decimal long cut to its low 16 bits, read as signed (65600 gives 64).
int16_t to_int(std::string_view text);

// The low 16 bits of a 32-bit value as a signed number, without overflow.
constexpr int16_t low16(int32_t value) {
    const auto bits = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
    return static_cast<int16_t>(bits);
}

}  // namespace zrn
