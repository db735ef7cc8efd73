#include "app/synth/settings.h"

#include <algorithm>

namespace zrn::synth {
namespace {

using R = Ranged;

const NamedSetting settings_by_name[] = {
    {"[SOURce#]:FMODulus", 1, R::pll1fmod},
    {"[SOURce#]:PRESCaler", 1, R::pll1pr},
    {"[SOURce#]:CN", 1, R::pll1cn},
    {"[SOURce#]:CL", 1, R::pll1cl},
    {"[SOURce#]:CK", 1, R::pll1ck},
    {"[SOURce#]:G", 1, R::pll1g},
    {"[SOURce#]:MCP", 1, R::pll1mcp},
    {"[SOURce#]:SM", 1, R::pll1sm},
    {"[SOURce#]:STRobe", 1, R::pll1strobe},
    {"[SOURce#]:SA", 2, R::pll2sa},
    {"[SOURce#]:PA", 2, R::pll2pa},
    {"[SOURce#]:ACP", 2, R::pll2acp},
    {"DEVice:EM", 0, R::devem},
    {"DEVice:EA", 0, R::devea},
    {"DEVice:TEST", 0, R::devt},
    {"DEVice:NR", 0, R::devnr},
    {"DEVice:MODE", 0, R::devmode},
    {"DEVice:LONG", 0, R::devlong},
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

std::optional<ValueRange> accepted_range(Ranged id, const State& s) {
    const RangeRule* rule = range_rule(id, s.devmode, s.pll1pr);
    if (rule == nullptr) return std::nullopt;
    ValueRange r = rule->range;
    // A value its field would cut is one the words do not carry: the pane
    // shows a negative G, say, that the chip would take as another.
    if (const auto field = field_span(*rule, s.devmode, s.pll1pr)) {
        r.lo = std::max(r.lo, field->lo);
        r.hi = std::min(r.hi, field->hi);
    }
    // EPM's FMOD, 1 to 16 once its field has cut the negative values off.
    if (r.zero_flagged && r.lo == 0) r = {1, r.hi};
    return r;
}

std::string flagged_settings(const State& s) {
    std::string out;
    for (const RangeRule& rule : range_rules()) {
        if (range_rule(rule.id, s.devmode, s.pll1pr) != &rule) continue;
        const int32_t v = rule.setting.read(s);
        if (rule.range.shows(v)) continue;
        if (!out.empty()) out += ", ";
        out += std::string(rule.name) + " " + std::to_string(v);
    }
    return out;
}

}  // namespace zrn::synth
