/*
 * Presents the result of the planner in two forms: aligned text tables and a JSON document. For
 * text, a Columns value decides which cells a table has, header and row both follow it, and
 * print_table pads what they return. For JSON, plan_json builds the object used both in the ranked
 * list and for the nearest neighbours. The text is made from exact ratios, whereas the JSON
 * numbers are doubles. nearest_plan prints nothing: it compares the neighbours below and above the
 * frequency in a State and returns the closer one.
 */
#include "app/commands/plan_report.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/commands/command.h"

namespace zrn::commands {
namespace {

using Row = std::vector<std::string>;

// Which columns a table has: those of the loops and modes planned.
struct Columns {
    // The two mode flags are read only when main is set. With both on, a table has the columns of
    // both modes, and a row fills those its own mode lacks with "-".
    bool main = false, aux = false, sa7025 = false, epm = false;
};

// The names must come in the same order and under the same conditions as the cells in row; a
// column added to one has to be added to the other.
Row header(const Columns& c, std::string first) {
    Row h{std::move(first)};
    if (c.main) {
        for (const char* name : {"mode", "nr", "pd_khz", "mod"})
            h.emplace_back(name);
        if (c.sa7025) h.emplace_back("pr");
        if (c.epm) h.emplace_back("n");
        if (c.sa7025) {
            for (const char* name : {"nm1", "nm2", "nm3"})
                h.emplace_back(name);
        }
        for (const char* name : {"nf", "spur_khz", "mhz", "error_hz"})
            h.emplace_back(name);
    }
    if (c.aux) {
        // NR belongs to both loops but is shown once: among the main-loop columns when there are
        // any, otherwise ahead of the auxiliary ones.
        if (!c.main) h.emplace_back("nr");
        for (const char* name : {"aux_pd_khz", "na", "aux_mhz", "aux_error_hz"})
            h.emplace_back(name);
    }
    h.emplace_back("fits");
    return h;
}

// The 6 is the power of ten between the units: one kHz is 10^6 millihertz.
std::string khz_text(const Ratio& millihertz) {
    return decimal_text(millihertz, 6, 3);
}

std::string hz_text(const Ratio& millihertz) {
    return decimal_text(millihertz, 3, 3, true);
}

// The plan must have a part for each loop that the columns name, as p.main and p.aux are
// dereferenced without a test.
Row row(const Columns& c, std::string first, const Plan& p) {
    Row r{std::move(first)};
    const std::string none = "-";
    if (c.main) {
        const MainPlan& m = *p.main;
        // The mode of the plan itself decides which cells are filled, not the columns. In a table
        // of both modes, an EPM row shows its n and has "-" under pr, nm1, nm2 and nm3.
        const bool sa = m.setting.mode == 0;
        r.insert(r.end(), {std::string(mode_name(m.setting.mode)), std::to_string(p.nr),
                           khz_text(m.pd), std::to_string(m.modulus)});
        if (c.sa7025) r.push_back(sa ? std::to_string(m.setting.pr) : none);
        if (c.epm) r.push_back(sa ? none : std::to_string(m.counts.n));
        if (c.sa7025) {
            // The conversions give the braced list a single element type; with mixed integer types
            // the loop would not compile.
            for (const int32_t count : {m.counts.nm1, int32_t{m.counts.nm2}, int32_t{m.counts.nm3}})
                r.push_back(sa ? std::to_string(count) : none);
        }
        r.insert(r.end(), {std::to_string(m.counts.nf), khz_text(m.spur()), mhz_text(m.achieved),
                           hz_text(m.error)});
    }
    if (c.aux) {
        const AuxPlan& a = *p.aux;
        if (!c.main) r.push_back(std::to_string(p.nr));
        r.insert(r.end(),
                 {khz_text(a.pd), std::to_string(a.na), mhz_text(a.achieved), hz_text(a.error)});
    }
    r.emplace_back(p.fits() ? "yes" : "no");
    return r;
}

// The rows in columns as wide as their widest cell, two blanks apart.
void print_table(std::ostream& out, const std::vector<Row>& rows) {
    // The first pass finds the widest cell of each column, the second prints. Rows may differ in
    // length, as a "none" row has just two cells, so the widths grow to the longest row and never
    // shrink.
    std::vector<std::size_t> width;
    for (const Row& r : rows) {
        width.resize(std::max(width.size(), r.size()));
        for (std::size_t i = 0; i < r.size(); ++i)
            width[i] = std::max(width[i], r[i].size());
    }
    for (const Row& r : rows) {
        std::string line;
        for (std::size_t i = 0; i < r.size(); ++i) {
            line += r[i];
            // The last cell gets no padding, so lines do not end in blanks. In a column 6 wide, a
            // cell of 3 characters is followed by 6 + 2 - 3 = 5 blanks.
            if (i + 1 < r.size()) line.append(width[i] + 2 - r[i].size(), ' ');
        }
        out << line << '\n';
    }
}

std::string mhz_of(MilliHz f) {
    return decimal_text(Ratio{f, 1}, 9, 9, false, true) + " MHz";
}

// The select is an exponent of two: 3 prints as REF/8. Zero would be REF/1 and is written as plain
// REF.
std::string select_text(const char* name, int16_t select) {
    return select == 0 ? format("%s 0 (REF)", name)
                       : format("%s %d (REF/%d)", name, select, 1 << select);
}

void print_wanted(std::ostream& out, const PlanRequest& r) {
    out << "Reference " << mhz_of(r.reference) << '\n';
    if (r.main) {
        std::string modes = r.sa7025 && r.epm ? "modes SA7025 and EPM"
                            : r.epm           ? "mode EPM"
                                              : "mode SA7025";
        out << "PLL1 " << mhz_of(*r.main) << ", " << select_text("SM", r.sm) << ", " << modes
            << '\n';
    }
    if (r.aux) {
        out << "PLL2 " << mhz_of(*r.aux) << ", " << select_text("SA", r.sa) << ", PA " << r.pa
            << (r.pa == 0 ? " (VCO/4)" : " (VCO/1)") << '\n';
    }
}

void print_nearest(std::ostream& out, const char* loop, MilliHz wanted, const Nearest& n,
                   const Columns& c, const char* other) {
    out << '\n' << loop << ": nearest reachable to " << mhz_of(wanted) << " with counts that fit";
    if (n.other_loop_kept) out << " (best: only where " << other << " is reached exactly)";
    out << ":\n";
    std::vector<Row> rows{header(c, "nearest")};
    // A side without a plan still gets its row, reading "none", so the reader sees that it was
    // searched.
    const auto add = [&](const char* label, const std::optional<Plan>& p) {
        rows.push_back(p ? row(c, label, *p) : Row{label, "none"});
    };
    // The settings in force may reach it, where the constraints keep them out.
    if (n.present.at) rows.push_back(row(c, "present exact", *n.present.at));
    add("present below", n.present.below);
    add("present above", n.present.above);
    add("best below", n.best.below);
    add("best above", n.best.above);
    print_table(out, rows);
}

// per_unit is the number of millihertz in the wanted unit: 1e6 for kHz, 1e9 for MHz, 1e3 for Hz.
// So 915200000000 / 1 with 1e9 gives 915.2. The result is a double and may be rounded, unlike the
// text of the tables.
double scaled(const Ratio& millihertz, double per_unit) {
    return static_cast<double>(millihertz.num) / static_cast<double>(millihertz.den) / per_unit;
}

// A plan: its loops by the names every command gives them, a loop not
// planned null.
Json plan_json(const Plan& p) {
    // All four keys are set at once because the JSON type keeps insertion order. Filling pll1 or
    // pll2 later replaces the null without moving the key.
    Json doc{{"nr", p.nr}, {"fits", p.fits()}, {"pll1", nullptr}, {"pll2", nullptr}};
    if (p.main) {
        const MainPlan& m = *p.main;
        Json main{{"mode", mode_name(m.setting.mode)},
                  {"pd_khz", scaled(m.pd, 1e6)},
                  {"modulus", m.modulus},
                  {"fmod", m.setting.fmod}};
        // The counts of the other mode are left out of the object, not set to null, so a reader
        // should look at "mode" first.
        if (m.setting.mode == 0) {
            main["pr"] = m.setting.pr;
            main["nm1"] = m.counts.nm1, main["nm2"] = m.counts.nm2, main["nm3"] = m.counts.nm3;
        } else {
            main["n"] = m.counts.n;
        }
        main["nf"] = m.counts.nf;
        main["spur_khz"] = scaled(m.spur(), 1e6);
        main["programmed_mhz"] = scaled(m.achieved, 1e9);
        main["error_hz"] = scaled(m.error, 1e3);
        main["fits"] = m.fits;
        doc["pll1"] = main;
    }
    if (p.aux) {
        const AuxPlan& a = *p.aux;
        doc["pll2"] = Json{{"pd_khz", scaled(a.pd, 1e6)},
                           {"na", a.na},
                           {"programmed_mhz", scaled(a.achieved, 1e9)},
                           {"error_hz", scaled(a.error, 1e3)},
                           {"fits", a.fits}};
    }
    return doc;
}

Json neighbours_json(const Neighbours& n) {
    // A default-constructed Json is null, which marks a side where no plan was found.
    const auto one = [](const std::optional<Plan>& p) { return p ? plan_json(*p) : Json(); };
    return Json{{"at", one(n.at)}, {"below", one(n.below)}, {"above", one(n.above)}};
}

// A frequency of the settings file in millihertz, when the planner takes it.
std::optional<MilliHz> millihertz(double mhz) {
    const double scaled = mhz * static_cast<double>(millihertz_per_mhz);
    // Written as a negated range so that NaN is refused too. The test comes before llround, which
    // has no defined result for values that do not fit.
    if (!(scaled > 0.0 && scaled <= static_cast<double>(highest_planned_frequency)))
        return std::nullopt;
    return std::llround(scaled);
}

}  // namespace

std::optional<MainPlan> nearest_plan(const State& s) {
    const auto reference = millihertz(s.devreffreq);
    const auto wanted = millihertz(s.pll1vcofreq);
    // A State whose reference or VCO frequency lies outside the planner's range has no nearest
    // plan, which the caller gets as an empty result.
    if (!reference || !wanted) return std::nullopt;
    const Neighbours n =
        nearest_main(*reference, s.pll1sm, MainSetting{s.devmode, s.devnr, s.pll1fmod, s.pll1pr},
                     *wanted, chip_count_limits());
    const MainPlan* nearest = n.below ? &*n.below->main : nullptr;
    if (n.above) {
        // Above is nearer when its error is below the size of the one below.
        const Ratio& up = n.above->main->error;
        // Compares the two fractions exactly by cross-multiplying, in Wide so that the products
        // have room. The error below is negative, hence the minus signs. With +1/3 above and -1/2
        // below, 1 * 2 < 1 * 3 holds and the one above wins. On a tie the one below stays.
        if (!nearest || Wide{up.num} * nearest->error.den < -Wide{nearest->error.num} * up.den)
            nearest = &*n.above->main;
    }
    if (!nearest) return std::nullopt;
    // nearest points into the local n, so the plan is returned as a copy.
    return *nearest;
}

std::string mhz_text(const Ratio& millihertz) {
    // Starts from nine decimals and drops zeros at the end until six are left: 915.200000000
    // becomes 915.200000, while 915.012500001 stays as it is. The loop stops when the point is
    // seventh from the end.
    std::string text = decimal_text(millihertz, 9, 9);
    // Keep six decimals at least: whole hertz, as the other commands show.
    while (text.size() > 2 && text.back() == '0' && text[text.size() - 7] != '.')
        text.pop_back();
    return text;
}

Json plans_json(const PlanRequest& r, const PlanResult& result, std::size_t limit) {
    const auto mhz = [](MilliHz f) { return scaled(Ratio{f, 1}, 1e9); };
    Json doc{{"reference_mhz", mhz(r.reference)}, {"pll1", nullptr}, {"pll2", nullptr}};
    if (r.main) {
        Json modes = Json::array();
        if (r.sa7025) modes.push_back("SA7025");
        if (r.epm) modes.push_back("EPM");
        doc["pll1"] = Json{{"wanted_mhz", mhz(*r.main)}, {"sm", r.sm}, {"modes", modes}};
    }
    if (r.aux) doc["pll2"] = Json{{"wanted_mhz", mhz(*r.aux)}, {"sa", r.sa}, {"pa", r.pa}};
    // This counts every exact plan, and fitting is counted over the same full list. The limit
    // shortens only the plans array, so a reader can tell how many were left out.
    doc["exact"] = result.plans.size();
    doc["fitting"] = std::count_if(result.plans.begin(), result.plans.end(),
                                   [](const Plan& p) { return p.fits(); });
    Json plans = Json::array();
    for (std::size_t i = 0; i < std::min(limit, result.plans.size()); ++i) {
        // Ranks start at 1. Merging the plan into an object that already has the rank keeps the
        // rank as its first key.
        Json plan{{"rank", i + 1}};
        plan.update(plan_json(result.plans[i]));
        plans.push_back(std::move(plan));
    }
    doc["plans"] = plans;
    // With both loops and no setting for both: how many NRs reach each alone.
    doc["alone_nrs"] = r.main && r.aux && result.plans.empty()
                           ? Json{{"pll1", result.main_alone}, {"pll2", result.aux_alone}}
                           : Json(nullptr);
    // Each loop's nearest frequencies, null where it is reached or not asked for.
    Json nearest{{"pll1", nullptr}, {"pll2", nullptr}};
    // A loop without a Nearest returns early and keeps the null set above, so both keys are there
    // in any case.
    const auto add = [&](const char* loop, const std::optional<Nearest>& n) {
        if (!n) return;
        nearest[loop] = Json{{"present", neighbours_json(n->present)},
                             {"best", neighbours_json(n->best)},
                             {"other_loop_kept", n->other_loop_kept}};
    };
    add("pll1", result.main_nearest);
    add("pll2", result.aux_nearest);
    doc["nearest"] = nearest;
    return doc;
}

void print_plans(std::ostream& out, const PlanRequest& r, const PlanResult& result,
                 std::size_t limit) {
    print_wanted(out, r);
    // Counted over all the plans, not just the rows shown, so the heading describes the whole
    // result whatever the limit.
    const std::size_t fitting = static_cast<std::size_t>(std::count_if(
        result.plans.begin(), result.plans.end(), [](const Plan& p) { return p.fits(); }));
    const char* them = r.main && r.aux ? "them" : "it";
    if (result.plans.empty()) {
        out << "No setting the constraints allow reaches " << them << " exactly.\n";
        if (r.main && r.aux) {
            out << "Each alone, with counts that fit: PLL1 at " << result.main_alone
                << " NRs, PLL2 at " << result.aux_alone << " NRs.\n";
        }
    } else {
        // With a limit of 5, twelve plans are headed "the best 5" and three are headed "all". A
        // limit of 1 with several plans gives "the best".
        const std::size_t shown = std::min(limit, result.plans.size());
        out << result.plans.size()
            << (result.plans.size() == 1 ? " setting reaches " : " settings reach ") << them
            << " exactly, " << fitting << " with counts that fit; "
            << (shown == result.plans.size() ? "all"
                : shown == 1                 ? "the best"
                                             : format("the best %zu", shown))
            << ":\n";
        // The mode flags are tied to the main loop, because the auxiliary loop has no columns that
        // depend on the mode.
        Columns c{r.main.has_value(), r.aux.has_value(), r.main && r.sa7025, r.main && r.epm};
        std::vector<Row> rows{header(c, "rank")};
        for (std::size_t i = 0; i < shown; ++i)
            rows.push_back(row(c, std::to_string(i + 1), result.plans[i]));
        print_table(out, rows);
    }
    // Tested apart from the list of exact plans, not as its alternative: exact plans may exist
    // whose counts do not fit, and the nearest fitting frequencies then follow their table.
    if (result.main_nearest) {
        // The settings in force may be of a mode not planned in.
        const Columns c{true, false, r.sa7025 || r.present.mode == 0, r.epm || r.present.mode == 1};
        print_nearest(out, "PLL1", *r.main, *result.main_nearest, c, "PLL2");
    }
    if (result.aux_nearest) {
        print_nearest(out, "PLL2", *r.aux, *result.aux_nearest, Columns{false, true, false, false},
                      "PLL1");
    }
}

}  // namespace zrn::commands
