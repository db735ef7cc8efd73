#include "app/server/instrument_parts.h"

#include <cmath>
#include <cstdio>

namespace zrn::server {

std::string format_text(const char* fmt, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, v);
    return buffer;
}

// A parameter as a whole number within lo..hi (rounded, as SCPI rounds).
std::optional<long> whole(Instrument::Call& c, const Parameter& p, long lo, long hi) {
    if (p.kind != Parameter::Kind::number) {
        c.error(p.kind == Parameter::Kind::string ? -104 : -224);
        return std::nullopt;
    }
    if (!p.unit.empty()) {
        c.error(-131);
        return std::nullopt;
    }
    const double r = std::nearbyint(p.number);
    if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi))) {
        c.error(-222, "from " + std::to_string(lo) + " to " + std::to_string(hi));
        return std::nullopt;
    }
    return static_cast<long>(r);
}

std::optional<double> frequency_mhz(Instrument::Call& c, const Parameter& p) {
    if (p.kind != Parameter::Kind::number) {
        c.error(p.kind == Parameter::Kind::string ? -104 : -224);
        return std::nullopt;
    }
    double mhz = 0.0;
    if (p.unit.empty() || p.unit == "HZ") {
        mhz = p.number / 1e6;
    } else if (p.unit == "KHZ") {
        mhz = p.number / 1e3;
    } else if (p.unit == "MHZ" || p.unit == "MAHZ") {
        mhz = p.number;
    } else if (p.unit == "GHZ") {
        mhz = p.number * 1e3;
    } else {
        c.error(-131, "frequencies are in HZ, KHZ, MHZ or GHZ");
        return std::nullopt;
    }
    if (!std::isfinite(mhz)) {
        c.error(-222);
        return std::nullopt;
    }
    return mhz;
}

// A quoted string's text, or the error said.
std::optional<std::string> text_of(Instrument::Call& c, const Parameter& p) {
    if (p.kind != Parameter::Kind::string) {
        c.error(-104, "a quoted name is wanted");
        return std::nullopt;
    }
    return p.text;
}

// "text" with inner quotes doubled.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        out += ch;
        if (ch == '"') out += '"';
    }
    return out + "\"";
}

// A settings file name confined to the server's directory: no path, no
// "..", nothing that is not printable.
bool confined_name(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    for (char ch : name) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '/' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

namespace {

constexpr long none = 1, nothing = 0;  // an empty range: lo above hi

const NamedSetting settings_by_name[] = {
    {"[SOURce#]:FMODulus", 1, &State::pll1fmod, 0, 1, 1, 16, true, FieldId::fmod},
    {"[SOURce#]:PRESCaler", 1, &State::pll1pr, 1, 2, none, nothing, true, FieldId::pr},
    {"[SOURce#]:CN", 1, &State::pll1cn, 0, 255, 0, 255, true, FieldId::cn},
    {"[SOURce#]:CL", 1, &State::pll1cl, 0, 3, 0, 3, true, FieldId::cl},
    {"[SOURce#]:CK", 1, &State::pll1ck, 0, 15, 0, 15, true, FieldId::ck},
    {"[SOURce#]:G", 1, &State::pll1g, none, nothing, 0, 15, true, FieldId::g},
    {"[SOURce#]:MCP", 1, &State::pll1mcp, none, nothing, 0, 1, true, FieldId::mcp},
    {"[SOURce#]:SM", 1, &State::pll1sm, 0, 3, 0, 3, true, FieldId::sm},
    {"[SOURce#]:STRobe", 1, &State::pll1strobe, 10, 32767, 10, 32767, false, FieldId::t},
    {"[SOURce#]:SA", 2, &State::pll2sa, 0, 3, 0, 3, true, FieldId::sa},
    {"[SOURce#]:PA", 2, &State::pll2pa, 0, 1, 0, 1, true, FieldId::pa},
    {"[SOURce#]:ACP", 2, &State::pll2acp, none, nothing, 0, 1, true, FieldId::acp},
    {"DEVice:EM", 0, &State::devem, 0, 1, 0, 1, true, FieldId::em},
    {"DEVice:EA", 0, &State::devea, 0, 1, 0, 1, true, FieldId::ea},
    {"DEVice:TEST", 0, &State::devt, 0, 3, 0, 3, true, FieldId::t},
    {"DEVice:NR", 0, &State::devnr, 0, 4095, 0, 4095, true, FieldId::nr},
    {"DEVice:MODE", 0, &State::devmode, 0, 1, 0, 1, false, FieldId::t},
    {"DEVice:LONG", 0, &State::devlong, 0, 1, 0, 1, false, FieldId::t},
};

}  // namespace

std::span<const NamedSetting> named_settings() {
    return settings_by_name;
}

const NamedSetting* named(std::string_view pattern) {
    for (const NamedSetting& n : settings_by_name) {
        if (n.pattern == pattern) return &n;
    }
    return nullptr;
}

// The word of mode `mode` that carries the field, if any.
std::optional<InstrumentLink::Words> word_of(FieldId field, const State& s) {
    using W = InstrumentLink::Words;
    const std::pair<WordKind, W> kinds[] = {{s.devlong == 1 ? WordKind::a1 : WordKind::a0, W::a},
                                            {WordKind::b, W::b},
                                            {WordKind::c, W::c},
                                            {WordKind::d, W::d},
                                            {WordKind::e, W::e}};
    for (const auto& [kind, words] : kinds) {
        for (const LayoutEntry& e : word_layout(kind, s.devmode, s.pll1pr).entries) {
            if (e.kind != LayoutEntry::Kind::fixed && e.field == field) return words;
        }
    }
    return std::nullopt;
}

}  // namespace zrn::server
