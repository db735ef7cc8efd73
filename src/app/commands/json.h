// The JSON output of the subcommands (--json): one document, its keys in the
// order they are set, numbers as numbers.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace zrn::commands {

using Json = nlohmann::ordered_json;

// The document, indented by two, and a line end.  Out of line, so that the
// writer is compiled once, not in every command that has a --json.
void write_json(std::ostream& out, const Json& document);

// The document on one line, and a line end (JSON Lines).
void write_json_line(std::ostream& out, const Json& document);

}  // namespace zrn::commands
