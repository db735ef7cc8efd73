/*
 * Turns command parameters into checked values and formats text for answers. The converters that
 * take a Call queue the error themselves and return nothing, so a caller just returns. The
 * remaining helpers only compute a result, and no state is kept between calls.
 */
#include "app/server/instrument_parts.h"

#include <cmath>
#include <cstdio>

namespace zrn::server {

// The format must take exactly one double; text beyond 63 characters is cut.
std::string format_text(const char* fmt, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, v);
    return buffer;
}

// A parameter as a whole number within lo..hi (rounded, as SCPI rounds).
std::optional<long> whole(Instrument::Call& c, const Parameter& p, long lo, long hi) {
    if (p.kind != Parameter::Kind::number) {
        c.error(p.kind == Parameter::Kind::string ? scpi_error::data_type_error
                                                  : scpi_error::illegal_parameter_value);
        return std::nullopt;
    }
    if (!p.unit.empty()) {
        c.error(scpi_error::invalid_suffix);
        return std::nullopt;
    }
    // The range applies after rounding, and halves go to the even number by default: for 0 to 255,
    // 254.5 gives 254, 255.4 gives 255 and 255.6 is refused. Checking before the cast also keeps
    // out NaN.
    const double r = std::nearbyint(p.number);
    if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi))) {
        c.error(scpi_error::data_out_of_range,
                "from " + std::to_string(lo) + " to " + std::to_string(hi));
        return std::nullopt;
    }
    return static_cast<long>(r);
}

// Gives any finite value in MHz, even zero or negative; callers check the range.
std::optional<double> frequency_mhz(Instrument::Call& c, const Parameter& p) {
    const auto mhz = numeric_value(p, {Quantity::frequency, 6, std::nullopt});
    if (!mhz) {
        c.error(mhz.error());
        return std::nullopt;
    }
    if (!std::isfinite(*mhz)) {
        c.error(scpi_error::data_out_of_range);
        return std::nullopt;
    }
    return *mhz;
}

// A quoted string's text, or the error said.
std::optional<std::string> text_of(Instrument::Call& c, const Parameter& p) {
    if (p.kind != Parameter::Kind::string) {
        c.error(scpi_error::data_type_error, "a quoted name is wanted");
        return std::nullopt;
    }
    return p.text;
}

// "text" with inner quotes doubled.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // For example, a"b becomes "a""b".
        out += ch;
        if (ch == '"') out += '"';
    }
    return out + "\"";
}

// A settings file name confined to the server's directory: no path, no
// "..", nothing that is not printable.
bool confined_name(std::string_view name) {
    // Two dots are refused anywhere, so a..b fails too.
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    for (char ch : name) {
        // Where char is signed, bytes from 0x80 up would be negative and look like control
        // characters; unsigned, they pass.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '/' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

// The word of mode `mode` that carries the field, if any.
std::optional<InstrumentLink::Words> word_of(FieldId field, const State& s) {
    using W = InstrumentLink::Words;
    const std::pair<WordKind, W> kinds[] = {{s.devlong == 1 ? WordKind::a1 : WordKind::a0, W::a},
                                            {WordKind::b, W::b},
                                            {WordKind::c, W::c},
                                            {WordKind::d, W::d},
                                            {WordKind::e, W::e}};
    // Searched from A to E, so a field carried by several words yields the first.
    for (const auto& [kind, words] : kinds) {
        for (const LayoutEntry& e : word_layout(kind, s.devmode, s.pll1pr).entries) {
            if (e.kind != LayoutEntry::Kind::fixed && e.field == field) return words;
        }
    }
    return std::nullopt;
}

}  // namespace zrn::server
