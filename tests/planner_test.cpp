// The channel planner against a search of its own over every NR and modulus,
// its plans fed back through the calculations and the programming words, and
// the nearest frequencies when nothing is reached exactly.
#include "core/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/state.h"
#include "core/word_fields.h"
#include "core/words.h"

namespace zrn {
namespace {

// Nine decimal places make the integer a count of millihertz, so "900.025" becomes 900025000000.
// Text the parser refuses throws, which ends the test at once.
MilliHz mhz(const std::string& text) {
    const auto v = parse_scaled(text, 9, highest_planned_frequency);
    if (!v) throw std::invalid_argument(text);
    return *v;
}

double real(const std::string& text) {
    return std::stod(text);
}

struct Wanted {
    const char* name;
    const char* ref;  // MHz
    int16_t sm, sa, pa;
    const char* main;  // MHz, "" for none
    const char* aux;
    bool sa7025, epm;
    int16_t nr_hi;
};

void PrintTo(const Wanted& w, std::ostream* os) {
    *os << w.name;
}

// A loop with an empty frequency stays unset in the request. The lower NR bound keeps its default
// while brute_force counts from NR 1, so that default has to cover the same range for the two
// lists to agree.
PlanRequest request_for(const Wanted& c) {
    PlanRequest r;
    r.reference = mhz(c.ref);
    r.sm = c.sm, r.sa = c.sa, r.pa = c.pa;
    if (*c.main) r.main = mhz(c.main);
    if (*c.aux) r.aux = mhz(c.aux);
    r.sa7025 = c.sa7025, r.epm = c.epm;
    r.nr_hi = c.nr_hi;
    r.present = MainSetting{1, 10, 8, 0};
    return r;
}

// A setting and what the calculations store for it.
struct Found {
    int16_t nr, mode, fmod, pr;
    MainCounts counts;
    int16_t na;
    bool fits;
    // Sorting and equality both go through this tuple, so two settings are equal only when the
    // counts and the verdict on fitting agree as well as the setting itself.
    auto key() const {
        return std::tuple(nr, mode, fmod, pr, counts.n, counts.nm1, counts.nm2, counts.nm3,
                          counts.nf, na, fits);
    }
    bool operator<(const Found& o) const { return key() < o.key(); }
    bool operator==(const Found& o) const { return key() == o.key(); }
};

void PrintTo(const Found& f, std::ostream* os) {
    *os << "NR " << f.nr << " mode " << f.mode << " FMOD " << f.fmod << " PR " << f.pr << " N "
        << f.counts.n << " NM " << f.counts.nm1 << "/" << f.counts.nm2 << "/" << f.counts.nm3
        << " NF " << f.counts.nf << " NA " << f.na << (f.fits ? " fits" : " does not fit");
}

struct Candidate {
    int16_t mode, fmod, pr;
};

// With both flags set this gives 20 candidates for an NR: FMOD 1-16 in mode 1, and two FMOD values
// with two prescalers in mode 0. PR is 0 in mode 1, as in the planner's own settings, or the keys
// would differ.
std::vector<Candidate> candidates(bool sa7025, bool epm) {
    std::vector<Candidate> out;
    for (int16_t fmod = 1; epm && fmod <= 16; ++fmod)
        out.push_back({1, fmod, 0});
    for (int16_t fmod = 0; sa7025 && fmod <= 1; ++fmod) {
        out.push_back({0, fmod, 1});
        out.push_back({0, fmod, 2});
    }
    return out;
}

// Every NR and modulus tried: a setting counts when the frequency is a whole
// number of steps of PD / modulus (NR x 2^SM x modulus x wanted a multiple of
// the reference) and F1's calculation, given the frequencies as the panes
// have them, solves it; the counts are what it stores, checked against the
// fields as the panes show them.
std::vector<Found> brute_force(const Wanted& c) {
    const MilliHz ref = mhz(c.ref);
    std::vector<Found> out;
    for (int16_t nr = 1; nr <= c.nr_hi; ++nr) {
        int16_t na = 0;
        bool na_fits = true;
        if (*c.aux) {
            const AuxCounterReport report =
                aux_counter(real(c.aux), *aux_pd_frequency(real(c.ref), nr, c.sa), c.pa);
            const int64_t prescaler = c.pa == 0 ? 4 : 1;
            // NA is a whole number and may only approximate the ratio, so it is checked by
            // cross-multiplying integers. For 80.5 MHz from 10 MHz with sa 1 and pa 0, NR 40 gives
            // NA 161: 161 x 4 x 10 = 80.5 x 40 x 2.
            if (!report.na || int64_t{*report.na} * prescaler * ref != mhz(c.aux) * nr * (1 << c.sa))
                continue;
            na = *report.na;
            // An NA too large for its field still counts as found. From 1 MHz with sa 3 and pa 1,
            // 80 MHz needs NA = 640 x NR, which fits up to NR 6 (3840) and not from NR 7 (4480).
            na_fits = na <= 4095;
        }
        // Without a main loop there is one entry for an NR, with the zeros that found_by_planner
        // leaves for a plan that has no main part.
        if (!*c.main) {
            out.push_back({nr, 0, 0, 0, {}, na, na_fits});
            continue;
        }
        const double pd = phase_detector_frequency(real(c.ref), nr, c.sm, 0.0);
        for (const Candidate& k : candidates(c.sa7025, c.epm)) {
            const int64_t modulus = k.mode == 1 ? k.fmod : k.fmod == 1 ? 8 : 5;
            // This exact test has to stand beside the calculation's, which works in doubles and
            // accepts a near miss such as 900.0000001 MHz. At NR 50 and modulus 8, 900.025 MHz
            // from 10 MHz passes: 900.025 x 400 / 10 = 36001 steps, or N 4500 and NF 1.
            if (mhz(c.main) * nr * (1 << c.sm) * modulus % ref != 0) continue;
            const DividerSolution s = solve_divider({k.mode, real(c.main), pd, k.fmod, k.pr});
            if (!s.pll1nf) continue;
            MainCounts counts{s.pll1n.value_or(0), s.pll1nm1.value_or(0), s.pll1nm2.value_or(0),
                              s.pll1nm3.value_or(0), *s.pll1nf};
            const bool fits =
                k.mode == 1 ? counts.n <= 262143 && counts.nf <= 15
                            : counts.nm1 <= 4095 && counts.nm2 <= (k.pr == 1 ? 255 : 15) &&
                                  counts.nm3 <= 15 && counts.nf <= 7;
            // A mode 1 plan carries N and NF alone, so the split counts are cleared before
            // comparing; the test of fitting above does not look at them in this mode.
            if (k.mode == 1) counts.nm1 = counts.nm2 = counts.nm3 = 0;
            out.push_back({nr, k.mode, k.fmod, k.pr, counts, na, fits && na_fits});
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Brings the plans into the form of brute_force: parts a plan lacks stay zero, p.fits() stands for
// both loops together, and the list is sorted. The planner's own order is lost here and is checked
// separately.
std::vector<Found> found_by_planner(const PlanResult& result) {
    std::vector<Found> out;
    for (const Plan& p : result.plans) {
        Found f{p.nr, 0, 0, 0, {}, 0, p.fits()};
        if (p.main) {
            const MainSetting& s = p.main->setting;
            f.mode = s.mode, f.fmod = s.fmod, f.pr = s.pr, f.counts = p.main->counts;
        }
        if (p.aux) f.na = p.aux->na;
        out.push_back(f);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// clang-format off
const Wanted setups[] = {
    // name                 ref    sm sa pa main           aux       sa7025 epm  nr
    {"EpmFractional",       "10",  0, 0, 1, "900.025",     "",       false, true, 80},
    {"BothModesWhole",      "10",  0, 0, 1, "900",         "",       true,  true, 40},
    {"BothModesEighths",    "10",  0, 0, 1, "1000.125",    "",       true,  true, 60},
    {"OddModuli",           "12.8",1, 0, 1, "433.92",      "",       true,  true, 60},
    {"SmallDivisors",       "10",  0, 0, 1, "137.5",       "",       true,  true, 60},
    {"WrappedNm1",          "10",  0, 0, 1, "130",         "",       true,  false, 60},
    {"TopOfTheNField",      "1",   3, 0, 1, "512",         "",       true,  true, 70},
    {"NearMissByRounding",  "10",  0, 0, 1, "900.0000001", "",       true,  true, 60},
    {"AuxAlone",            "10",  0, 1, 0, "",            "80.5",   false, true, 60},
    {"AuxBeyondItsField",   "1",   0, 3, 1, "",            "80",     false, true, 12},
    {"BothLoops",           "10",  0, 0, 1, "900.125",     "80.5",   true,  true, 80},
};
// clang-format on

class PlannerSetup : public ::testing::TestWithParam<Wanted> {};

TEST_P(PlannerSetup, FindsWhatTheBruteForceFinds) {
    const Wanted& c = GetParam();
    const PlanResult result = plan_channels(request_for(c));
    ASSERT_FALSE(result.problem) << *result.problem;
    // Both lists are sorted vectors, so a missing plan, an extra one or a duplicate each makes
    // them differ.
    EXPECT_EQ(found_by_planner(result), brute_force(c));
    // Best first, by the order the planner states.
    const MainSetting present = request_for(c).present;
    // The ranking depends on the settings in force, so it needs the same present setting that went
    // into the request.
    EXPECT_TRUE(std::is_sorted(result.plans.begin(), result.plans.end(),
                               [&](const Plan& a, const Plan& b) {
                                   return ranks_before(a, b, present);
                               }));
}

// The words of a state, as the chip receives them, and what they program.
WordFields programmed(State s) {
    // The state is a copy, so assembling the words leaves the caller's state as it was.
    assemble_words(s);
    WordSet set;
    const WordKind kinds[] = {WordKind::a0, WordKind::b, WordKind::c, WordKind::d, WordKind::e};
    // The kinds are listed in the order of the rows of s.map, and the first 24 entries of a row
    // make up one word. A change in either order would decode one word's bits as another's.
    for (std::size_t w = 0; w < 5; ++w)
        set.put(kinds[w], word_bits(std::span<const int>(s.map[w].data(), 24)));
    return decode_words(set, s.devmode, s.devreffreq);
}

// Every plan, fed to F1's and F2's calculations, gives its own counts; put in
// the words and read back, it gives them again, and the frequency it claims,
// exactly when its counts fit.
TEST_P(PlannerSetup, PlansComeBackThroughTheCalculationsAndTheWords) {
    const Wanted& c = GetParam();
    const PlanResult result = plan_channels(request_for(c));
    for (const Plan& p : result.plans) {
        State s;
        s.devreffreq = real(c.ref);
        s.devnr = p.nr, s.pll1sm = c.sm, s.pll2sa = c.sa, s.pll2pa = c.pa;
        if (p.main) {
            const MainPlan& m = *p.main;
            SCOPED_TRACE(::testing::Message() << "NR " << p.nr << " FMOD " << m.setting.fmod);
            s.devmode = m.setting.mode, s.pll1fmod = m.setting.fmod, s.pll1pr = m.setting.pr;
            const double pd = phase_detector_frequency(s.devreffreq, p.nr, c.sm, 0.0);
            const DividerSolution solved =
                solve_divider({s.devmode, real(c.main), pd, s.pll1fmod, s.pll1pr});
            solved.store(s);
            const MainCounts stored = s.devmode == 1
                                          ? MainCounts{s.pll1n, 0, 0, 0, s.pll1nf}
                                          : MainCounts{0, s.pll1nm1, s.pll1nm2, s.pll1nm3, s.pll1nf};
            // Stops here on a difference, because the words assembled below come from the counts
            // stored in the state and would no longer be those of the plan.
            ASSERT_EQ(stored, m.counts);
            const WordFields w = programmed(s);
            const MainCounts read = s.devmode == 1 ? MainCounts{w.n, 0, 0, 0, static_cast<int16_t>(w.nf)}
                                                   : MainCounts{0, w.nm1, static_cast<int16_t>(w.nm2),
                                                                static_cast<int16_t>(w.nm3),
                                                                static_cast<int16_t>(w.nf)};
            // Tested in both directions: counts that fit must survive the words, and counts marked
            // as not fitting must come back changed. N 262144, for example, is one above the
            // field's top of 262143.
            EXPECT_EQ(read == m.counts, m.fits);
            if (m.fits) {
                ASSERT_TRUE(w.main_mhz);
                // The exact ratio is in millihertz, and dividing by 1e9 gives the MHz of the
                // decoded words. That comparison is in doubles and needs a tolerance; the one with
                // the wanted frequency below is between exact ratios and has none.
                const double achieved = static_cast<double>(m.achieved.num) /
                                        static_cast<double>(m.achieved.den) / 1e9;
                EXPECT_NEAR(*w.main_mhz, achieved, 1e-9);
                EXPECT_EQ(m.achieved, (Ratio{mhz(c.main), 1}));
            }
        }
        if (p.aux) {
            const double pd = *aux_pd_frequency(s.devreffreq, p.nr, c.sa);
            EXPECT_EQ(aux_counter(real(c.aux), pd, c.pa).na, p.aux->na);
            s.pll2na = p.aux->na;
            // A plan without a main loop brings no mode, but the words are both assembled and
            // decoded by mode, so one is set here.
            if (!p.main) s.devmode = 1;
            const WordFields w = programmed(s);
            EXPECT_EQ(w.na == p.aux->na, p.aux->fits);
            if (p.aux->fits) {
                EXPECT_NEAR(*w.aux_mhz, real(c.aux), 1e-9);
            }
        }
    }
}

// The names become parts of test names, so they have to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Planner, PlannerSetup, ::testing::ValuesIn(setups),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zrn
