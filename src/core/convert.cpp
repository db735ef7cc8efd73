#include "core/convert.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace zrn {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Position of the first character that is not a blank or a tab.
std::size_t skip_blanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return i;
}

}  // namespace

double to_real(std::string_view text) {
    std::size_t i = skip_blanks(text);
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    // An exponent counts only when at least one digit follows it.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && is_digit(text[j])) {
            while (j < text.size() && is_digit(text[j]))
                ++j;
            i = j;
        }
    }
    // The prefix is plain decimal syntax, so strtod cannot wander into
    // hexadecimal or named values; the program never changes the C locale.
    const std::string number(text.substr(start, i - start));
    return std::strtod(number.c_str(), nullptr);
}

int32_t to_long(std::string_view text) {
    std::size_t i = skip_blanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    while (i < text.size() && is_digit(text[i])) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
        ++i;
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

int16_t to_int(std::string_view text) {
    return low16(to_long(text));
}

}  // namespace zrn
