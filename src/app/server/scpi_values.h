// What a command's parameters may be besides a bare number, as data: words
// chosen from a list ({name, value}, a name matched by its short or its long
// form), and numbers with a unit, each unit a power of ten of its
// quantity's base unit, with MINimum, MAXimum and DEFault for a parameter
// that has them.  Pure: no instrument, no device.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "app/server/scpi_parser.h"
#include "core/result.h"

namespace zrn::server {

// A word a parameter may be, in the SCPI manuals' notation: the capitals
// and digits its short form, the whole word its long form ("FIXed": FIX,
// FIXED).
struct Choice {
    std::string_view name;
    int value;
};

// The value of the choice that a word of character data (in capitals, as
// the parser gives it) names, if any.
std::optional<int> choose(std::span<const Choice> choices, std::string_view word);
// The short form of the first choice of a value, as a query answers it.
std::string_view choice_answer(std::span<const Choice> choices, int value);

// FREQuency:MODE: 1 plays the hop list, 2 the sweep.
inline constexpr Choice frequency_modes[] = {{"CW", 0}, {"FIXed", 0}, {"LIST", 1}, {"SWEep", 2}};
// DEVice:MODE by name, besides its number.
inline constexpr Choice device_modes[] = {{"SA7025", 0}, {"EPM", 1}};
// LIST:COUNt and SWEep:COUNt without end.
inline constexpr Choice endless_count[] = {{"INFinity", 1}};
// FREQuency UP and DOWN: a step up or down.
inline constexpr Choice step_ways[] = {{"UP", 1}, {"DOWN", -1}};
// OUTPut's and every switch's ON and OFF, besides 1 and 0.
inline constexpr Choice switch_states[] = {{"ON", 1}, {"OFF", 0}};
// TRIGger:SOURce: 1 waits for *TRG.
inline constexpr Choice trigger_sources[] = {{"IMMediate", 0}, {"BUS", 1}};

enum class Quantity { frequency, time };

struct Unit {
    std::string_view name;  // in capitals, as the parser gives it
    Quantity quantity;
    int exponent;  // the unit is 10^exponent of its quantity's base unit
    bool listed;   // named where the units are listed (not an alias)
};

// Every unit taken.  A bare number is in the base unit (Hz, s).
std::span<const Unit> units();

// A parameter's MINimum, MAXimum and DEFault, in the unit wanted.
struct NumericLimits {
    double minimum = 0.0;
    double maximum = 0.0;
    double fallback = 0.0;
};

// What a numeric parameter is: its quantity, the unit it is wanted in (as a
// power of ten of the base unit: 6 is MHz), and its limits if it has them.
struct NumericParameter {
    Quantity quantity = Quantity::frequency;
    int exponent = 0;
    std::optional<NumericLimits> limits;
};

// The parameter in the unit wanted: a number with one of its quantity's
// units or none, or MIN, MAX or DEF where it has limits.  Otherwise the
// error: -104 for a string, -224 for another word, -131 for another unit
// (its detail lists the units).  The range is the caller's to check.
Result<double, ScpiError> numeric_value(const Parameter& p, const NumericParameter& wanted);

}  // namespace zrn::server
