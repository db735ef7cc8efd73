// The nearest frequencies a loop reaches when none of its settings reaches the
// wanted one exactly.
#include <algorithm>
#include <optional>
#include <vector>

#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/planner.h"
#include "core/planner_parts.h"

namespace zrn {
namespace planning {
namespace {

// One main-loop setting with what its divisor is made of.
struct Family {
    MainSetting setting;
    int modulus = 0;
    int select = 0;  // SM's divider
    MilliHz reference = 0;
    MilliHz wanted = 0;
    const CountLimits* limits = nullptr;

    // NR x SM's divider x modulus: a step count over it times the reference
    // is the frequency.
    Wide divisor() const { return Wide{setting.nr} * select * modulus; }
    bool fit(int64_t whole, int32_t nf) const {
        const auto counts = solution_counts(setting.mode, setting.pr, whole,
                                            static_cast<int16_t>(nf));
        return counts && counts_fit(setting, *counts, *limits);
    }
    std::optional<Plan> plan(Wide steps) const {
        const auto main =
            main_plan(setting, modulus, select, steps, reference, wanted, *limits);
        if (!main) return std::nullopt;
        return Plan{setting.nr, main, std::nullopt};
    }
};

// A step count of a family whose counts fit.
struct Reach {
    const Family* family = nullptr;
    Wide steps = 0;
};

// The highest step count at or below whole x modulus + nf whose counts fit.
// Each whole part splits, or not, whatever its numerator.
std::optional<Reach> walk_down(const Family& f, Wide whole, int32_t nf) {
    const int32_t top_nf = std::min(f.modulus - 1, nf_limit(f.setting.mode, *f.limits));
    const int64_t top = largest_whole(f.setting, *f.limits);
    if (whole > top) {
        whole = top;
        nf = top_nf;
    }
    for (auto i = static_cast<int64_t>(whole); i >= 0 && top_nf >= 0; --i) {
        const int32_t n = std::min(nf, top_nf);
        if (f.fit(i, n)) return Reach{&f, Wide{i} * f.modulus + n};
        nf = top_nf;
    }
    return std::nullopt;
}

// The lowest step count at or above whole x modulus + nf whose counts fit.
std::optional<Reach> walk_up(const Family& f, Wide whole, int32_t nf) {
    const int32_t top_nf = std::min(f.modulus - 1, nf_limit(f.setting.mode, *f.limits));
    const int64_t top = largest_whole(f.setting, *f.limits);
    if (nf > top_nf) {
        ++whole;
        nf = 0;
    }
    if (whole < 0) whole = 0;
    for (auto i = static_cast<int64_t>(std::min<Wide>(whole, Wide{top} + 1)); i <= top; ++i) {
        if (f.fit(i, nf)) return Reach{&f, Wide{i} * f.modulus + nf};
        nf = 0;
    }
    return std::nullopt;
}

struct Reaches {
    std::optional<Reach> below, above, at;
};

Reaches family_reaches(const Family& f) {
    Reaches out;
    if (!setting_fits(f.setting, *f.limits)) return out;
    const Wide scaled = Wide{f.wanted} * f.divisor();
    const Wide steps = scaled / f.reference;  // at or below the wanted frequency
    const bool exact = scaled % f.reference == 0;
    if (exact && steps / f.modulus <= largest_whole(f.setting, *f.limits) &&
        f.fit(static_cast<int64_t>(steps / f.modulus), static_cast<int32_t>(steps % f.modulus)))
        out.at = Reach{&f, steps};
    const Wide below = exact ? steps - 1 : steps;
    if (below >= 0) out.below = walk_down(f, below / f.modulus, static_cast<int32_t>(below % f.modulus));
    const Wide above = steps + 1;
    out.above = walk_up(f, above / f.modulus, static_cast<int32_t>(above % f.modulus));
    return out;
}

Neighbours plans_of(const Reaches& r) {
    Neighbours out;
    if (r.below) out.below = r.below->family->plan(r.below->steps);
    if (r.above) out.above = r.above->family->plan(r.above->steps);
    if (r.at) out.at = r.at->family->plan(r.at->steps);
    return out;
}

// Keeps the nearer of two reaches, and of two as near the better ranked.
// Frequencies compare as steps x reference / divisor, the reference alike.
void keep_nearer(std::optional<Reach>& kept, const std::optional<Reach>& candidate, bool below,
                 const MainSetting& present) {
    if (!candidate) return;
    if (kept) {
        const Wide mine = candidate->steps * kept->family->divisor();
        const Wide theirs = kept->steps * candidate->family->divisor();
        const bool nearer = below ? mine > theirs : mine < theirs;
        if (!nearer) {
            if (mine != theirs) return;
            const auto a = candidate->family->plan(candidate->steps);
            const auto b = kept->family->plan(kept->steps);
            if (!a || (b && !ranks_before(*a, *b, present))) return;
        }
    }
    kept = candidate;
}

Neighbours aux_neighbours(int16_t nr, int select, int prescaler, MilliHz reference, MilliHz wanted,
                          const CountLimits& limits) {
    Neighbours out;
    if (nr < 1 || nr > limits.nr) return out;
    const Wide scaled = Wide{wanted} * nr * select;
    const Wide per_count = Wide{reference} * prescaler;
    const Wide count = scaled / per_count;  // at or below the wanted frequency
    const Wide below = std::min<Wide>(scaled % per_count == 0 ? count - 1 : count, limits.na);
    const auto plan = [&](Wide na) -> std::optional<Plan> {
        auto aux = aux_plan(nr, select, prescaler, na, reference, wanted, limits);
        if (!aux || !aux->fits) return std::nullopt;
        return Plan{nr, std::nullopt, aux};
    };
    // A count of 0 gives no frequency.
    if (scaled % per_count == 0 && count >= 1 && count <= limits.na) out.at = plan(count);
    if (below >= 1) out.below = plan(below);
    if (count + 1 <= limits.na) out.above = plan(count + 1);
    return out;
}

// Keeps the nearer of two auxiliary plans, and of two as near the better
// ranked.
void keep_nearer(std::optional<Plan>& kept, std::optional<Plan>&& candidate, bool below,
                 const MainSetting& present) {
    if (!candidate) return;
    if (kept) {
        const int c = compare(candidate->aux->achieved, kept->aux->achieved);
        const bool nearer = below ? c > 0 : c < 0;
        if (!nearer && (c != 0 || !ranks_before(*candidate, *kept, present))) return;
    }
    kept = std::move(candidate);
}

}  // namespace

Nearest main_nearest(const PlanRequest& r, const std::vector<int16_t>& keep) {
    Nearest out;
    out.present = nearest_main(r.reference, r.sm, r.present, *r.main, r.limits);
    out.other_loop_kept = !keep.empty();
    const int select = *reference_divider(r.sm);
    // Every family is kept, so that the reaches can point at theirs.
    std::vector<Family> families;
    for_each_nr(r, keep, [&](int16_t nr) {
        const int64_t divisor = int64_t{nr} * select;
        if (!pd_allowed(r, divisor)) return;
        for_each_setting(r, nr, [&](const MainSetting& s, int m) {
            if (raster_allowed(r, divisor, m))
                families.push_back(Family{s, m, select, r.reference, *r.main, &r.limits});
        });
    });
    Reaches best;
    for (const Family& f : families) {
        const Reaches reaches = family_reaches(f);
        keep_nearer(best.below, reaches.below, true, r.present);
        keep_nearer(best.above, reaches.above, false, r.present);
    }
    out.best = plans_of(best);
    return out;
}

Nearest aux_nearest(const PlanRequest& r, const std::vector<int16_t>& keep) {
    Nearest out;
    const int select = *reference_divider(r.sa);
    const int prescaler = *aux_prescaler(r.pa);
    out.present =
        aux_neighbours(r.present.nr, select, prescaler, r.reference, *r.aux, r.limits);
    out.other_loop_kept = !keep.empty();
    for_each_nr(r, keep, [&](int16_t nr) {
        if (!pd_allowed(r, int64_t{nr} * select)) return;
        Neighbours n = aux_neighbours(nr, select, prescaler, r.reference, *r.aux, r.limits);
        keep_nearer(out.best.below, std::move(n.below), true, r.present);
        keep_nearer(out.best.above, std::move(n.above), false, r.present);
    });
    return out;
}

}  // namespace planning

Neighbours nearest_main(MilliHz reference, int16_t sm, const MainSetting& setting, MilliHz wanted,
                        const CountLimits& limits) {
    const auto select = reference_divider(sm);
    const auto modulus = fractional_modulus(setting.mode, setting.fmod);
    if (!select || !modulus || reference <= 0 || wanted <= 0) return {};
    if (reference > highest_planned_frequency || wanted > highest_planned_frequency) return {};
    const planning::Family f{setting, *modulus, *select, reference, wanted, &limits};
    return planning::plans_of(planning::family_reaches(f));
}

}  // namespace zrn
