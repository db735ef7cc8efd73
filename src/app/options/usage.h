// Usage texts written from the option tables, so that what --help says an
// option is cannot drift from what the parser takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/options/arguments.h"

namespace zrn {

// The widest a generated line of a usage text runs.
inline constexpr std::size_t usage_width = 79;

// One entry: "  " and LEFT, padded to COLUMN (two blanks after a LEFT that
// reaches it), then the lines of TEXT, the further ones from COLUMN.
std::string usage_entry(std::string_view left, std::string_view text, std::size_t column);

// The entries of the table's rows in their order, paragraphs as they stand.
std::string usage_entries(const OptionTable& table);

// A command's usage: the prose above its options, their entries, the prose
// below.
std::string write_usage(std::string_view head, const OptionTable& table, std::string_view tail);

// TEXT broken at blanks into lines that fit from COLUMN to usage_width, for
// an entry whose words come from another table.
std::string wrap(std::string_view text, std::size_t column);

}  // namespace zrn
