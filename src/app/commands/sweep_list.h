// A sweep's hop list: one hop a line, the frequency in MHz and optionally
// its own dwell in ms, read from a file or standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zrn {
struct CliContext;
}

namespace zrn::commands {

// The most channels or hops one sweep goes through.
inline constexpr int64_t max_channels = 1'000'000;

// A decimal token as whole millihertz, given in a unit of `decimals`
// decimals to the millihertz (9 for MHz, 6 for kHz); a leading "-" negates.
std::optional<int64_t> millihertz_of(std::string_view text, int decimals);

// One hop of a list: the wanted frequency, and its own dwell if it has one.
struct Hop {
    int64_t wanted = 0;  // millihertz
    std::optional<int> dwell_ms;
    std::size_t line = 0;  // of the list, for messages
};

// The text of a list: a regular file, or standard input for "-".
Result<std::string> read_list(const CliContext& c, std::string_view name);

// The hops of a list: one a line, the frequency in MHz and optionally a
// dwell in ms, apart by blanks, a tab or a comma; empty lines and lines
// from "#" are passed over.  shown names the list in messages.
Result<std::vector<Hop>> parse_hops(std::string_view text, const std::string& shown);

}  // namespace zrn::commands
