// SCPI program messages taken apart: one line of text into its commands
// (separated by ";"), each a header (common "*IDN" or a path of mnemonics
// with numeric suffixes), a query mark and its parameters.  Pure: no state,
// any byte sequence gives commands or an error, never anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/scpi_errors.h"

namespace zrn::server {

// One node of a header: the mnemonic in capitals without its numeric suffix,
// and the suffix if one was given ("SOURce2" -> "SOURCE", 2).
struct Mnemonic {
    std::string name;
    std::optional<long> suffix;
    bool operator==(const Mnemonic&) const = default;
};

struct Parameter {
    enum class Kind {
        number,      // decimal or #H/#Q/#B, with an optional unit
        characters,  // character data: CW, INF, MAX ...
        string,      // quoted string, quotes taken off
    };
    Kind kind = Kind::number;
    double number = 0.0;  // for number
    std::string unit;     // for number, in capitals, "" for none
    std::string text;     // characters in capitals, or the string as given
};

struct ProgramUnit {
    bool common = false;    // "*IDN?": header holds one mnemonic without the '*'
    bool absolute = false;  // began with ':'
    std::vector<Mnemonic> header;
    bool query = false;
    std::vector<Parameter> parameters;
};

// A line split into its units.  Units are taken in order up to the first
// one that does not parse: those before it are in units and may run; error
// says what was wrong with it, and the rest of the line is not taken.
struct ParsedLine {
    std::vector<ProgramUnit> units;
    std::optional<ScpiError> error;
};

ParsedLine parse_line(std::string_view line);

}  // namespace zrn::server
