// The panes' ranges in one table: the table holds what the panes are to
// flag, and the panes flag by it, value for value at every edge.
#include "core/setting_ranges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/synth/settings.h"
#include "harness.h"
#include "ui/ui.h"

namespace zrn {
namespace {

using R = Ranged;
constexpr int32_t min16 = std::numeric_limits<int16_t>::min();
constexpr int32_t max16 = std::numeric_limits<int16_t>::max();
constexpr int32_t min32 = std::numeric_limits<int32_t>::min();

// What each pane flags, written out as its range texts and rules say:
// mode (0 SA7025, 1 EPM), prescaler, and the unflagged lo..hi.
struct Expected {
    Ranged id;
    int16_t mode;
    int16_t pr;
    int32_t lo, hi;
    bool zero_flagged = false;
};

const Expected expected[] = {
    {R::pll1nf, 0, 1, 0, 7},
    {R::pll1nf, 1, 0, 0, 15},
    {R::pll1nm1, 0, 1, min32, 4095},
    {R::pll1nm2, 0, 1, min16, 255},
    {R::pll1nm2, 0, 2, min16, 15},
    {R::pll1nm2, 0, 3, min16, max16},
    {R::pll1nm3, 0, 2, min16, 15},
    {R::pll1n, 1, 0, min32, 262143},
    {R::pll1pr, 0, 1, 1, 2},
    {R::pll1fmod, 0, 1, 0, 1},
    {R::pll1fmod, 1, 0, min16, 16, true},
    {R::pll1cn, 0, 1, 0, 255},
    {R::pll1cn, 1, 0, 0, 255},
    {R::pll1cl, 0, 1, 0, 3},
    {R::pll1cl, 1, 0, 0, 3},
    {R::pll1ck, 0, 1, 0, 15},
    {R::pll1ck, 1, 0, 0, 15},
    {R::pll1g, 1, 0, min16, 15},
    {R::pll1mcp, 1, 0, 0, 1},
    {R::pll1sm, 0, 1, 0, 3},
    {R::pll1sm, 1, 0, 0, 3},
    {R::pll1strobe, 0, 1, min16, 32766},
    {R::pll2sa, 0, 1, 0, 3},
    {R::pll2sa, 1, 0, 0, 3},
    {R::pll2pa, 0, 1, 0, 1},
    {R::pll2pa, 1, 0, 0, 1},
    {R::pll2na, 0, 1, 0, 4095},
    {R::pll2na, 1, 0, 0, 4095},
    {R::pll2acp, 1, 0, 0, 1},
    {R::devem, 0, 1, 0, 1},
    {R::devem, 1, 0, 0, 1},
    {R::devea, 0, 1, 0, 1},
    {R::devea, 1, 0, 0, 1},
    {R::devmode, 0, 1, 0, 1},
    {R::devmode, 1, 0, 0, 1},
    {R::devt, 0, 1, 0, 3},
    {R::devt, 1, 0, 0, 3},
    {R::devnr, 0, 1, 0, 4095},
    {R::devnr, 1, 0, 0, 4095},
    {R::devlong, 0, 1, 0, 1},
    {R::devlong, 1, 0, 0, 1},
};

TEST(SettingRanges, HoldWhatThePanesFlag) {
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::to_string(static_cast<int>(e.id)) + " mode " + std::to_string(e.mode) +
                     " pr " + std::to_string(e.pr));
        const RangeRule* r = range_rule(e.id, e.mode, e.pr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->range.lo, e.lo);
        EXPECT_EQ(r->range.hi, e.hi);
        EXPECT_EQ(r->range.zero_flagged, e.zero_flagged);
    }
    // And every row of the table is one of these.
    for (const RangeRule& r : range_rules()) {
        bool listed = false;
        for (const Expected& e : expected)
            listed = listed || range_rule(e.id, e.mode, e.pr) == &r;
        EXPECT_TRUE(listed) << r.name;
    }
    // Where a pane does not show a setting, there is no rule for it.
    const std::pair<Ranged, int16_t> not_shown[] = {
        {R::pll1nm1, 1}, {R::pll1nm2, 1}, {R::pll1nm3, 1}, {R::pll1n, 0},  {R::pll1pr, 1},
        {R::pll1g, 0},   {R::pll1mcp, 0}, {R::pll2acp, 0}, {R::pll1cn, 2}, {R::pll2sa, 2},
    };
    for (const auto& [id, mode] : not_shown)
        EXPECT_EQ(range_rule(id, mode, 1), nullptr) << static_cast<int>(id) << " " << mode;
    // The device pane is drawn in every mode, and the strobe pause acts in
    // both, though only mode SA7025's pane shows it.
    EXPECT_NE(range_rule(R::devmode, 2, 0), nullptr);
    EXPECT_NE(range_rule(R::pll1strobe, 1, 0), nullptr);
}

// How many "ERROR" flags the three panes show for s.
int flags_shown(const State& s) {
    test::VirtualProgram vp;
    vp.p.s = s;
    pll1menu(vp.p);
    pll2menu(vp.p);
    devmenu(vp.p);
    int n = 0;
    for (int row = 1; row <= 23; ++row) {
        const std::string text = vp.row(row);
        for (auto at = text.find("ERROR"); at != std::string::npos; at = text.find("ERROR", at + 1))
            ++n;
    }
    return n;
}

TEST(SettingRanges, ThePanesFlagEveryValueTheTableFlagsAndNoOther) {
    for (const Expected& e : expected) {
        const RangeRule& rule = *range_rule(e.id, e.mode, e.pr);
        State base;
        base.devmode = e.mode;
        base.pll1pr = e.pr;
        base.pll1fmod = 1;  // in range in both modes
        const int before = flags_shown(base);
        const int32_t top = rule.setting.bits() == 16 ? max16 : std::numeric_limits<int32_t>::max();
        const int32_t bottom = rule.setting.bits() == 16 ? min16 : min32;
        std::vector<int32_t> values = {e.lo, e.hi, 0, -1, 1, bottom, top};
        if (e.lo > bottom) values.push_back(e.lo - 1);
        if (e.hi < top) values.push_back(e.hi + 1);
        for (const int32_t v : values) {
            SCOPED_TRACE(std::string(rule.name) + " mode " + std::to_string(e.mode) + " pr " +
                         std::to_string(e.pr) + " = " + std::to_string(v));
            State s = base;
            rule.setting.write(s, v);
            if (e.id == R::devmode && v != e.mode) continue;  // another layout, tested there
            if (e.id == R::pll1pr && v != e.pr) continue;
            EXPECT_EQ(flags_shown(s) - before, rule.range.shows(v) ? 0 : 1);
            EXPECT_EQ(pane_flags(e.id, s), !rule.range.shows(v));
        }
    }
}

TEST(SettingRanges, TheServerTakesWhatThePaneShowsAndTheFieldCarries) {
    State sa, epm;
    sa.devmode = 0, sa.pll1pr = 1;
    epm.devmode = 1;
    struct Case {
        Ranged id;
        const State& s;
        int32_t lo, hi;
    };
    const Case cases[] = {
        {R::pll1strobe, sa, min16, 32766},
        {R::pll1strobe, epm, min16, 32766},
        {R::pll1fmod, epm, 1, 16},
        {R::pll1fmod, sa, 0, 1},
        {R::pll1g, epm, 0, 15},
        {R::pll1cn, sa, 0, 255},
        {R::devnr, epm, 0, 4095},
        {R::pll1pr, sa, 1, 2},
    };
    for (const Case& c : cases) {
        const auto r = synth::accepted_range(c.id, c.s);
        ASSERT_TRUE(r) << static_cast<int>(c.id);
        EXPECT_EQ(r->lo, c.lo) << static_cast<int>(c.id);
        EXPECT_EQ(r->hi, c.hi) << static_cast<int>(c.id);
        EXPECT_FALSE(r->zero_flagged) << "one span from lo to hi";
    }
    EXPECT_FALSE(synth::accepted_range(R::pll1g, sa));
    // Every setting by name has a rule in some mode.
    for (const synth::NamedSetting& n : synth::named_settings())
        EXPECT_TRUE(synth::accepted_range(n.id, sa) || synth::accepted_range(n.id, epm))
            << n.pattern;
}

TEST(SettingRanges, FlaggedSettingsAreListedByTheirRangeNames) {
    State s;
    s.devmode = 1;
    s.pll1fmod = 20;
    s.pll1strobe = 32767;
    EXPECT_EQ(synth::flagged_settings(s), "FMOD 20, STR 32767");
    s.pll1fmod = 16;
    s.pll1strobe = 0;
    EXPECT_EQ(synth::flagged_settings(s), "");
}

}  // namespace
}  // namespace zrn
