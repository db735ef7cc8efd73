// The settings file: 28 values, one per line, in a fixed order, no labels.
//
// Reals are written "%-8.3f", integers as plain decimals, the port address as
// its 16 bits taken as signed; every line ends with CR LF.  Reading takes each
// line whole (LF or CR LF ends it) and converts its leading number, so a line
// of any length stays one value.
#pragma once

#include <string>
#include <string_view>

#include "core/state.h"

namespace zrn {

inline constexpr int settings_lines = 28;

// The text of a settings file holding the saved settings of s.
std::string settings_text(const State& s);

// Stores the values of the lines of text in their variables, in file order,
// and returns how many lines there were (at most settings_lines; the rest of
// the text is ignored).  The variables of missing lines keep their values.
int load_settings(std::string_view text, State& s);

}  // namespace zrn
