#include "app/server/instrument.h"
#include "app/server/instrument_parts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/synth/calculations.h"
#include "app/synth/program.h"
#include "core/planner.h"
#include "core/settings_file.h"
#include "core/word_layout.h"
#include "core/words.h"
#include "platform/files/settings_store.h"

namespace zrn::server {

// ---------------------------------------------------------------------------
// Settings files.

namespace {

// The settings file a MMEMory command names: in the server's directory, and
// a regular file (or, for a store, no file yet); otherwise the error said.
std::optional<std::filesystem::path> state_file(Instrument::Call& c,
                                                const std::filesystem::path& dir,
                                                bool must_exist) {
    if (!c.takes(1)) return std::nullopt;
    const auto name = text_of(c, c.params()[0]);
    if (!name) return std::nullopt;
    if (!confined_name(*name)) {
        c.error(scpi_error::file_name_error, "a name in the server's directory, without / or ..");
        return std::nullopt;
    }
    std::filesystem::path path = dir / *name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (!must_exist) return path;
        c.error(scpi_error::file_name_not_found);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        c.error(scpi_error::file_name_error, "not a regular file");
        return std::nullopt;
    }
    return path;
}

// A file another program holds locked is refused at once (-250, "another
// program kept it locked"): a wait would stop the loop for every client.
constexpr std::chrono::milliseconds no_lock_wait{0};

}  // namespace

void Instrument::load_state(Call& c) {
    const auto path = state_file(c, dir_, true);
    if (!path) return;
    const auto read = DiskSettingsStore(no_lock_wait).read(path->string());
    if (!read) {
        c.error(scpi_error::mass_storage_error, read.error().reason());
        return;
    }
    State s;
    s.devmode = 1;
    if (load_settings(*read, s) < settings_lines) {
        c.error(scpi_error::mass_storage_error, "not all of the settings lines");
        return;
    }
    stop_playing();
    // As F8: the settings change, nothing is sent.
    s.dlngflag = state_.dlngflag;
    state_ = s;
    synth::derive_frequencies(state_);
}

void Instrument::store_state(Call& c) {
    const auto path = state_file(c, dir_, false);
    if (!path) return;
    const SaveResult saved =
        DiskSettingsStore(no_lock_wait).save(path->string(), settings_text(state_));
    if (!saved) c.error(scpi_error::mass_storage_error, saved.error().problem.reason());
}

// ---------------------------------------------------------------------------
// The planner.

void Instrument::plan_q(Call& c) {
    if (!c.takes(1)) return;
    const auto mhz = frequency_mhz(c, c.params()[0]);
    if (!mhz) return;
    const double mhz_value = *mhz * static_cast<double>(millihertz_per_mhz);
    if (!(mhz_value > 0.0 && mhz_value <= static_cast<double>(highest_planned_frequency))) {
        c.error(scpi_error::data_out_of_range, "above 0 Hz and up to 2 GHz");
        return;
    }
    const State& s = state_;
    if (s.devmode != 0 && s.devmode != 1) {
        c.error(scpi_error::settings_conflict, "the device mode is neither SA7025 nor EPM");
        return;
    }
    if (!(s.devreffreq > 0.0 && s.devreffreq <= 2000.0)) {
        c.error(scpi_error::settings_conflict, "the reference is not above 0 and at most 2000 MHz");
        return;
    }
    PlanRequest r;
    r.main = std::llround(mhz_value);
    r.reference = std::llround(s.devreffreq * static_cast<double>(millihertz_per_mhz));
    r.sm = s.pll1sm, r.sa = s.pll2sa, r.pa = s.pll2pa;
    r.sa7025 = s.devmode == 0;
    r.epm = s.devmode == 1;
    r.present = MainSetting{s.devmode, s.devnr, s.pll1fmod, s.pll1pr};
    if (const auto problem = request_problem(r)) {
        c.error(scpi_error::settings_conflict, *problem);
        return;
    }
    const PlanResult result = plan_channels(r);
    if (!result.reached() || !result.plans.front().main) {
        c.error(scpi_error::no_divider_solution,
                "no setting reaches " + format_text("%.6f", *mhz) + " MHz");
        return;
    }
    const Plan& best = result.plans.front();
    const MainPlan& m = *best.main;
    std::string out = "NR " + std::to_string(best.nr) + ",MODE " +
                      std::string(mode_name(m.setting.mode)) + ",MOD " + std::to_string(m.modulus);
    if (m.setting.mode == 0) {
        out += ",PR " + std::to_string(m.setting.pr) + ",NM1 " + std::to_string(m.counts.nm1) +
               ",NM2 " + std::to_string(m.counts.nm2) + ",NM3 " + std::to_string(m.counts.nm3);
    } else {
        out += ",N " + std::to_string(m.counts.n);
    }
    out += ",NF " + std::to_string(m.counts.nf) + ",PD_KHZ " +
           decimal_text(m.pd, 6, 6, false, true) + ",MHZ " +
           decimal_text(m.achieved, 9, 9, false, true);
    c.answer(out);
}

// ---------------------------------------------------------------------------
// Hop lists.

void Instrument::list_frequency(Call& c) {
    if (!main_loop_only(c)) return;
    if (c.params().empty()) {
        c.error(scpi_error::missing_parameter);
        return;
    }
    if (c.params().size() > most_list_points) {
        c.error(scpi_error::too_much_data,
                "at most " + std::to_string(most_list_points) + " channels");
        return;
    }
    std::vector<Hop> hops;
    for (std::size_t i = 0; i < c.params().size(); ++i) {
        const auto mhz = frequency_mhz(c, c.params()[i]);
        if (!mhz) return;
        if (!(*mhz > 0.0 && *mhz <= 2000.0)) {
            c.error(scpi_error::data_out_of_range,
                    "channel " + std::to_string(i + 1) + " is not above 0 Hz and up to 2 GHz");
            return;
        }
        // Each channel solved now, so that the list never stops half way.
        const auto hop = solved_hop(state_, *mhz);
        if (!hop) {
            c.error(scpi_error::no_divider_solution, "channel " + std::to_string(i + 1) + ", " +
                                                         format_text("%.6f", *mhz) +
                                                         " MHz; the list is refused");
            return;
        }
        hops.push_back(*hop);
    }
    stop_source(1);
    list_.hops = std::move(hops);
}

void Instrument::list_frequency_q(Call& c) {
    if (!main_loop_only(c) || !c.takes(0)) return;
    std::string out;
    for (const Hop& h : list_.hops) {
        if (!out.empty()) out += ',';
        out += format_text("%.3f", h.mhz * 1e6);
    }
    c.answer(out);
}

void Instrument::list_points_q(Call& c) {
    if (main_loop_only(c) && c.takes(0)) c.answer(std::to_string(list_.hops.size()));
}

// One dwell for every channel, or one each (as sweep --list gives them): the
// whole list read before any is taken.
void Instrument::list_dwell(Call& c) {
    if (!main_loop_only(c)) return;
    if (c.params().empty()) {
        c.error(scpi_error::missing_parameter);
        return;
    }
    if (c.params().size() > most_list_points) {
        c.error(scpi_error::too_much_data,
                "at most " + std::to_string(most_list_points) + " dwells");
        return;
    }
    std::vector<double> dwells;
    for (const Parameter& p : c.params()) {
        const auto s = dwell_seconds(c, p);
        if (!s) return;
        dwells.push_back(*s);
    }
    list_.dwell_s = std::move(dwells);
}

void Instrument::list_dwell_q(Call& c) {
    if (!main_loop_only(c) || !c.takes(0)) return;
    std::string out;
    for (const double s : list_.dwell_s) {
        if (!out.empty()) out += ',';
        out += format_text("%.6f", s);
    }
    c.answer(out);
}

void Instrument::list_dwell_points_q(Call& c) {
    if (main_loop_only(c) && c.takes(0)) c.answer(std::to_string(list_.dwell_s.size()));
}

void Instrument::list_count(Call& c) {
    if (!main_loop_only(c)) return;
    if (const auto n = pass_count(c)) list_.count = *n;
}

void Instrument::list_count_q(Call& c) {
    if (main_loop_only(c) && c.takes(0)) c.answer(count_text(list_.count));
}

}  // namespace zrn::server
