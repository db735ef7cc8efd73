// What a stock signal-generator driver sends besides the frequency, mapped
// onto what this chip has: OUTPut on the dividers' enables, the reference
// (always an external one), and a level the chip cannot set.
#include "app/server/instrument.h"
#include "app/server/instrument_parts.h"

#include <cmath>

#include "app/synth/calculations.h"
#include "core/setting_ranges.h"

namespace zrn::server {

// ---------------------------------------------------------------------------
// OUTPut: the chip has no RF switch.  ON sets the main and the auxiliary
// divider enables (EM and EA of the D word) and OFF clears them; the D word
// goes out either way.  With its divider off a loop no longer divides its
// VCO's signal, so it no longer holds it on frequency; the VCO itself is
// not switched off.

void Instrument::output(Call& c) {
    if (!c.takes(1)) return;
    const Parameter& p = c.params()[0];
    std::optional<int> on;
    if (p.kind == Parameter::Kind::characters) {
        on = choose(switch_states, p.text);
        if (!on) {
            c.error(scpi_error::illegal_parameter_value, "ON, OFF, 1 or 0");
            return;
        }
    } else if (const auto v = whole(c, p, 0, 1)) {
        on = static_cast<int>(*v);
    } else {
        return;
    }
    stop_playing();
    state_.devem = static_cast<int16_t>(*on);
    state_.devea = static_cast<int16_t>(*on);
    send(c, InstrumentLink::Words::d);
}

// 1 when both dividers are enabled.
void Instrument::output_q(Call& c) {
    if (c.takes(0)) c.answer(state_.devem == 1 && state_.devea == 1 ? "1" : "0");
}

// ---------------------------------------------------------------------------
// The reference: the chip has no oscillator of its own, so it is always
// external; its frequency is the settings' reference (devreffreq).

namespace {
constexpr Choice reference_sources[] = {{"EXTernal", 1}, {"INTernal", 0}};

// The reference is the device's: SOURce or SOURce1 only.
bool device_wide(Instrument::Call& c) {
    if (c.suffix() == 1) return true;
    c.error(scpi_error::header_suffix_out_of_range, "the reference is under SOURce1");
    return false;
}
}  // namespace

void Instrument::rosc_source(Call& c) {
    if (!device_wide(c) || !c.takes(1)) return;
    const Parameter& p = c.params()[0];
    const auto source =
        p.kind == Parameter::Kind::characters ? choose(reference_sources, p.text) : std::nullopt;
    if (!source) {
        c.error(scpi_error::illegal_parameter_value, "EXTernal");
    } else if (*source == 0) {
        c.error(scpi_error::hardware_missing, "the chip has no internal reference");
    }
}

void Instrument::rosc_source_q(Call& c) {
    if (device_wide(c) && c.takes(0)) c.answer("EXT");
}

// A new reference sends nothing (no word carries it): the counts stay, so
// each loop now runs at its counts times the new phase-detector frequency,
// which FREQ? answers; FREQ solves the wanted frequency anew.
void Instrument::rosc_frequency(Call& c) {
    if (!device_wide(c) || !c.takes(1)) return;
    const NumericLimits limits{0.000001, reference_range.hi, loaded_.devreffreq};
    const auto mhz = numeric_value(c.params()[0], {Quantity::frequency, 6, limits});
    if (!mhz) {
        c.error(mhz.error());
        return;
    }
    if (!(*mhz > reference_range.lo && *mhz <= reference_range.hi)) {
        c.error(scpi_error::data_out_of_range, "above 0 Hz and up to 30 MHz");
        return;
    }
    stop_playing();
    state_.devreffreq = *mhz;
    synth::derive_frequencies(state_);
}

void Instrument::rosc_frequency_q(Call& c) {
    if (!device_wide(c)) return;
    const NumericLimits limits{0.000001, reference_range.hi, loaded_.devreffreq};
    if (!answer_limit(c, limits)) c.answer(format_text("%.3f", state_.devreffreq * 1e6));
}

// ---------------------------------------------------------------------------
// POWer: the chip sets no level.  A set is -241 whatever it asks; the query
// answers SCPI's not-a-number and queues -241, so that a client that reads
// an answer is never left waiting.

void Instrument::power(Call& c) {
    c.error(scpi_error::hardware_missing, "the chip has no level control");
}

void Instrument::power_q(Call& c) {
    c.error(scpi_error::hardware_missing, "the chip has no level control");
    c.answer(std::string(not_a_number));
}

}  // namespace zrn::server
