// The loops' frequencies: set (a value, MINimum, MAXimum, DEFault, UP or
// DOWN by the step), asked (from a cache that holds until the settings
// change), and the step of UP and DOWN.
#include "app/server/instrument.h"
#include "app/server/instrument_parts.h"

#include <cmath>

#include "app/synth/calculations.h"
#include "app/synth/program.h"
#include "core/loop_program.h"

namespace zrn::server {

namespace {

// What a wanted frequency of each loop is held to, and how it is programmed.
struct LoopRule {
    double max_mhz;
    std::string_view range;  // why a frequency is out of range
    synth::Programmed (*program)(State&, double);
    scpi_error::code unsolved;
};

constexpr LoopRule main_rule{2000.0, "the main loop's VCO runs above 0 Hz and up to 2 GHz",
                             synth::program_main_loop, scpi_error::no_divider_solution};
constexpr LoopRule aux_rule{90.0, "the auxiliary loop's VCO runs above 0 Hz and up to 90 MHz",
                            synth::program_aux_loop, scpi_error::no_counter_solution};

const LoopRule& rule_of(long loop) {
    return loop == 1 ? main_rule : aux_rule;
}

// The loop a SOURce suffix names, 1 or 2; nothing (with the error queued)
// for another.
std::optional<long> source_loop(Instrument::Call& c) {
    const long loop = c.suffix();
    if (loop == 1 || loop == 2) return loop;
    c.error(scpi_error::header_suffix_out_of_range, "SOURce1 or SOURce2");
    return std::nullopt;
}

// The settings with their phase-detector frequencies derived, as a loop is
// programmed on them.
State derived(const State& settings) {
    State s = settings;
    synth::derive_frequencies(s);
    return s;
}

// One channel of the loop's raster in MHz: the main loop's phase-detector
// frequency over its fractional modulus, the auxiliary loop's times its
// prescaler.  Nothing where the settings make none.
std::optional<double> raster_mhz(const State& settings, long loop) {
    const State s = derived(settings);
    double step = 0.0;
    if (loop == 1) {
        const int modulus = s.devmode == 1 ? s.pll1fmod : (s.pll1fmod == 1 ? 8 : 5);
        if (modulus > 0) step = s.pll1pdfreq / 1000.0 / modulus;
    } else {
        step = s.pll2pdfreq / 1000.0 * (s.pll2pa == 0 ? 4.0 : 1.0);
    }
    if (!(std::isfinite(step) && step > 0.0)) return std::nullopt;
    return step;
}

// How many channels the search for the lowest and the highest one that
// solves tries, each way, so that a query stays short.
constexpr long most_tried = 1024;
// The widest divisor the words carry (the main loop's N has 18 bits, NM1
// and its counts as many): the highest channel is looked for below it.
constexpr double widest_divisor = 262144.0;
// The auxiliary loop's NA has 12 bits.
constexpr double widest_count = 4096.0;

bool solves(const State& s, const LoopRule& rule, double mhz) {
    State trial = s;
    return rule.program(trial, mhz).ok();
}

}  // namespace

// MINimum and MAXimum: the lowest and the highest channel of the raster
// that the settings solve (the range's ends where none is found among the
// channels tried); DEFault: the frequency of the settings as loaded.
NumericLimits Instrument::frequency_limits(long loop) const {
    const LoopRule& rule = rule_of(loop);
    const State s = derived(state_);
    const auto step = raster_mhz(s, loop);
    NumericLimits l{step.value_or(1e-6), rule.max_mhz,
                    loop == 1 ? loaded_.pll1vcofreq : loaded_.pll2vcofreq};
    if (!step) return l;
    // The lowest channel is a whole divisor (a whole count, for the
    // auxiliary loop): search them upwards.
    const double per_divisor = loop == 1 ? s.pll1pdfreq / 1000.0 : *step;
    for (long k = 1; k <= most_tried; ++k) {
        const double mhz = static_cast<double>(k) * per_divisor;
        if (mhz > rule.max_mhz) break;
        if (solves(s, rule, mhz)) {
            l.minimum = mhz;
            break;
        }
    }
    // The highest: channels downwards from the range's end, or from the
    // widest divisor the words carry where that is lower.
    const double widest = loop == 1 ? widest_divisor : widest_count;
    const double top = std::min(rule.max_mhz, widest * per_divisor);
    const long highest = static_cast<long>(std::floor(top / *step + 1e-9));
    for (long k = highest; k > 0 && k > highest - most_tried; --k) {
        const double mhz = static_cast<double>(k) * *step;
        if (solves(s, rule, mhz)) {
            l.maximum = mhz;
            break;
        }
    }
    return l;
}

void Instrument::set_loop_frequency(Call& c, long loop, double mhz) {
    const LoopRule& rule = rule_of(loop);
    if (!(mhz > 0.0 && mhz <= rule.max_mhz)) {
        c.error(scpi_error::data_out_of_range, rule.range);
        return;
    }
    State trial = state_;
    if (!rule.program(trial, mhz).ok()) {
        c.error(rule.unsolved, format_text("%.6f", mhz) + " MHz");
        return;
    }
    state_ = trial;
    send(c, InstrumentLink::Words::sequence);
}

double Instrument::loop_frequency_mhz(long loop) {
    // What the words program, where they program a frequency; the wanted
    // one otherwise.  Worked out once for the settings in force.
    if (!frequency_cache_ || frequency_cache_->settings != state_) {
        const auto words = programmed(state_);
        FrequencyCache f{state_, state_.pll1vcofreq, state_.pll2vcofreq};
        if (words && words->main_mhz) f.main_mhz = *words->main_mhz;
        if (words && words->aux_mhz) f.aux_mhz = *words->aux_mhz;
        frequency_cache_ = std::move(f);
    }
    return loop == 1 ? frequency_cache_->main_mhz : frequency_cache_->aux_mhz;
}

double Instrument::step_mhz(long loop) const {
    const auto& step = frequency_step_[loop == 1 ? 0 : 1];
    if (step) return *step;
    return raster_mhz(state_, loop).value_or(1.0);
}

void Instrument::frequency(Call& c) {
    const auto loop = source_loop(c);
    if (!loop) return;
    if (!c.takes(1)) return;
    const Parameter& p = c.params()[0];
    double mhz = 0.0;
    if (const auto way = p.kind == Parameter::Kind::characters ? choose(step_ways, p.text)
                                                                : std::nullopt) {
        mhz = loop_frequency_mhz(*loop) + *way * step_mhz(*loop);
    } else {
        const bool special = p.kind == Parameter::Kind::characters;
        const auto v =
            numeric_value(p, {Quantity::frequency, 6,
                              special ? std::optional(frequency_limits(*loop)) : std::nullopt});
        if (!v) {
            c.error(v.error());
            return;
        }
        mhz = *v;
    }
    if (!std::isfinite(mhz)) {
        c.error(scpi_error::data_out_of_range, rule_of(*loop).range);
        return;
    }
    stop_playing();
    set_loop_frequency(c, *loop, mhz);
}

// A query's MINimum, MAXimum or DEFault, in Hz; false (nothing answered)
// when it was given none.
bool Instrument::answer_limit(Call& c, const NumericLimits& limits) {
    if (c.params().empty()) return false;
    if (c.params().size() > 1) {
        c.error(scpi_error::parameter_not_allowed);
        return true;
    }
    const Parameter& p = c.params()[0];
    const auto v = p.kind == Parameter::Kind::characters
                       ? numeric_value(p, {Quantity::frequency, 6, limits})
                       : Result<double, ScpiError>(standard_error(
                             scpi_error::illegal_parameter_value, "MINimum, MAXimum or DEFault"));
    if (!v) {
        c.error(v.error());
        return true;
    }
    c.answer(format_text("%.3f", *v * 1e6));
    return true;
}

void Instrument::frequency_q(Call& c) {
    const auto loop = source_loop(c);
    if (!loop) return;
    if (!c.params().empty()) {
        answer_limit(c, frequency_limits(*loop));
        return;
    }
    c.answer(format_text("%.3f", loop_frequency_mhz(*loop) * 1e6));
}

namespace {
// The step's own limits: a millihertz, the loop's range, and the raster.
NumericLimits step_limits(double max_mhz, double raster) {
    return {1e-9, max_mhz, raster};
}
}  // namespace

void Instrument::frequency_step(Call& c) {
    const auto loop = source_loop(c);
    if (!loop || !c.takes(1)) return;
    const LoopRule& rule = rule_of(*loop);
    const NumericLimits limits =
        step_limits(rule.max_mhz, raster_mhz(state_, *loop).value_or(1.0));
    const auto v = numeric_value(c.params()[0], {Quantity::frequency, 6, limits});
    if (!v) {
        c.error(v.error());
        return;
    }
    if (!(*v >= limits.minimum && *v <= limits.maximum)) {
        c.error(scpi_error::data_out_of_range,
                *loop == 1 ? "from 1 mHz to 2 GHz" : "from 1 mHz to 90 MHz");
        return;
    }
    // DEFault follows the raster, as a step never given does.
    const Parameter& p = c.params()[0];
    const bool fallback = p.kind == Parameter::Kind::characters && p.text.starts_with("DEF");
    frequency_step_[*loop == 1 ? 0 : 1] = fallback ? std::nullopt : std::optional(*v);
}

void Instrument::frequency_step_q(Call& c) {
    const auto loop = source_loop(c);
    if (!loop) return;
    const NumericLimits limits =
        step_limits(rule_of(*loop).max_mhz, raster_mhz(state_, *loop).value_or(1.0));
    if (!answer_limit(c, limits)) c.answer(format_text("%.3f", step_mhz(*loop) * 1e6));
}

}  // namespace zrn::server
