// The one schema of the commands' --json output (tests/json_output.schema.json)
// and a small validator of the JSON Schema keywords it uses.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zrn::test {

// The schema file, parsed; throws if it cannot be read or parsed.
const nlohmann::json& output_schema();

// Where document does not match the schema: one line a fault, the JSON
// pointer of the value and why.  Empty when it matches.  root holds the
// $defs that "$ref": "#/$defs/NAME" names.  A keyword the validator does
// not know is a fault too, so that the schema cannot say more than is
// checked.
std::vector<std::string> schema_faults(const nlohmann::json& root, const nlohmann::json& schema,
                                       const nlohmann::json& document);

// The same against the output schema's definition of a command's output,
// by its name in $defs ("solve", "sweep_row", ...).
std::vector<std::string> output_faults(const nlohmann::json& document, std::string_view definition);

}  // namespace zrn::test
