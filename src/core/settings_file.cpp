/*
 * A table of pointers to State members, in file order, drives both directions: settings_text walks
 * it to print each value, and load_settings uses the entry at the same position to convert and
 * store a line. The member's type picks the format or the conversion. Position alone ties a line
 * to its setting, so reordering the table changes the meaning of files already saved.
 */
#include "core/settings_file.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <variant>

#include "core/convert.h"

namespace zrn {
namespace {

// One line of the file: the variable it holds.  The port address is the only
// unsigned setting; it travels as a signed 16-bit number.
using Field = std::variant<double State::*, int16_t State::*, int32_t State::*, uint16_t State::*>;

// Leaving an entry out would still compile: the array would fill up with null double member
// pointers, which the visitors would then dereference.
constexpr std::array<Field, settings_lines> fields{
    &State::pll1vcofreq, &State::pll1nf,  &State::pll1fmod, &State::pll1n,   &State::pll1nm1,
    &State::pll1nm2,     &State::pll1nm3, &State::pll1pr,   &State::pll1sm,  &State::pll1cn,
    &State::pll1cl,      &State::pll1ck,  &State::pll1g,    &State::pll1mcp, &State::pll1strobe,
    &State::pll2vcofreq, &State::pll2sa,  &State::pll2na,   &State::pll2pa,  &State::pll2acp,
    &State::devem,       &State::devea,   &State::devnr,    &State::devmode, &State::devlong,
    &State::devreffreq,  &State::devt,    &State::port,
};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The first snprintf only measures; 12.5 gives "12.500" and two trailing spaces, eight characters
// in all.
void append_real(std::string& out, double value) {
    // "%-8.3f" of a double can run to 300 and more characters.
    const int needed = std::snprintf(nullptr, 0, "%-8.3f", value);
    if (needed <= 0) return;
    // One character more for the 0 byte snprintf writes, which the resize drops again.
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%-8.3f", value);
    text.resize(static_cast<std::size_t>(needed));
    out += text;
}

}  // namespace

std::string settings_text(const State& s) {
    std::string out;
    // A port of 65535 is written as -1; the cast back to uint16_t on loading restores it.
    for (const Field& field : fields) {
        std::visit(
            Overloaded{
                [&](double State::*m) { append_real(out, s.*m); },
                [&](int16_t State::*m) { out += std::to_string(s.*m); },
                [&](int32_t State::*m) { out += std::to_string(s.*m); },
                [&](uint16_t State::*m) { out += std::to_string(static_cast<int16_t>(s.*m)); },
            },
            field);
        out += "\r\n";
    }
    return out;
}

int load_settings(std::string_view text, State& s) {
    int count = 0;
    while (count < settings_lines && !text.empty()) {
        const std::size_t end = text.find('\n');
        // The CR of a CR LF pair stops the number like any other non-digit.
        const std::string_view line = text.substr(0, end);
        // Without a further LF the rest is the last line and the emptied text ends the loop. A
        // blank line between two LFs still counts and takes its place in the order.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::visit(Overloaded{
                       [&](double State::*m) { s.*m = to_real(line); },
                       [&](int16_t State::*m) { s.*m = to_int(line); },
                       [&](int32_t State::*m) { s.*m = to_long(line); },
                       [&](uint16_t State::*m) { s.*m = static_cast<uint16_t>(to_int(line)); },
                   },
                   fields[static_cast<std::size_t>(count)]);
        ++count;
    }
    return count;
}

}  // namespace zrn
