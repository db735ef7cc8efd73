/*
 * Holds one constant table of setting ranges and answers questions from it: which row applies in a
 * given device mode and prescaler, whether a state's value falls outside that row, and what span
 * the matching word field can carry. A lookup filters rows by setting, then mode, then prescaler,
 * and the flag test reads the setting through the row it finds. The rows of one setting cover
 * cases that do not overlap, so at most one matches; a new row has to keep that.
 */
#include "core/setting_ranges.h"

namespace zrn {
namespace {

using R = Ranged;
using M = Modes;
using P = ForPrescaler;
using F = FieldId;

// The panes' tests: "NF (0-7)" in mode SA7025, "NF (0-15)" in mode EPM, and
// so on; counts printed unsigned (NM1 to NM3, N) and G are tested against
// their top only.  The strobe pause acts in both modes, though only mode
// SA7025's pane shows it, and flags only its largest value.
constexpr RangeRule rules[] = {
    {R::pll1nf, "NF", &State::pll1nf, M::sa7025, P::any, {0, 7}, F::nf},
    {R::pll1nf, "NF", &State::pll1nf, M::epm, P::any, {0, 15}, F::nf},
    {R::pll1nm1, "NM1", &State::pll1nm1, M::sa7025, P::any, {no_lower32, 4095}, F::nm1},
    {R::pll1nm2, "NM2", &State::pll1nm2, M::sa7025, P::pr1, {no_lower16, 255}, F::nm2},
    {R::pll1nm2, "NM2", &State::pll1nm2, M::sa7025, P::pr2, {no_lower16, 15}, F::nm2},
    {R::pll1nm2, "NM2", &State::pll1nm2, M::sa7025, P::other, {no_lower16, no_upper16}, F::nm2},
    {R::pll1nm3, "NM3", &State::pll1nm3, M::sa7025, P::any, {no_lower16, 15}, F::nm3},
    {R::pll1n, "N", &State::pll1n, M::epm, P::any, {no_lower32, 262143}, F::n},
    {R::pll1pr, "PR", &State::pll1pr, M::sa7025, P::any, {1, 2}, F::pr},
    {R::pll1fmod, "FMOD", &State::pll1fmod, M::sa7025, P::any, {0, 1}, F::fm},
    {R::pll1fmod, "FMOD", &State::pll1fmod, M::epm, P::any, {no_lower16, 16, true}, F::fmod},
    {R::pll1cn, "CN", &State::pll1cn, M::both, P::any, {0, 255}, F::cn},
    {R::pll1cl, "CL", &State::pll1cl, M::both, P::any, {0, 3}, F::cl},
    {R::pll1ck, "CK", &State::pll1ck, M::both, P::any, {0, 15}, F::ck},
    {R::pll1g, "G", &State::pll1g, M::epm, P::any, {no_lower16, 15}, F::g},
    {R::pll1mcp, "MCP", &State::pll1mcp, M::epm, P::any, {0, 1}, F::mcp},
    {R::pll1sm, "SM", &State::pll1sm, M::both, P::any, {0, 3}, F::sm},
    {R::pll1strobe, "STR", &State::pll1strobe, M::both, P::any, {no_lower16, 32766}, {}},
    {R::pll2sa, "SA", &State::pll2sa, M::both, P::any, {0, 3}, F::sa},
    {R::pll2pa, "PA", &State::pll2pa, M::both, P::any, {0, 1}, F::pa},
    {R::pll2na, "NA", &State::pll2na, M::both, P::any, {0, 4095}, F::na},
    {R::pll2acp, "ACP", &State::pll2acp, M::epm, P::any, {0, 1}, F::acp},
    {R::devem, "EM", &State::devem, M::any, P::any, {0, 1}, F::em},
    {R::devea, "EA", &State::devea, M::any, P::any, {0, 1}, F::ea},
    {R::devmode, "ALT", &State::devmode, M::any, P::any, {0, 1}, {}},
    {R::devt, "T", &State::devt, M::any, P::any, {0, 3}, F::t},
    {R::devnr, "NR", &State::devnr, M::any, P::any, {0, 4095}, F::nr},
    {R::devlong, "LONG", &State::devlong, M::any, P::any, {0, 1}, {}},
};

// A mode other than 0 and 1 matches the rows marked any alone, so with mode 2 the loop settings
// have no rule while ALT still has one.
bool holds_in(Modes m, int16_t mode) {
    switch (m) {
        case M::sa7025:
            return mode == 0;
        case M::epm:
            return mode == 1;
        case M::both:
            return mode == 0 || mode == 1;
        case M::any:
            return true;
    }
    return false;
}

// With PR 3 the NM2 row for other prescalers applies, and its range is the full 16 bits, so NM2
// passes and the PR row does the flagging.
bool holds_for(ForPrescaler p, int16_t pr) {
    switch (p) {
        case P::any:
            return true;
        case P::pr1:
            return pr == 1;
        case P::pr2:
            return pr == 2;
        case P::other:
            return pr != 1 && pr != 2;
    }
    return false;
}

}  // namespace

std::span<const RangeRule> range_rules() {
    return rules;
}

// The pointer leads into the constant table, so it stays valid for the whole run and the caller
// does not own it.
const RangeRule* range_rule(Ranged id, int16_t mode, int16_t pr) {
    for (const RangeRule& r : rules) {
        if (r.id == id && holds_in(r.modes, mode) && holds_for(r.pr, pr)) return &r;
    }
    return nullptr;
}

// The first row will do, because all rows of one setting name the same State member.
Setting ranged_setting(Ranged id) {
    for (const RangeRule& r : rules) {
        if (r.id == id) return r.setting;
    }
    return rules[0].setting;  // every Ranged has a row: see the tests
}

// A setting without a rule in the current mode is not flagged. NF 9 is flagged in mode 0, where
// the top is 7, but not in mode 1, where it is 15.
bool pane_flags(Ranged id, const State& s) {
    const RangeRule* r = range_rule(id, s.devmode, s.pll1pr);
    return r != nullptr && !r->range.shows(r->setting.read(s));
}

std::optional<ValueRange> field_span(const RangeRule& rule, int16_t mode, int16_t pr) {
    if (!rule.field) return std::nullopt;
    for (const WordKind kind : all_word_kinds) {
        for (const LayoutEntry& e : word_layout(kind, mode, pr).entries) {
            // Fixed entries are passed over before their field is compared; the first other entry
            // with the rule's field decides the span.
            if (e.kind == LayoutEntry::Kind::fixed || e.field != *rule.field) continue;
            if (e.kind == LayoutEntry::Kind::flag) return ValueRange{0, 1};
            // A width of 3 gives 8 - 1 = 7. Shifting in 64 bits keeps a width of 31 from
            // overflowing before the 1 is taken off; a wider field would not fit the 32-bit bound.
            return ValueRange{0, static_cast<int32_t>((int64_t{1} << e.width) - 1)};
        }
    }
    return std::nullopt;
}

}  // namespace zrn
