/*
 * Searches for loop settings in exact integer arithmetic. The request is checked first, because
 * later steps dereference the select dividers and divide by the reference without testing them.
 * Then NR is walked upward, and at each NR the exact searches work out which counts hit the wanted
 * frequencies without a remainder; the plan builders split those counts by the prescaler rules and
 * mark whether they fit. Fitting plans are collected in rank order with the others behind them,
 * and nearest frequencies are sought only when no plan fits.
 */
#include "core/planner.h"

#include <algorithm>
#include <iterator>
#include <numeric>

#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/planner_parts.h"
#include "core/setting_ranges.h"
#include "core/word_layout.h"

namespace zrn {
namespace planning {
namespace {

// The width of a field in a word.
int field_width(FieldId id, WordKind kind, int mode, int pr) {
    for (const LayoutEntry& e : word_layout(kind, mode, pr).entries) {
        if (e.kind == LayoutEntry::Kind::bits && e.field == id) return e.width;
    }
    // A field the layout does not list has width 0, which makes the limit from within() 0 at most.
    return 0;
}

// The smaller of the shown limit and the largest value the field's bits hold: a shown 20 in a
// 4-bit field becomes 15. The shift is done in 64 bits so that a 31-bit field still gives
// 2147483647.
int32_t within(int32_t shown, FieldId id, WordKind kind, int mode, int pr) {
    const int width = field_width(id, kind, mode, pr);
    return std::min(shown, static_cast<int32_t>((int64_t{1} << width) - 1));
}

// Whether a count is from 0 to its limit.
bool fits(int64_t value, int32_t limit) {
    return value >= 0 && value <= limit;
}

}  // namespace

// Splits the whole part of the divisor into the counts of one mode and prescaler. Counts the
// setting does not use stay 0, which lets counts_fit() test NM3 with either prescaler.
std::optional<MainCounts> solution_counts(int16_t mode, int16_t pr, Wide whole, int16_t nf) {
    // The solution works out nothing for a divisor of 2147483647 or more.
    if (whole < 0 || whole >= 2147483647) return std::nullopt;
    const auto i = static_cast<int32_t>(whole);
    MainCounts c;
    c.nf = nf;
    if (mode == 1) {
        // In mode EPM the split only decides whether this divisor can be counted; N itself is
        // stored whole.
        if (!split_32_33(i)) return std::nullopt;
        c.n = i;
    } else if (pr == 1) {
        const Split6465 split = split_64_65(i);
        if (!split.accepted) return std::nullopt;
        c.nm1 = split.nm1;
        c.nm2 = split.nm2;
    } else if (pr == 2) {
        const auto split = split_64_65_72(i);
        if (!split) return std::nullopt;
        c.nm1 = split->nm1;
        c.nm2 = split->nm2;
        c.nm3 = split->nm3;
    } else {
        return std::nullopt;
    }
    return c;
}

int32_t nf_limit(int16_t mode, const CountLimits& limits) {
    return mode == 1 ? limits.nf_epm : limits.nf_sa7025;
}

// PR is not looked at in mode EPM. In mode SA7025 FMOD is a choice of 0 or 1, not a modulus, so it
// has a test of its own.
bool setting_fits(const MainSetting& s, const CountLimits& limits) {
    if (s.nr < 1 || s.nr > limits.nr) return false;
    if (s.mode == 1) return s.fmod >= 1 && s.fmod <= limits.fmod_epm;
    return s.mode == 0 && (s.fmod == 0 || s.fmod == 1) && (s.pr == 1 || s.pr == 2);
}

// The whole part with every count at its limit, an upper bound for a search. With limits of 10 for
// NM1 and 63 for NM2, the 64/65 prescaler gives 64 * (10 + 2 + 63) + 63 = 4863. With 10, 15 and 14
// for NM1 to NM3, the 64/65/72 one gives 768 + 975 + 1080 = 2823.
int64_t largest_whole(const MainSetting& s, const CountLimits& limits) {
    if (s.mode == 1) return limits.n;
    // NM2 is the whole part modulo 64 with the 64/65 prescaler, below 16 with
    // the 64/65/72 one, whose NM1 and NM3 also stay below 4094 and 15.
    if (s.pr == 1) {
        const int64_t r = std::min(63, limits.nm2_pr1);
        return 64 * (int64_t{limits.nm1} + 2 + r) + r;
    }
    return 64 * (int64_t{std::min(limits.nm1, 4093)} + 2) + 65 * int64_t{std::min(limits.nm2_pr2, 15)} +
           72 * (int64_t{std::min(limits.nm3, 14)} + 1);
}

bool counts_fit(const MainSetting& s, const MainCounts& c, const CountLimits& limits) {
    if (!fits(c.nf, nf_limit(s.mode, limits))) return false;
    if (s.mode == 1) return fits(c.n, limits.n);
    return fits(c.nm1, limits.nm1) && fits(c.nm2, s.pr == 1 ? limits.nm2_pr1 : limits.nm2_pr2) &&
           fits(c.nm3, limits.nm3);
}

namespace {

// numerator / divisor - wanted, and the ratio itself: the exact frequency
// needs no reducing.
std::optional<std::pair<Ratio, Ratio>> achieved_and_error(Wide numerator, Wide divisor,
                                                          MilliHz wanted) {
    // The comparison is made before any division, so nothing is rounded. For 1000 / 4 against a
    // wanted 249, off is 1000 - 996 = 4 and the error 4 / 4 = 1, with 250 achieved.
    const Wide off = numerator - Wide{wanted} * divisor;
    if (off == 0) return std::pair{Ratio{wanted, 1}, Ratio{0, 1}};
    const auto achieved = ratio(numerator, divisor);
    const auto error = ratio(off, divisor);
    if (!achieved || !error) return std::nullopt;
    return std::pair{*achieved, *error};
}

}  // namespace

// The main divisor is given in steps of 1 / modulus: 8003 steps at modulus 8 are a whole part of
// 1000 and NF 3. Counts beyond the limits still give a plan, with fits false; nothing comes back
// only when the split or a ratio fails.
std::optional<MainPlan> main_plan(const MainSetting& s, int modulus, int select_divider,
                                  Wide steps, MilliHz reference, MilliHz wanted,
                                  const CountLimits& limits) {
    // A negative number of steps would leave a negative remainder as NF.
    if (steps < 0) return std::nullopt;
    const auto nf = static_cast<int16_t>(steps % modulus);
    const auto counts = solution_counts(s.mode, s.pr, steps / modulus, nf);
    if (!counts) return std::nullopt;
    const int64_t divisor = int64_t{s.nr} * select_divider;
    const auto pd = ratio(reference, divisor);
    const auto reached = achieved_and_error(steps * reference, Wide{divisor} * modulus, wanted);
    if (!pd || !reached) return std::nullopt;
    return MainPlan{
        s, modulus, *counts, *pd, reached->first, reached->second, main_fits(s, *counts, limits)};
}

std::optional<AuxPlan> aux_plan(int16_t nr, int select_divider, int prescaler, Wide na,
                                MilliHz reference, MilliHz wanted, const CountLimits& limits) {
    // The counter takes a whole divisor only within 16 bits.
    if (na < 0 || na > 32767 || !aux_whole_count(static_cast<float>(static_cast<int32_t>(na))))
        return std::nullopt;
    const int64_t divisor = int64_t{nr} * select_divider;
    const auto pd = ratio(reference, divisor);
    const auto reached = achieved_and_error(na * prescaler * reference, divisor, wanted);
    if (!pd || !reached) return std::nullopt;
    // The range test above makes this narrowing lossless.
    const auto count = static_cast<int16_t>(na);
    return AuxPlan{count, *pd, reached->first, reached->second, aux_fits(nr, count, limits)};
}

// Tests reference / divisor <= pd_max by multiplying out, which avoids a rounded quotient. With a
// reference of 10000 and a maximum of 3000, divisor 3 fails (10000 > 9000) and divisor 4 passes
// (10000 <= 12000).
bool pd_allowed(const PlanRequest& r, int64_t divisor) {
    return !r.pd_max || Wide{r.reference} <= Wide{*r.pd_max} * divisor;
}

// The channel spacing is reference / (divisor * modulus), and the raster must hold it a whole
// number of times. With reference 12000, divisor 4 and modulus 8 the spacing is 375: a raster of
// 750 leaves 24000 % 12000 = 0 and passes, one of 500 leaves 4000 and fails.
bool raster_allowed(const PlanRequest& r, int64_t divisor, int modulus) {
    return !r.raster || (Wide{*r.raster} * divisor * modulus) % r.reference == 0;
}

namespace {

// Every main-loop setting at NR nr that reaches the wanted frequency exactly.
void exact_main(const PlanRequest& r, int16_t nr, std::vector<MainPlan>& out) {
    const int select = *reference_divider(r.sm);
    const int64_t divisor = int64_t{nr} * select;
    if (!pd_allowed(r, divisor)) return;
    // wanted / pd = whole part + rest / reference: the moduli that make the
    // fraction a whole number of steps are the multiples of `step`.
    const Wide scaled = Wide{*r.main} * divisor;
    const auto rest = static_cast<int64_t>(scaled % r.reference);
    // A rest of 375 with a reference of 1000 has the divisor 125 in common, so step is 8 and only
    // moduli 8 and 16 of 1 to 16 will do. A rest of 0 gives step 1, so every modulus passes with
    // NF 0.
    const int64_t step = r.reference / std::gcd(rest, r.reference);
    for_each_setting(r, nr, [&](const MainSetting& s, int m) {
        if (m % step != 0 || !raster_allowed(r, divisor, m)) return;
        // This division has no remainder, because m is a multiple of step.
        const auto plan =
            main_plan(s, m, select, scaled * m / r.reference, r.reference, *r.main, r.limits);
        if (plan) out.push_back(*plan);
    });
}

// The auxiliary count at NR nr that reaches the wanted frequency exactly.
std::optional<AuxPlan> exact_aux(const PlanRequest& r, int16_t nr) {
    const int select = *reference_divider(r.sa);
    const int prescaler = *aux_prescaler(r.pa);
    const int64_t divisor = int64_t{nr} * select;
    if (!pd_allowed(r, divisor)) return std::nullopt;
    const Wide scaled = Wide{*r.aux} * divisor;
    // One count of NA adds reference * prescaler / divisor to the frequency. Both sides are
    // multiplied by the divisor, so a remainder means that no whole NA hits the wanted value at
    // this NR.
    const Wide per_count = Wide{r.reference} * prescaler;
    if (scaled % per_count != 0) return std::nullopt;
    return aux_plan(nr, select, prescaler, scaled / per_count, r.reference, *r.aux, r.limits);
}

}  // namespace
}  // namespace planning

using namespace planning;

bool main_fits(const MainSetting& s, const MainCounts& c, const CountLimits& limits) {
    return counts_fit(s, c, limits) && setting_fits(s, limits);
}

bool aux_fits(int16_t nr, int32_t na, const CountLimits& limits) {
    return na >= 0 && na <= limits.na && nr >= 1 && nr <= limits.nr;
}

CountLimits chip_count_limits() {
    using F = FieldId;
    using W = WordKind;
    CountLimits l;
    // The top of each count's range as its pane tests it.
    const auto shown = [](Ranged id, int16_t mode, int16_t pr) {
        // The rule is dereferenced untested, so each combination of id, mode and PR asked for
        // below must have one.
        return range_rule(id, mode, pr)->range.hi;
    };
    l.nr = within(shown(Ranged::devnr, 1, 0), F::nr, W::d, 1, 0);
    l.n = within(shown(Ranged::pll1n, 1, 0), F::n, W::a0, 1, 0);
    l.nm1 = within(shown(Ranged::pll1nm1, 0, 1), F::nm1, W::a0, 0, 1);
    // NM2 is looked up once for each prescaler and NF once for each mode, since both the range and
    // the field width are chosen by them.
    l.nm2_pr1 = within(shown(Ranged::pll1nm2, 0, 1), F::nm2, W::a0, 0, 1);
    l.nm2_pr2 = within(shown(Ranged::pll1nm2, 0, 2), F::nm2, W::a0, 0, 2);
    l.nm3 = within(shown(Ranged::pll1nm3, 0, 2), F::nm3, W::a0, 0, 2);
    l.nf_sa7025 = within(shown(Ranged::pll1nf, 0, 1), F::nf, W::a0, 0, 1);
    l.nf_epm = within(shown(Ranged::pll1nf, 1, 0), F::nf, W::a0, 1, 0);
    l.fmod_epm = within(shown(Ranged::pll1fmod, 1, 0), F::fmod, W::c, 1, 0);
    l.na = within(shown(Ranged::pll2na, 1, 0), F::na, W::c, 1, 0);
    return l;
}

// Dividing by the modulus is done by multiplying the denominator. If that ratio cannot be formed,
// the result is a default Ratio.
Ratio MainPlan::spur() const {
    return ratio(Wide{pd.num}, Wide{pd.den} * modulus).value_or(Ratio{});
}

// A loop the plan does not hold cannot make it a misfit.
bool Plan::fits() const {
    return (!main || main->fits) && (!aux || aux->fits);
}

std::optional<std::string> request_problem(const PlanRequest& r) {
    const auto frequency = [](MilliHz f) { return f > 0 && f <= highest_planned_frequency; };
    const CountLimits chip = chip_count_limits();
    if (!frequency(r.reference)) return "the reference must be above 0 and at most 2000 MHz";
    if (!r.main && !r.aux) return "no frequency is wanted";
    if ((r.main && !frequency(*r.main)) || (r.aux && !frequency(*r.aux)))
        return "a wanted frequency must be above 0 and at most 2000 MHz";
    // A select is tested only for a loop that is asked for. The exact searches rely on these tests
    // when they dereference the divider and prescaler.
    if (r.main && !reference_divider(r.sm)) return "SM must be 0 to 3";
    if (r.aux && !reference_divider(r.sa)) return "SA must be 0 to 3";
    if (r.aux && !aux_prescaler(r.pa)) return "PA must be 0 or 1";
    if (r.nr_lo < 1 || r.nr_lo > r.nr_hi || r.nr_hi > chip.nr) return "NR must be 1 to 4095";
    if (r.modulus_lo < 1 || r.modulus_lo > r.modulus_hi || r.modulus_hi > chip.fmod_epm)
        return "the modulus must be 1 to 16";
    if (r.main && !r.epm && !(r.sa7025 && (r.pr1 || r.pr2))) return "no mode or prescaler to plan in";
    const auto within_moduli = [&](int m) { return m >= r.modulus_lo && m <= r.modulus_hi; };
    // Matters when SA7025 is the only mode: moduli 6 to 7 are refused, 5 to 6 pass because 5 is
    // among them.
    if (r.main && !r.epm && !within_moduli(5) && !within_moduli(8))
        return "mode SA7025 has the moduli 5 and 8 only";
    if (r.raster && (!r.main || !frequency(*r.raster)))
        return "a raster goes with a main-loop frequency, above 0 and at most 2000 MHz";
    if (r.pd_max && !frequency(*r.pd_max))
        return "the highest phase-detector frequency must be above 0 and at most 2000 MHz";
    // A caller may tighten the limits, down to 0, but not raise them above the chip's or make them
    // negative.
    const CountLimits& l = r.limits;
    const bool limits_ok = fits(l.nr, chip.nr) && fits(l.n, chip.n) && fits(l.nm1, chip.nm1) &&
                           fits(l.nm2_pr1, chip.nm2_pr1) && fits(l.nm2_pr2, chip.nm2_pr2) &&
                           fits(l.nm3, chip.nm3) && fits(l.nf_sa7025, chip.nf_sa7025) &&
                           fits(l.nf_epm, chip.nf_epm) && fits(l.fmod_epm, chip.fmod_epm) &&
                           fits(l.na, chip.na);
    if (!limits_ok) return "the count limits go beyond the chip's";
    return std::nullopt;
}

// The first difference decides, and two alike plans give false both ways round, as std::sort
// requires of its comparison.
bool ranks_before(const Plan& a, const Plan& b, const MainSetting& present) {
    if (a.fits() != b.fits()) return a.fits();
    const auto pd = [](const Plan& p) {
        return p.main ? p.main->pd : p.aux ? p.aux->pd : Ratio{};
    };
    // The higher phase-detector frequency goes first. It is taken from the main loop when the plan
    // has one, else from the auxiliary loop.
    if (const int c = compare(pd(a), pd(b)); c != 0) return c > 0;
    if (a.main && b.main) {
        const MainPlan& x = *a.main;
        const MainPlan& y = *b.main;
        if (x.modulus != y.modulus) return x.modulus < y.modulus;
        // How far NF / modulus is from a whole number, the farther the better.
        const int64_t dx = std::min<int64_t>(x.counts.nf, x.modulus - x.counts.nf);
        const int64_t dy = std::min<int64_t>(y.counts.nf, y.modulus - y.counts.nf);
        // NF 3 of modulus 8 lies 3 steps from a whole number and NF 7 only 1, so NF 3 ranks first.
        if (dx * y.modulus != dy * x.modulus) return dx * y.modulus > dy * x.modulus;
        const MainSetting& s = x.setting;
        const MainSetting& t = y.setting;
        if ((s.mode == present.mode) != (t.mode == present.mode)) return s.mode == present.mode;
        if ((s.pr == present.pr) != (t.pr == present.pr)) return s.pr == present.pr;
        // Differing modes get this far only when neither is the present one; EPM then goes first.
        // In the same way the next line puts 64/65 before 64/65/72.
        if (s.mode != t.mode) return s.mode > t.mode;
        if (s.pr != t.pr) return s.pr < t.pr;
    }
    return a.nr < b.nr;
}

PlanResult plan_channels(const PlanRequest& r) {
    PlanResult result;
    result.problem = request_problem(r);
    if (result.problem) return result;
    // The NRs at which each loop alone is reached with counts that fit.
    std::vector<int16_t> main_nrs, aux_nrs;
    std::vector<MainPlan> mains;
    // Plans of one NR, and those whose counts do not all fit, which follow
    // all others.
    std::vector<Plan> at_nr, misfits;
    // At most one plan for each NR and main-loop setting: room made at once
    // costs no copies, and pages never written cost nothing.
    std::size_t settings = 0;
    for_each_setting(r, 1, [&](const MainSetting&, int) { ++settings; });
    // For example, NR 1 to 4095 with 16 settings reserves room for 65520 plans.
    result.plans.reserve(static_cast<std::size_t>(r.nr_hi - r.nr_lo + 1) *
                         (r.main ? settings : 1));
    for (int number = r.nr_lo; number <= r.nr_hi; ++number) {
        const auto nr = static_cast<int16_t>(number);
        at_nr.clear();
        std::optional<AuxPlan> aux;
        if (r.aux) {
            aux = exact_aux(r, nr);
            // Only NRs with a fitting count are listed. The lists give the counts of NRs reported
            // for each loop alone and steer the nearest search below.
            if (aux && aux->fits) aux_nrs.push_back(nr);
        }
        if (!r.main) {
            if (aux) at_nr.push_back(Plan{nr, std::nullopt, aux});
        } else {
            mains.clear();
            exact_main(r, nr, mains);
            if (std::any_of(mains.begin(), mains.end(), [](const MainPlan& m) { return m.fits; }))
                main_nrs.push_back(nr);
            // When both loops are wanted, a plan needs both at the same NR. An auxiliary count
            // that does not fit is still paired, and the plan then lands among the misfits.
            if (!r.aux || aux) {
                for (const MainPlan& m : mains)
                    at_nr.push_back(Plan{nr, m, aux});
            }
        }
        // SM and SA are fixed, so the phase-detector frequency falls as NR
        // rises: a plan ranks among those of its own NR, after all of the
        // NRs below that fit as well as it does.
        std::sort(at_nr.begin(), at_nr.end(),
                  [&](const Plan& a, const Plan& b) { return ranks_before(a, b, r.present); });
        for (Plan& p : at_nr)
            (p.fits() ? result.plans : misfits).push_back(std::move(p));
    }
    // The misfits go in last, so that reached() can judge the whole result by its first plan.
    result.plans.insert(result.plans.end(), std::make_move_iterator(misfits.begin()),
                        std::make_move_iterator(misfits.end()));
    result.main_alone = main_nrs.size();
    result.aux_alone = aux_nrs.size();
    if (!result.reached()) {
        // A loop reached on its own while the other is reached nowhere has
        // no nearest to give: it is the other that misses.
        const std::vector<int16_t> any;
        const bool both = r.main && r.aux;
        // If the main loop is reached at some NRs and the auxiliary at none, this is skipped and
        // only the auxiliary loop gets a nearest, sought with the main loop's NRs. If both are
        // reached, but never at a common NR, each gets one.
        if (r.main && !(both && !main_nrs.empty() && aux_nrs.empty()))
            result.main_nearest = planning::main_nearest(r, r.aux ? aux_nrs : any);
        if (r.aux && !(both && !aux_nrs.empty() && main_nrs.empty()))
            result.aux_nearest = planning::aux_nearest(r, r.main ? main_nrs : any);
    }
    return result;
}

}  // namespace zrn
