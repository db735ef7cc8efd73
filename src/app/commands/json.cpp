#include "app/commands/json.h"

namespace zrn::commands {

// A string that is no UTF-8 (a file name of stray bytes) is written with
// U+FFFD for each bad byte: JSON has no way to carry it, and a document is
// better than no document.
void write_json(std::ostream& out, const Json& document) {
    out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void write_json_line(std::ostream& out, const Json& document) {
    out << document.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace zrn::commands
