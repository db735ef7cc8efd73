#include "app/server/scpi_values.h"

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace zrn::server {
namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool small(char c) {
    return c >= 'a' && c <= 'z';
}

// The short form of a name: up to its first small letter.
std::string_view short_form(std::string_view name) {
    std::size_t n = 0;
    while (n < name.size() && !small(name[n]))
        ++n;
    return name.substr(0, n);
}

// Whether a word in capitals is the name's short form or its long form.
bool names(std::string_view name, std::string_view word) {
    if (word == short_form(name)) return true;
    if (word.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (upper(name[i]) != word[i]) return false;
    }
    return true;
}

constexpr Unit unit_table[] = {
    {"HZ", Quantity::frequency, 0, true},  {"KHZ", Quantity::frequency, 3, true},
    {"MHZ", Quantity::frequency, 6, true}, {"MAHZ", Quantity::frequency, 6, false},
    {"GHZ", Quantity::frequency, 9, true}, {"S", Quantity::time, 0, true},
    {"MS", Quantity::time, -3, true},      {"US", Quantity::time, -6, true},
};

// The powers of ten between units, exact in a double.
constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A number scaled by 10^shift: multiplied by an exact power or divided by
// one, so that a unit away from the wanted one costs one rounding at most.
double scaled(double v, int shift) {
    const auto n = static_cast<std::size_t>(shift < 0 ? -shift : shift);
    if (n >= std::size(powers_of_ten)) return v * std::pow(10.0, shift);
    return shift >= 0 ? v * powers_of_ten[n] : v / powers_of_ten[n];
}

// The error's detail that lists a quantity's units:
// "frequencies are in HZ, KHZ, MHZ or GHZ".
std::string units_of(Quantity q) {
    std::vector<std::string_view> listed;
    for (const Unit& u : unit_table) {
        if (u.quantity == q && u.listed) listed.push_back(u.name);
    }
    std::string out = q == Quantity::frequency ? "frequencies are in " : "seconds are in ";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (i > 0) out += i + 1 == listed.size() ? " or " : ", ";
        out += listed[i];
    }
    return out;
}

enum Special { minimum, maximum, fallback };
constexpr Choice specials[] = {{"MINimum", minimum}, {"MAXimum", maximum}, {"DEFault", fallback}};

}  // namespace

std::optional<int> choose(std::span<const Choice> choices, std::string_view word) {
    for (const Choice& c : choices) {
        if (names(c.name, word)) return c.value;
    }
    return std::nullopt;
}

std::string_view choice_answer(std::span<const Choice> choices, int value) {
    for (const Choice& c : choices) {
        if (c.value == value) return short_form(c.name);
    }
    return {};
}

std::span<const Unit> units() {
    return unit_table;
}

Result<double, ScpiError> numeric_value(const Parameter& p, const NumericParameter& wanted) {
    if (p.kind == Parameter::Kind::string) return standard_error(scpi_error::data_type_error);
    if (p.kind == Parameter::Kind::characters) {
        const auto special = wanted.limits ? choose(specials, p.text) : std::nullopt;
        if (!special) return standard_error(scpi_error::illegal_parameter_value);
        const NumericLimits& l = *wanted.limits;
        return *special == minimum ? l.minimum : *special == maximum ? l.maximum : l.fallback;
    }
    int exponent = 0;
    if (!p.unit.empty()) {
        const Unit* unit = nullptr;
        for (const Unit& u : unit_table) {
            if (u.quantity == wanted.quantity && u.name == p.unit) unit = &u;
        }
        if (unit == nullptr)
            return standard_error(scpi_error::invalid_suffix, units_of(wanted.quantity));
        exponent = unit->exponent;
    }
    return scaled(p.number, exponent - wanted.exponent);
}

}  // namespace zrn::server
