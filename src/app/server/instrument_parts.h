// What the instrument's command handlers share: the call a handler is
// given, and the readers of parameters and the table of settings by name.
// Only the instrument's own files include it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/instrument.h"
#include "app/server/scpi_values.h"
#include "core/state.h"
#include "core/word_layout.h"

namespace zrn::server {

// What a handler is given: the command as parsed, the suffixes of its
// header, and where its answer and its errors go.
struct Instrument::Call {
    Instrument::ClientId client;
    InstrumentStatus& status;
    const ProgramUnit& unit;
    std::vector<long> suffixes;
    std::string_view pattern;
    std::vector<std::string>& answers;
    bool resumed = false;  // the command waited, and goes on now
    Instrument::Wait wait = Instrument::Wait::none;

    const std::vector<Parameter>& params() const { return unit.parameters; }
    void error(scpi_error::code code, std::string_view detail = {}) {
        status.push(standard_error(code, detail));
    }
    void error(ScpiError e) { status.push(std::move(e)); }
    void answer(std::string text) { answers.push_back(std::move(text)); }
    // The command waits; it runs again (resumed) once the wait is over.
    void hold(Instrument::Wait w) { wait = w; }

    // Exactly n parameters, or the error said.
    bool takes(std::size_t n) {
        if (params().size() > n) {
            error(scpi_error::parameter_not_allowed);
            return false;
        }
        if (params().size() < n) {
            error(scpi_error::missing_parameter);
            return false;
        }
        return true;
    }
    long suffix(std::size_t i = 0) const { return i < suffixes.size() ? suffixes[i] : 1; }
};

// printf of one double, as text.
std::string format_text(const char* fmt, double v);

// SCPI's answer for a value that could not be measured.
inline constexpr std::string_view not_a_number = "9.91E+37";

// A parameter as a frequency in MHz: a bare number is Hz, or one of the
// frequency units.
std::optional<double> frequency_mhz(Instrument::Call& c, const Parameter& p);

// A parameter as a whole number within lo..hi (rounded, as SCPI rounds).
std::optional<long> whole(Instrument::Call& c, const Parameter& p, long lo, long hi);

// A quoted string's text, or the error said.
std::optional<std::string> text_of(Instrument::Call& c, const Parameter& p);

// "text" with inner quotes doubled.
std::string quoted_text(std::string_view text);

// A settings file name confined to the server's directory: no path, no
// "..", nothing that is not printable.
bool confined_name(std::string_view name);

// The hop of a main-loop frequency solved on the settings s, or nothing
// when it does not solve.
std::optional<Hop> solved_hop(const State& s, double mhz);

// Commands that only the main loop has: SOURce1, or the error said.
bool main_loop_only(Instrument::Call& c);

// A dwell in seconds (S, MS, US; a bare number is seconds), 0 to 3600 s.
std::optional<double> dwell_seconds(Instrument::Call& c, const Parameter& p);

// The one parameter of a pass count: 1 to 10^9, or INFinity (nothing).
std::optional<std::optional<long>> pass_count(Instrument::Call& c);
std::string count_text(const std::optional<long>& count);

// The one parameter of a switch: ON, OFF, 1 or 0.
std::optional<bool> switch_value(Instrument::Call& c);

// The word of mode `mode` that carries the field, if any.
std::optional<InstrumentLink::Words> word_of(FieldId field, const State& s);

}  // namespace zrn::server
