#include "app/commands/json.h"

namespace zrn::commands {

void write_json(std::ostream& out, const Json& document) {
    out << document.dump(2) << '\n';
}

void write_json_line(std::ostream& out, const Json& document) {
    out << document.dump() << '\n';
}

}  // namespace zrn::commands
