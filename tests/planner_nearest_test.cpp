// The planner's nearest frequencies, when no setting reaches the wanted one
// exactly, against every frequency a search of its own finds reachable.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/divider.h"
#include "core/planner.h"

namespace zrn {
namespace {

MilliHz mhz(const std::string& text) {
    return parse_scaled(text, 9, highest_planned_frequency).value();
}

struct Family {
    int16_t mode, fmod, pr;
};

// The nearest frequencies below and above the wanted one that the NRs reach
// with counts that fit, for whole parts within `window` of the wanted one's.
// A whole part is taken when F1's calculation solves it and stores counts
// within the fields as the panes show them.
struct Brute {
    std::optional<Ratio> below, above;
};

Brute brute_nearest(const std::string& ref_text, int16_t sm, const std::string& wanted_text,
                    const std::vector<int16_t>& nrs, const std::vector<Family>& families,
                    int64_t window) {
    const MilliHz ref = mhz(ref_text), wanted = mhz(wanted_text);
    Brute out;
    for (const int16_t nr : nrs) {
        const double pd = phase_detector_frequency(std::stod(ref_text), nr, sm, 0.0);
        for (const Family& f : families) {
            const int64_t m = f.mode == 1 ? f.fmod : f.fmod == 1 ? 8 : 5;
            const int64_t divisor = int64_t{nr} * (1 << sm) * m;
            const int64_t whole = wanted * divisor / ref / m;
            for (int64_t i = std::max<int64_t>(0, whole - window); i <= whole + window; ++i) {
                const DividerSolution s =
                    solve_divider({f.mode, static_cast<double>(i) * pd / 1000.0, pd, f.fmod, f.pr});
                if (!s.pll1nf) continue;
                const bool fits = f.mode == 1 ? *s.pll1n <= 262143
                                              : *s.pll1nm1 <= 4095 &&
                                                    *s.pll1nm2 <= (f.pr == 1 ? 255 : 15);
                if (!fits) continue;
                for (int64_t nf = 0; nf < m && nf <= (f.mode == 1 ? 15 : 7); ++nf) {
                    const Ratio r = *ratio(Wide{i * m + nf} * ref, divisor);
                    const int c = compare(r, Ratio{wanted, 1});
                    if (c < 0 && (!out.below || compare(r, *out.below) > 0)) out.below = r;
                    if (c > 0 && (!out.above || compare(r, *out.above) < 0)) out.above = r;
                }
            }
        }
    }
    return out;
}

std::vector<int16_t> up_to(int16_t nr_hi) {
    std::vector<int16_t> out;
    for (int16_t nr = 1; nr <= nr_hi; ++nr)
        out.push_back(nr);
    return out;
}

std::vector<Family> every_family() {
    std::vector<Family> out;
    for (int16_t m = 1; m <= 16; ++m)
        out.push_back({1, m, 0});
    for (int16_t fmod = 0; fmod <= 1; ++fmod) {
        out.push_back({0, fmod, 1});
        out.push_back({0, fmod, 2});
    }
    return out;
}

std::optional<Ratio> achieved(const std::optional<Plan>& p) {
    if (!p) return std::nullopt;
    return p->main ? p->main->achieved : p->aux->achieved;
}

PlanRequest both_modes(const std::string& ref, int16_t sm, const std::string& wanted,
                       int16_t nr_hi) {
    PlanRequest r;
    r.reference = mhz(ref);
    r.sm = sm;
    r.main = mhz(wanted);
    r.sa7025 = true;
    r.nr_hi = nr_hi;
    r.present = MainSetting{1, 10, 8, 0};
    return r;
}

// Off the grid of every setting: the nearest below and above over all of
// them are the true neighbours, and no setting is claimed to reach it.  The
// low frequencies have whole parts too small to split (95 at NR 1), so the
// search steps over them.
TEST(PlannerNearest, GivesTheTrueNeighboursOffTheGrid) {
    struct Case {
        const char* wanted;
        int16_t nr_hi;
    };
    for (const Case& c : {Case{"900.0123", 8}, Case{"9.2", 8}, Case{"433.9201", 12},
                        Case{"955.5", 1}}) {
        SCOPED_TRACE(c.wanted);
        const PlanResult result = plan_channels(both_modes("10", 0, c.wanted, c.nr_hi));
        ASSERT_TRUE(result.plans.empty());
        ASSERT_TRUE(result.main_nearest);
        const Brute brute = brute_nearest("10", 0, c.wanted, up_to(c.nr_hi), every_family(), 300);
        EXPECT_EQ(achieved(result.main_nearest->best.below), brute.below);
        EXPECT_EQ(achieved(result.main_nearest->best.above), brute.above);
        EXPECT_FALSE(result.main_nearest->other_loop_kept);
    }
}

// A frequency the calculation takes within its tolerance is not exact: the
// planner gives the channel beside it and the tiny error.
TEST(PlannerNearest, AFrequencyMissedByRoundingIsNotReached) {
    const std::string wanted = "900.0000001";
    ASSERT_TRUE(solve_divider({1, std::stod(wanted), 1000.0, 8, 0}).pll1nf);
    const PlanResult result = plan_channels(both_modes("10", 0, wanted, 4095));
    EXPECT_TRUE(result.plans.empty());
    const Neighbours& present = result.main_nearest->present;
    ASSERT_TRUE(present.below && present.above);
    EXPECT_EQ(present.below->main->achieved, (Ratio{mhz("900"), 1}));
    EXPECT_EQ(present.below->main->error, (Ratio{-100, 1}));
    EXPECT_EQ(present.above->main->achieved, (Ratio{mhz("900.125"), 1}));
    EXPECT_EQ(present.below->main->counts, (MainCounts{900, 0, 0, 0, 0}));
    EXPECT_FALSE(present.at);

    // The settings in force reach 900.125 MHz, which the NRs allowed do not.
    PlanRequest r = both_modes("10", 0, "900.125", 2);
    r.sa7025 = false;
    const PlanResult kept_out = plan_channels(r);
    ASSERT_TRUE(kept_out.plans.empty());
    const Neighbours& in_force = kept_out.main_nearest->present;
    ASSERT_TRUE(in_force.at);
    EXPECT_EQ(in_force.at->main->counts, (MainCounts{900, 0, 0, 0, 1}));
    EXPECT_EQ(in_force.below->main->achieved, (Ratio{mhz("900"), 1}));
}

// The settings in force reach nothing above once N is at the top of its
// field, and below they give the top of the field and of NF.
TEST(PlannerNearest, PresentSettingsStopAtTheTopOfTheField) {
    const Neighbours n = nearest_main(mhz("1"), 3, MainSetting{1, 60, 16, 0}, mhz("600.0000001"),
                                      chip_count_limits());
    ASSERT_TRUE(n.below);
    EXPECT_FALSE(n.above);
    EXPECT_EQ(n.below->main->counts, (MainCounts{262143, 0, 0, 0, 15}));
    EXPECT_EQ(n.below->main->achieved, *ratio(Wide{262143 * 16 + 15} * mhz("1"), 60 * 8 * 16));
    // A setting the calculation has no modulus or prescaler for reaches nothing.
    for (const MainSetting& s : {MainSetting{0, 10, 2, 1}, MainSetting{0, 10, 1, 3},
                                 MainSetting{1, 10, 0, 0}, MainSetting{1, 0, 8, 0}}) {
        const Neighbours none = nearest_main(mhz("10"), 0, s, mhz("900.0123"), chip_count_limits());
        EXPECT_FALSE(none.below || none.above);
    }
}

// Exact plans whose counts do not fit are listed, last, and the nearest
// frequencies are still sought among settings that fit.
TEST(PlannerNearest, ExactPlansThatDoNotFitLeaveTheNearestToBeFound) {
    PlanRequest r = both_modes("1", 3, "512", 64);
    r.sa7025 = false;
    r.nr_lo = 64;  // N 262144, one above the field
    const PlanResult result = plan_channels(r);
    ASSERT_EQ(result.plans.size(), 16u);
    EXPECT_FALSE(result.reached());
    ASSERT_TRUE(result.main_nearest && result.main_nearest->best.below);
    EXPECT_EQ(result.main_nearest->best.below->main->counts.n, 262143);
    EXPECT_FALSE(result.main_nearest->best.above);
}

// With both loops asked for, a loop's best neighbours keep the other loop
// exact.  From 10 MHz, 900.0125 MHz is reached at NR 50 alone of 1-79, and
// 80.5 MHz at multiples of 20.
TEST(PlannerNearest, BothLoopsKeepTheOtherLoopExact) {
    PlanRequest r = both_modes("10", 0, "900.0125", 79);
    r.aux = mhz("80.5");
    const PlanResult result = plan_channels(r);
    EXPECT_TRUE(result.plans.empty());
    EXPECT_EQ(result.main_alone, 1u);
    EXPECT_EQ(result.aux_alone, 3u);
    ASSERT_TRUE(result.main_nearest && result.aux_nearest);
    EXPECT_TRUE(result.main_nearest->other_loop_kept);
    const Brute brute = brute_nearest("10", 0, "900.0125", {20, 40, 60}, every_family(), 300);
    EXPECT_EQ(achieved(result.main_nearest->best.below), brute.below);
    EXPECT_EQ(achieved(result.main_nearest->best.above), brute.above);
    EXPECT_TRUE(result.aux_nearest->other_loop_kept);
    for (const auto& p : {result.aux_nearest->best.below, result.aux_nearest->best.above}) {
        ASSERT_TRUE(p);
        EXPECT_EQ(p->nr, 50);
    }
    // NA 402 and 403 at NR 50 (PD 200 kHz): 80.4 and 80.6 MHz.
    EXPECT_EQ(result.aux_nearest->best.below->aux->achieved, (Ratio{mhz("80.4"), 1}));
    EXPECT_EQ(result.aux_nearest->best.above->aux->achieved, (Ratio{mhz("80.6"), 1}));

    // A loop reached on its own has no nearest when the other is reached at
    // no NR: 900.0123 MHz is reached nowhere.
    r.main = mhz("900.0123");
    const PlanResult missing_main = plan_channels(r);
    EXPECT_TRUE(missing_main.main_nearest);
    EXPECT_FALSE(missing_main.aux_nearest);
}

}  // namespace
}  // namespace zrn
