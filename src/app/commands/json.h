// The JSON output of the subcommands (--json): one document, its keys in the
// order they are set, numbers as numbers.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace zrn::commands {

using Json = nlohmann::ordered_json;

// The document, indented by two, and a line end.
inline void write_json(std::ostream& out, const Json& document) {
    out << document.dump(2) << '\n';
}

}  // namespace zrn::commands
