/*
 * Moves the instrument's settings to and from files, plans divider settings for one frequency, and
 * holds and plays a list of channels. Loading replaces state_ only once a file has been read in
 * full, and planning leaves state_ alone. For hops, list_frequency solves each channel into a
 * State, initiate resets the position and marks the list running, and each play_hop call then
 * sends one hop and sets when the next is due. Errors go to the calling client, except in
 * play_hop, which has no Call and reports to the client that started the list.
 */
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
    // Joining with an absolute name would drop dir altogether; confined_name has already refused
    // any slash.
    std::filesystem::path path = dir / *name;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is refused below as not regular, wherever
    // it points.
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
    // The file is parsed into a local State, so one that is too short leaves the settings in force
    // as they were.
    if (load_settings(*read, s) < settings_lines) {
        c.error(scpi_error::mass_storage_error, "not all of the settings lines");
        return;
    }
    // Only an accepted file stops a playing list; after a refused one the list plays on.
    if (list_.running) abort(c);
    // As F8: the settings change, nothing is sent.
    s.dlngflag = state_.dlngflag;
    state_ = s;
    synth::derive_frequencies(state_);
}

void Instrument::store_state(Call& c) {
    const auto path = state_file(c, dir_, false);
    if (!path) return;
    // state_ is written as it stands; while a list plays, that includes the main loop counts of
    // the latest hop.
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
    // Checked before llround, whose result is unspecified for a value that does not fit; the
    // negated form refuses NaN as well.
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
    // reached() is asked before front() is touched, and a best plan without a main part is refused
    // because it is dereferenced below.
    if (!result.reached() || !result.plans.front().main) {
        c.error(scpi_error::no_divider_solution,
                "no setting reaches " + format_text("%.6f", *mhz) + " MHz");
        return;
    }
    const Plan& best = result.plans.front();
    const MainPlan& m = *best.main;
    std::string out = "NR " + std::to_string(best.nr) + ",MODE " +
                      std::string(mode_name(m.setting.mode)) + ",MOD " + std::to_string(m.modulus);
    // Mode 0 is answered with a prescaler and the counts NM1 to NM3, any other mode with the
    // single divisor N; the fields around them are common to both.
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

void Instrument::frequency_mode(Call& c) {
    if (!c.takes(1)) return;
    const Parameter& p = c.params()[0];
    if (p.kind != Parameter::Kind::characters) {
        c.error(scpi_error::data_type_error);
        return;
    }
    // An unknown word gives an empty optional, which equals neither 0 nor 1 and so ends in the
    // error branch.
    const auto mode = choose(frequency_modes, p.text);
    if (mode == 0) {
        // CW stops a playing list, but LIST only permits one: playing starts with initiate.
        if (list_.running) abort(c);
        list_.list_mode = false;
    } else if (mode == 1) {
        list_.list_mode = true;
    } else {
        c.error(scpi_error::illegal_parameter_value, "CW or LIST");
    }
}

void Instrument::frequency_mode_q(Call& c) {
    if (c.takes(0)) c.answer(std::string(choice_answer(frequency_modes, list_.list_mode)));
}

void Instrument::list_frequency(Call& c) {
    if (c.params().empty()) {
        c.error(scpi_error::missing_parameter);
        return;
    }
    if (c.params().size() > most_list_points) {
        c.error(scpi_error::too_much_data,
                "at most " + std::to_string(most_list_points) + " channels");
        return;
    }
    // Channels gather in locals, so one refused channel leaves the previous list whole and, if it
    // was running, still playing.
    std::vector<double> channels;
    std::vector<State> solved;
    for (std::size_t i = 0; i < c.params().size(); ++i) {
        const auto mhz = frequency_mhz(c, c.params()[i]);
        if (!mhz) return;
        if (!(*mhz > 0.0 && *mhz <= 2000.0)) {
            c.error(scpi_error::data_out_of_range,
                    "channel " + std::to_string(i + 1) + " is not above 0 Hz and up to 2 GHz");
            return;
        }
        // Each channel solved now, so that the list never stops half way.
        State trial = state_;
        if (!synth::program_main_loop(trial, *mhz)) {
            c.error(scpi_error::no_divider_solution, "channel " + std::to_string(i + 1) + ", " +
                                                         format_text("%.6f", *mhz) +
                                                         " MHz; the list is refused");
            return;
        }
        channels.push_back(*mhz);
        solved.push_back(trial);
    }
    // The old list must stop before the swap, since play_hop indexes solved with next: at position
    // 4 of five channels, a new list of three would be read past its end. initiate sets next back
    // to 0.
    if (list_.running) abort(c);
    // Despite its name, hz holds MHz; list_frequency_q multiplies by 1e6, so 900.0125 is answered
    // as 900012500.000.
    list_.hz = std::move(channels);
    list_.solved = std::move(solved);
}

void Instrument::list_frequency_q(Call& c) {
    if (!c.takes(0)) return;
    std::string out;
    for (double mhz : list_.hz) {
        if (!out.empty()) out += ',';
        out += format_text("%.3f", mhz * 1e6);
    }
    c.answer(out.empty() ? "" : out);
}

void Instrument::list_points_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(list_.hz.size()));
}

void Instrument::list_dwell(Call& c) {
    if (!c.takes(1)) return;
    const Parameter& p = c.params()[0];
    if (p.kind != Parameter::Kind::number) {
        c.error(scpi_error::data_type_error);
        return;
    }
    const auto seconds = numeric_value(p, {Quantity::time, 0, std::nullopt});
    if (!seconds) {
        c.error(seconds.error());
        return;
    }
    const double s = *seconds;
    if (!(s >= 0.0 && s <= 3600.0)) {
        c.error(scpi_error::data_out_of_range, "from 0 to 3600 s");
        return;
    }
    // A change during play counts from the next hop sent, because play_hop reads the dwell after
    // each one; a due time already set stays.
    list_.dwell_s = s;
}

void Instrument::list_dwell_q(Call& c) {
    if (c.takes(0)) c.answer(format_text("%.6f", list_.dwell_s));
}

void Instrument::list_count(Call& c) {
    if (!c.takes(1)) return;
    const Parameter& p = c.params()[0];
    // A match is tested by presence, not by its index, and endless is kept as an empty count.
    // Other words fall through to whole, which refuses them.
    if (p.kind == Parameter::Kind::characters && choose(endless_count, p.text)) {
        list_.count.reset();
        return;
    }
    if (const auto v = whole(c, p, 1, 1'000'000'000)) list_.count = *v;
}

void Instrument::list_count_q(Call& c) {
    if (!c.takes(0)) return;
    c.answer(list_.count ? std::to_string(*list_.count)
                         : std::string(choice_answer(endless_count, 1)));
}

void Instrument::initiate(Call& c) {
    if (!c.takes(0)) return;
    if (!list_.list_mode) {
        c.error(scpi_error::settings_conflict, "FREQuency:MODE is not LIST");
        return;
    }
    if (list_.hz.empty()) {
        c.error(scpi_error::settings_conflict, "the list is empty");
        return;
    }
    if (list_.running) {
        c.error(scpi_error::init_ignored);
        return;
    }
    // Nothing is sent here. The position and pass start from zero, and primed is cleared so that
    // the first hop sends the whole sequence.
    list_.running = true;
    list_.next = 0;
    list_.pass = 0;
    list_.owner = c.client;
    list_.primed = false;
    list_.due_us = clock_ != nullptr ? clock_->now_us() : 0;
}

// Keeps the channels, so initiate can play them again from the first, and leaves state_ at the
// last hop; no word is sent.
void Instrument::abort(Call& /*c*/) {
    list_.running = false;
    relock_cancel("ABORt");
}

// Sends the hop at next, moves on and sets the next due time. The counts go into state_ itself, so
// the last hop's frequency remains in force when the list ends.
void Instrument::play_hop(int64_t now_us) {
    if (!list_.running || list_.solved.empty()) return;
    // Each hop keeps what changed meanwhile in the rest of the settings
    // but the main loop's counts.
    const State& hop = list_.solved[list_.next];
    state_.pll1vcofreq = hop.pll1vcofreq;
    state_.pll1nf = hop.pll1nf;
    state_.pll1nm1 = hop.pll1nm1;
    state_.pll1nm2 = hop.pll1nm2;
    state_.pll1nm3 = hop.pll1nm3;
    state_.pll1n = hop.pll1n;
    bool failed = false;
    // The link sends words from the assembled map, so the new counts must be assembled before
    // send; if that fails, nothing goes out.
    if (auto r = synth::assemble(state_); !r) {
        push_error(list_.owner, standard_error(scpi_error::settings_conflict, r.reason()));
        failed = true;
    } else {
        const auto s = link_.send(
            state_, list_.primed ? InstrumentLink::Words::a : InstrumentLink::Words::sequence);
        note_trace();
        if (!s) push_error(list_.owner, standard_error(scpi_error::link_failed, s.reason()));
        // The watch is started after a failed send too, with the reason passed along.
        start_lock_watch(s ? std::nullopt : std::optional<std::string>(s.reason()));
        failed = !s;
    }
    // A failed hop ends the list without moving next or setting a due time, so it is not tried
    // again.
    if (failed) {
        list_.running = false;
        return;
    }
    // The other words go out with the first hop; then only A changes.
    list_.primed = true;
    ++list_.next;
    // With three channels and a count of 2, next runs 1, 2, 0; pass becomes 1 after the third hop
    // and 2 after the sixth, which stops the list at once, with no dwell after the last hop. An
    // empty count repeats until stopped.
    if (list_.next >= list_.solved.size()) {
        list_.next = 0;
        ++list_.pass;
        if (list_.count && list_.pass >= *list_.count) {
            list_.running = false;
            return;
        }
    }
    // The clock is read again after the transfer, so a slow send lengthens the period instead of
    // eating into the dwell. Without a clock the caller's time serves.
    if (clock_ != nullptr) now_us = clock_->now_us();
    // A dwell of 0.25 s adds 250000 us; the longest, 3600 s, adds 3.6e9, which needs more than 32
    // bits.
    list_.due_us = now_us + static_cast<int64_t>(std::llround(list_.dwell_s * 1e6));
}

}  // namespace zrn::server
