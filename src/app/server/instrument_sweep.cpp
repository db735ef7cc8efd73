// The sweep, the trigger system and the one hop player that plays both the
// hop list and the sweep (a sweep is a list made from start, stop and
// points, solved whole when it is armed).
#include "app/server/instrument.h"
#include "app/server/instrument_parts.h"

#include <algorithm>
#include <cmath>

#include "app/synth/calculations.h"
#include "app/synth/program.h"

namespace zrn::server {

// ---------------------------------------------------------------------------
// What the list and the sweep share.

std::optional<Hop> solved_hop(const State& s, double mhz) {
    State trial = s;
    if (!synth::program_main_loop(trial, mhz)) return std::nullopt;
    return Hop{trial.pll1vcofreq, trial.pll1nf,  trial.pll1n,
               trial.pll1nm1,     trial.pll1nm2, trial.pll1nm3};
}

bool main_loop_only(Instrument::Call& c) {
    if (c.suffix() == 1) return true;
    c.error(scpi_error::header_suffix_out_of_range, "lists and sweeps are the main loop's");
    return false;
}

std::optional<double> dwell_seconds(Instrument::Call& c, const Parameter& p) {
    if (p.kind != Parameter::Kind::number) {
        c.error(p.kind == Parameter::Kind::string ? scpi_error::data_type_error
                                                  : scpi_error::illegal_parameter_value);
        return std::nullopt;
    }
    const auto seconds = numeric_value(p, {Quantity::time, 0, std::nullopt});
    if (!seconds) {
        c.error(seconds.error());
        return std::nullopt;
    }
    if (!(*seconds >= 0.0 && *seconds <= 3600.0)) {
        c.error(scpi_error::data_out_of_range, "from 0 to 3600 s");
        return std::nullopt;
    }
    return *seconds;
}

std::optional<std::optional<long>> pass_count(Instrument::Call& c) {
    if (!c.takes(1)) return std::nullopt;
    const Parameter& p = c.params()[0];
    if (p.kind == Parameter::Kind::characters && choose(endless_count, p.text))
        return std::optional<long>{};
    if (const auto v = whole(c, p, 1, 1'000'000'000)) return std::optional<long>{*v};
    return std::nullopt;
}

std::string count_text(const std::optional<long>& count) {
    return count ? std::to_string(*count) : std::string(choice_answer(endless_count, 1));
}

namespace {

// A switch: ON, OFF, 1 or 0.
std::optional<bool> switch_value(Instrument::Call& c) {
    if (!c.takes(1)) return std::nullopt;
    const Parameter& p = c.params()[0];
    if (p.kind == Parameter::Kind::characters) {
        if (const auto v = choose(boolean_words, p.text)) return *v == 1;
        c.error(scpi_error::illegal_parameter_value, "ON, OFF, 1 or 0");
        return std::nullopt;
    }
    if (const auto v = whole(c, p, 0, 1)) return *v == 1;
    return std::nullopt;
}

// The sweep's frequencies are the main loop's.
constexpr double most_sweep_mhz = 2000.0;
bool in_sweep_range(double mhz) {
    return mhz > 0.0 && mhz <= most_sweep_mhz;
}

// Which of the four coupled frequencies a pattern sets.
enum class Edge { start, stop, center, span };
Edge edge_of(std::string_view pattern) {
    if (pattern.ends_with("STARt")) return Edge::start;
    if (pattern.ends_with("STOP")) return Edge::stop;
    if (pattern.ends_with("CENTer")) return Edge::center;
    return Edge::span;
}

std::string hz_text(double mhz) {
    return format_text("%.3f", mhz * 1e6);
}

}  // namespace

// ---------------------------------------------------------------------------
// The sweep's settings.

void Instrument::reset_sweeps() {
    list_ = HopList{};
    sweep_ = Sweep{};
    sweep_.start_mhz = sweep_.stop_mhz = loaded_.pll1vcofreq;
    play_ = Player{};
}

// STARt and STOP are set as given; CENTer keeps the span and SPAN the
// centre, as SCPI couples them.  Both ends stay within the main loop's range
// or nothing changes.
void Instrument::sweep_frequency(Call& c) {
    if (!main_loop_only(c) || !c.takes(1)) return;
    const auto mhz = frequency_mhz(c, c.params()[0]);
    if (!mhz) return;
    double start = sweep_.start_mhz;
    double stop = sweep_.stop_mhz;
    const double center = (start + stop) / 2.0;
    const double span = stop - start;
    switch (edge_of(c.pattern)) {
        case Edge::start: start = *mhz; break;
        case Edge::stop: stop = *mhz; break;
        case Edge::center: start = *mhz - span / 2.0, stop = *mhz + span / 2.0; break;
        case Edge::span: start = center - *mhz / 2.0, stop = center + *mhz / 2.0; break;
    }
    if (!in_sweep_range(start) || !in_sweep_range(stop)) {
        c.error(scpi_error::data_out_of_range,
                "the sweep starts and stops above 0 Hz and up to 2 GHz");
        return;
    }
    if (start == sweep_.start_mhz && stop == sweep_.stop_mhz) return;
    stop_source(2);
    sweep_.start_mhz = start;
    sweep_.stop_mhz = stop;
}

void Instrument::sweep_frequency_q(Call& c) {
    if (!main_loop_only(c) || !c.takes(0)) return;
    const double start = sweep_.start_mhz;
    const double stop = sweep_.stop_mhz;
    switch (edge_of(c.pattern)) {
        case Edge::start: c.answer(hz_text(start)); break;
        case Edge::stop: c.answer(hz_text(stop)); break;
        case Edge::center: c.answer(hz_text((start + stop) / 2.0)); break;
        case Edge::span: c.answer(hz_text(stop - start)); break;
    }
}

void Instrument::sweep_points(Call& c) {
    if (!main_loop_only(c) || !c.takes(1)) return;
    const auto n = whole(c, c.params()[0], 2, static_cast<long>(most_list_points));
    if (!n || *n == sweep_.points) return;
    stop_source(2);
    sweep_.points = *n;
}

void Instrument::sweep_points_q(Call& c) {
    if (main_loop_only(c) && c.takes(0)) c.answer(std::to_string(sweep_.points));
}

// The step sets the points that span holds (the span kept), so the step
// answered is the span over the points it makes.
void Instrument::sweep_step(Call& c) {
    if (!main_loop_only(c) || !c.takes(1)) return;
    const auto mhz = frequency_mhz(c, c.params()[0]);
    if (!mhz) return;
    const double span = std::fabs(sweep_.stop_mhz - sweep_.start_mhz);
    if (span == 0.0) {
        c.error(scpi_error::settings_conflict, "the span is 0: SWEep:POINts says how many");
        return;
    }
    const double intervals = *mhz > 0.0 ? std::nearbyint(span / *mhz) : 0.0;
    if (!(intervals >= 1.0 && intervals <= static_cast<double>(most_list_points - 1))) {
        c.error(scpi_error::data_out_of_range,
                "a step that makes 2 to " + std::to_string(most_list_points) + " points");
        return;
    }
    const long points = static_cast<long>(intervals) + 1;
    if (points == sweep_.points) return;
    stop_source(2);
    sweep_.points = points;
}

void Instrument::sweep_step_q(Call& c) {
    if (!main_loop_only(c) || !c.takes(0)) return;
    const double span = std::fabs(sweep_.stop_mhz - sweep_.start_mhz);
    c.answer(hz_text(span / static_cast<double>(sweep_.points - 1)));
}

void Instrument::sweep_dwell(Call& c) {
    if (!main_loop_only(c)) return;
    if (c.suffix(1) != 1) {
        c.error(scpi_error::header_suffix_out_of_range, "DWELl or DWELl1");
        return;
    }
    if (!c.takes(1)) return;
    if (const auto s = dwell_seconds(c, c.params()[0])) sweep_.dwell_s = *s;
}

void Instrument::sweep_dwell_q(Call& c) {
    if (!main_loop_only(c)) return;
    if (c.suffix(1) != 1) {
        c.error(scpi_error::header_suffix_out_of_range, "DWELl or DWELl1");
        return;
    }
    if (c.takes(0)) c.answer(format_text("%.6f", sweep_.dwell_s));
}

void Instrument::sweep_count(Call& c) {
    if (!main_loop_only(c)) return;
    if (const auto n = pass_count(c)) sweep_.count = *n;
}

void Instrument::sweep_count_q(Call& c) {
    if (main_loop_only(c) && c.takes(0)) c.answer(count_text(sweep_.count));
}

// ---------------------------------------------------------------------------
// The mode and the trigger system.

void Instrument::frequency_mode(Call& c) {
    if (!main_loop_only(c) || !c.takes(1)) return;
    const Parameter& p = c.params()[0];
    if (p.kind != Parameter::Kind::characters) {
        c.error(scpi_error::data_type_error);
        return;
    }
    const auto mode = choose(frequency_modes, p.text);
    if (!mode) {
        c.error(scpi_error::illegal_parameter_value, "CW, FIXed, LIST or SWEep");
        return;
    }
    if (*mode == play_.mode) return;
    stop_playing();
    play_.mode = *mode;
}

void Instrument::frequency_mode_q(Call& c) {
    if (main_loop_only(c) && c.takes(0))
        c.answer(std::string(choice_answer(frequency_modes, play_.mode)));
}

void Instrument::trigger_source(Call& c) {
    if (!c.takes(1)) return;
    const Parameter& p = c.params()[0];
    if (p.kind != Parameter::Kind::characters) {
        c.error(scpi_error::data_type_error, "IMMediate or BUS");
        return;
    }
    const auto source = choose(trigger_sources, p.text);
    if (!source) {
        c.error(scpi_error::illegal_parameter_value, "IMMediate or BUS");
        return;
    }
    play_.bus = *source == 1;
    // Armed with nothing more to wait for: it goes.
    if (!play_.bus && play_.state == Trigger::armed) rearm();
}

void Instrument::trigger_source_q(Call& c) {
    if (c.takes(0)) c.answer(std::string(choice_answer(trigger_sources, play_.bus ? 1 : 0)));
}

bool Instrument::arm(Call& c) {
    if (play_.mode == 0) {
        c.error(scpi_error::settings_conflict, "FREQuency:MODE is CW, not LIST or SWEep");
        return false;
    }
    if (play_.mode == 1) {
        if (list_.hops.empty()) {
            c.error(scpi_error::settings_conflict, "the list is empty");
            return false;
        }
        const std::size_t dwells = list_.dwell_s.size();
        if (dwells != 1 && dwells != list_.hops.size()) {
            c.error(scpi_error::settings_conflict,
                    std::to_string(dwells) + " dwells for " + std::to_string(list_.hops.size()) +
                        " channels: one for all, or one each");
            return false;
        }
    } else {
        // Every point solved before the first goes out, so that a sweep
        // never stops half way.
        std::vector<Hop> hops;
        const auto points = static_cast<std::size_t>(sweep_.points);
        const double start_hz = sweep_.start_mhz * 1e6;
        const double span_hz = (sweep_.stop_mhz - sweep_.start_mhz) * 1e6;
        for (std::size_t i = 0; i < points; ++i) {
            const double mhz =
                (start_hz + span_hz * static_cast<double>(i) / static_cast<double>(points - 1)) /
                1e6;
            const auto hop = solved_hop(state_, mhz);
            if (!hop) {
                c.error(scpi_error::no_divider_solution,
                        "point " + std::to_string(i + 1) + ", " + format_text("%.6f", mhz) +
                            " MHz; the sweep is refused");
                return false;
            }
            hops.push_back(*hop);
        }
        play_.sweep_hops = std::move(hops);
    }
    play_.source = play_.mode;
    play_.owner = c.client;
    play_.primed = false;
    rearm();
    return true;
}

void Instrument::rearm() {
    play_.next = 0;
    play_.pass = 0;
    play_.due_us = now();
    play_.state = play_.bus ? Trigger::armed : Trigger::running;
}

void Instrument::initiate(Call& c) {
    if (!c.takes(0)) return;
    if (play_.state != Trigger::idle) {
        c.error(scpi_error::init_ignored, play_.state == Trigger::armed
                                              ? "already waiting for its trigger"
                                              : "the hops play");
        return;
    }
    arm(c);
}

// On: armed now (unless it already is) and again at the end of each pass
// set; a failing arming leaves it off.  Off: what is armed or plays goes on
// to its end.
void Instrument::initiate_continuous(Call& c) {
    const auto on = switch_value(c);
    if (!on) return;
    if (*on && !play_.continuous && play_.state == Trigger::idle && !arm(c)) return;
    play_.continuous = *on;
}

void Instrument::initiate_continuous_q(Call& c) {
    if (c.takes(0)) c.answer(play_.continuous ? "1" : "0");
}

// What plays stops; the trigger system is idle again, or, with INITiate:
// CONTinuous on, armed again from the first hop, as SCPI has it.
void Instrument::abort(Call& c) {
    if (!c.takes(0)) return;
    if (play_.state == Trigger::idle) return;
    if (play_.continuous) {
        rearm();
    } else {
        play_.state = Trigger::idle;
    }
}

void Instrument::trigger(Call& c) {
    if (!c.takes(0)) return;
    if (!play_.bus || play_.state != Trigger::armed) {
        c.error(scpi_error::trigger_ignored, play_.state == Trigger::running
                                                 ? "the hops play"
                                                 : "nothing waits for a trigger");
        return;
    }
    // The first hop goes out from the loop, as every hop does, so a trigger
    // never sends while another transfer runs.
    play_.due_us = now();
    play_.state = Trigger::running;
}

void Instrument::stop_playing() {
    play_.state = Trigger::idle;
    play_.continuous = false;
}

void Instrument::stop_source(int source) {
    if (play_.state != Trigger::idle && play_.source == source) stop_playing();
}

bool Instrument::list_pending() const {
    if (play_.state == Trigger::idle || play_.continuous) return false;
    return (play_.source == 1 ? list_.count : sweep_.count).has_value();
}

int Instrument::operation_condition() const {
    return play_.state == Trigger::running ? 8 : play_.state == Trigger::armed ? 32 : 0;
}

const std::vector<Hop>& Instrument::armed_hops() const {
    return play_.source == 1 ? list_.hops : play_.sweep_hops;
}

double Instrument::dwell_after(std::size_t i) const {
    if (play_.source != 1) return sweep_.dwell_s;
    const std::vector<double>& d = list_.dwell_s;
    return d.size() == 1 ? d[0] : d[std::min(i, d.size() - 1)];
}

// ---------------------------------------------------------------------------
// The hop player.

void Instrument::play_hop(int64_t now_us) {
    const std::vector<Hop>& hops = armed_hops();
    if (play_.state != Trigger::running || hops.empty()) return;
    // Each hop keeps what changed meanwhile in the rest of the settings
    // but the main loop's counts.
    const std::size_t played = play_.next;
    const Hop& hop = hops[played];
    state_.pll1vcofreq = hop.mhz;
    state_.pll1nf = hop.nf;
    state_.pll1n = hop.n;
    state_.pll1nm1 = hop.nm1;
    state_.pll1nm2 = hop.nm2;
    state_.pll1nm3 = hop.nm3;
    bool failed = false;
    if (auto r = synth::assemble(state_); !r) {
        push_error(play_.owner, standard_error(scpi_error::settings_conflict, r.reason()));
        failed = true;
    } else {
        const auto s = link_.send(
            state_, play_.primed ? InstrumentLink::Words::a : InstrumentLink::Words::sequence);
        note_trace();
        if (!s) push_error(play_.owner, standard_error(scpi_error::link_failed, s.reason()));
        start_lock_watch(s ? std::nullopt : std::optional<std::string>(s.reason()));
        failed = !s;
    }
    if (failed) {
        stop_playing();
        return;
    }
    // The other words go out with the first hop; then only A changes.
    play_.primed = true;
    if (clock_ != nullptr) now_us = clock_->now_us();
    play_.due_us = now_us + static_cast<int64_t>(std::llround(dwell_after(played) * 1e6));
    if (++play_.next < hops.size()) return;
    play_.next = 0;
    ++play_.pass;
    const std::optional<long>& count = play_.source == 1 ? list_.count : sweep_.count;
    if (!count || play_.pass < *count) return;
    // A finite sweep ends with its last hop sent; a continuous one goes on
    // after that hop's dwell, or waits for its next trigger.
    if (!play_.continuous) {
        play_.state = Trigger::idle;
    } else if (play_.bus) {
        play_.state = Trigger::armed;
        play_.pass = 0;
    } else {
        play_.pass = 0;
    }
}

}  // namespace zrn::server
