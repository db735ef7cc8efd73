// The sweep's settings and FREQuency:MODE, and what the hop list and the
// sweep share (a sweep is a list made from start, stop and points, solved
// whole when it is armed; instrument_trigger.cpp arms and plays both).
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
    // program_main_loop writes its solution into the settings it is given, so it gets a copy: s
    // stays as it was whether or not the frequency solves, and arm can try every sweep point on
    // the live state_.
    State trial = s;
    if (!synth::program_main_loop(trial, mhz)) return std::nullopt;
    // The frequency kept is the one the solver left in the trial, not the mhz asked for. The
    // braces fill Hop by position, so this order must follow its fields; play_hop copies all six
    // back into state_.
    return Hop{trial.pll1vcofreq, trial.pll1nf,  trial.pll1n,
               trial.pll1nm1,     trial.pll1nm2, trial.pll1nm3};
}

bool main_loop_only(Instrument::Call& c) {
    // A header without a suffix reads as 1, so plain SOURce passes too.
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
    // Written as a negated range so that a NaN, which fails every comparison, is refused as well.
    if (!(*seconds >= 0.0 && *seconds <= 3600.0)) {
        c.error(scpi_error::data_out_of_range, "from 0 to 3600 s");
        return std::nullopt;
    }
    return *seconds;
}

// Two levels of optional: the outer one empty means the parameter was refused, the inner one empty
// means endless. A caller must test the outer before it stores the inner.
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

std::optional<bool> switch_value(Instrument::Call& c) {
    if (!c.takes(1)) return std::nullopt;
    const Parameter& p = c.params()[0];
    if (p.kind == Parameter::Kind::characters) {
        if (const auto v = choose(switch_states, p.text)) return *v == 1;
        c.error(scpi_error::illegal_parameter_value, "ON, OFF, 1 or 0");
        return std::nullopt;
    }
    if (const auto v = whole(c, p, 0, 1)) return *v == 1;
    return std::nullopt;
}

namespace {

// The sweep's frequencies are the main loop's.
constexpr double most_sweep_mhz = 2000.0;
bool in_sweep_range(double mhz) {
    return mhz > 0.0 && mhz <= most_sweep_mhz;
}

// Which of the four coupled frequencies a pattern sets.
enum class Edge { start, stop, center, span };
// Anything that is not one of the three endings counts as SPAN, so a new pattern routed to these
// handlers needs its own test here.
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
    // Replacing the whole player also drops its mode, its continuous flag and whatever was armed.
    // Start and stop begin equal, so the span is 0 and sweep_step refuses until one of them moves.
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
    // Both are taken from the old ends before either changes. With 900 to 1000 MHz, CENTer 1200
    // gives 1150 to 1250 and SPAN 40 gives 930 to 970. Stop may lie below start: the span is then
    // negative and CENTer keeps it so, while a positive SPAN turns the sweep upward.
    const double center = (start + stop) / 2.0;
    const double span = stop - start;
    switch (edge_of(c.pattern)) {
        case Edge::start:
            start = *mhz;
            break;
        case Edge::stop:
            stop = *mhz;
            break;
        case Edge::center:
            start = *mhz - span / 2.0, stop = *mhz + span / 2.0;
            break;
        case Edge::span:
            start = center - *mhz / 2.0, stop = center + *mhz / 2.0;
            break;
    }
    // Checked on the local copies, since a centre or span can push an end out by itself: CENTer
    // 100 MHz with a span of 300 would start at -50.
    if (!in_sweep_range(start) || !in_sweep_range(stop)) {
        c.error(scpi_error::data_out_of_range,
                "the sweep starts and stops above 0 Hz and up to 2 GHz");
        return;
    }
    // Setting the value already in force leaves a playing sweep alone.
    if (start == sweep_.start_mhz && stop == sweep_.stop_mhz) return;
    // Source 2 is the sweep. Its armed hops were solved from the old ends, so it stops, and
    // INITiate:CONTinuous goes off with it; a list that plays is not touched.
    stop_source(2);
    sweep_.start_mhz = start;
    sweep_.stop_mhz = stop;
}

void Instrument::sweep_frequency_q(Call& c) {
    if (!main_loop_only(c) || !c.takes(0)) return;
    const double start = sweep_.start_mhz;
    const double stop = sweep_.stop_mhz;
    switch (edge_of(c.pattern)) {
        case Edge::start:
            c.answer(hz_text(start));
            break;
        case Edge::stop:
            c.answer(hz_text(stop));
            break;
        case Edge::center:
            c.answer(hz_text((start + stop) / 2.0));
            break;
        case Edge::span:
            // The sign is kept: a sweep from 1000 down to 900 MHz answers -100000000.000, whereas
            // the step query answers a magnitude.
            c.answer(hz_text(stop - start));
            break;
    }
}

void Instrument::sweep_points(Call& c) {
    if (!main_loop_only(c) || !c.takes(1)) return;
    // At least 2, because arm and sweep_step_q divide by the points less one.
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
    // A step of 0 or less becomes 0 intervals, which avoids the division and is refused below.
    // Otherwise the step is rounded to whole intervals: a span of 100 MHz with a step of 30 gives
    // 3.33, so 3 intervals and 4 points, and the step query then answers 33333333.333.
    const double intervals = *mhz > 0.0 ? std::nearbyint(span / *mhz) : 0.0;
    // The range is tested while the value is still a double; a tiny step could give a number too
    // large for the cast to long.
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
    // The second suffix is DWELl's own; the first, SOURce's, was tested above.
    if (c.suffix(1) != 1) {
        c.error(scpi_error::header_suffix_out_of_range, "DWELl or DWELl1");
        return;
    }
    if (!c.takes(1)) return;
    // Nothing stops here: dwell_after reads the dwell as each hop goes out, so a playing sweep
    // takes the new one from its next hop.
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
    // The player compares the count at the end of each pass, so a change acts on a sweep under
    // way. A count at or below the passes already made ends it when the current pass does.
    if (const auto n = pass_count(c)) sweep_.count = *n;
}

void Instrument::sweep_count_q(Call& c) {
    if (main_loop_only(c) && c.takes(0)) c.answer(count_text(sweep_.count));
}

// ---------------------------------------------------------------------------
// The mode.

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
    // Naming the mode in force changes nothing and lets its hops play on; any other mode stops
    // list or sweep alike, and a new INITiate is needed to arm it.
    if (*mode == play_.mode) return;
    stop_playing();
    play_.mode = *mode;
}

void Instrument::frequency_mode_q(Call& c) {
    if (main_loop_only(c) && c.takes(0))
        c.answer(std::string(choice_answer(frequency_modes, play_.mode)));
}

}  // namespace zrn::server
