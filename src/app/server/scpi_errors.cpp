/*
 * Expands the header's error list into a constant table of codes and texts, scanned from the front
 * to find a code's text, and builds error queue entries from it.
 */
#include "app/server/scpi_errors.h"

namespace zrn::server {

namespace {

constexpr ErrorRow rows[] = {
#define ZRN_SCPI_ERROR_ROW(name, number, text) {scpi_error::name, text},
    ZRN_SCPI_ERRORS(ZRN_SCPI_ERROR_ROW)
#undef ZRN_SCPI_ERROR_ROW
};

}  // namespace

std::span<const ErrorRow> error_table() {
    return rows;
}

std::string_view standard_error_text(scpi_error::code code) {
    for (const ErrorRow& r : rows) {
        if (r.code == code) return r.text;
    }
    return "Error";  // not a code of the table: only a cast makes one
}

ScpiError standard_error(scpi_error::code code, std::string_view detail) {
    std::string text(standard_error_text(code));
    // An empty detail adds no separator; with "bad number", code -102 reads "Syntax error; bad
    // number".
    if (!detail.empty()) {
        text += "; ";
        text += detail;
    }
    return {code, std::move(text)};
}

}  // namespace zrn::server
