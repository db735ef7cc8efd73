// The trigger system and the one hop player behind the hop list and the
// sweep: INITiate arms what FREQuency:MODE names, TRIGger:SOURce says
// whether it then waits for *TRG, and the event loop plays its hops.
#include "app/server/instrument.h"
#include "app/server/instrument_parts.h"

#include <algorithm>
#include <cmath>

#include "app/synth/calculations.h"

namespace zrn::server {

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
            c.error(scpi_error::settings_conflict, std::to_string(dwells) + " dwells for " +
                                                       std::to_string(list_.hops.size()) +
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
                c.error(scpi_error::no_divider_solution, "point " + std::to_string(i + 1) + ", " +
                                                             format_text("%.6f", mhz) +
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
    relock_cancel("ABORt");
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
        c.error(scpi_error::trigger_ignored,
                play_.state == Trigger::running ? "the hops play" : "nothing waits for a trigger");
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
    if (play_.state != Trigger::running || play_.continuous) return false;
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
