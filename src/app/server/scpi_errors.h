// Every error this server can queue, written once: its name, its code (the
// standard negative ones and this device's own positive ones) and its
// standard text.  SYST:ERR? answers the code and the text, with the reason
// after "; " where there is one.  The manual page and the README list the
// same rows; a test holds them to this list.
#pragma once

#include <span>
#include <string>
#include <string_view>

// X(name, code, text)
#define ZRN_SCPI_ERRORS(X)                                            \
    X(no_error, 0, "No error")                                        \
    X(syntax_error, -102, "Syntax error")                             \
    X(data_type_error, -104, "Data type error")                       \
    X(parameter_not_allowed, -108, "Parameter not allowed")           \
    X(missing_parameter, -109, "Missing parameter")                   \
    X(mnemonic_too_long, -112, "Program mnemonic too long")           \
    X(undefined_header, -113, "Undefined header")                     \
    X(header_suffix_out_of_range, -114, "Header suffix out of range") \
    X(numeric_data_error, -120, "Numeric data error")                 \
    X(exponent_too_large, -123, "Exponent too large")                 \
    X(invalid_suffix, -131, "Invalid suffix")                         \
    X(suffix_too_long, -134, "Suffix too long")                       \
    X(character_data_too_long, -144, "Character data too long")       \
    X(trigger_ignored, -211, "Trigger ignored")                       \
    X(init_ignored, -213, "Init ignored")                             \
    X(settings_conflict, -221, "Settings conflict")                   \
    X(data_out_of_range, -222, "Data out of range")                   \
    X(too_much_data, -223, "Too much data")                           \
    X(illegal_parameter_value, -224, "Illegal parameter value")       \
    X(hardware_missing, -241, "Hardware missing")                     \
    X(mass_storage_error, -250, "Mass storage error")                 \
    X(file_name_not_found, -256, "File name not found")               \
    X(file_name_error, -257, "File name error")                       \
    X(queue_overflow, -350, "Queue overflow")                         \
    X(no_divider_solution, 101, "No divider solution")                \
    X(no_counter_solution, 102, "No counter solution")                \
    X(link_failed, 103, "Link failed")                                \
    X(not_locked, 104, "Not locked in time")                          \
    X(trace_failed, 105, "Trace not written")

namespace zrn::server {

namespace scpi_error {
// Unscoped, so that a code compares with the number an answer gives; no
// number turns into one by itself, so a call names its error.
enum code : int {
#define ZRN_SCPI_ERROR_ENUM(name, number, text) name = (number),
    ZRN_SCPI_ERRORS(ZRN_SCPI_ERROR_ENUM)
#undef ZRN_SCPI_ERROR_ENUM
};
}  // namespace scpi_error

struct ErrorRow {
    scpi_error::code code;
    std::string_view text;
};

// The rows, in the order above.
std::span<const ErrorRow> error_table();

// An entry of the error queue: the code and its text, a reason after it.
struct ScpiError {
    int code = 0;
    std::string text;
};

std::string_view standard_error_text(scpi_error::code code);
// The standard text, and "; " and the detail when there is one.
ScpiError standard_error(scpi_error::code code, std::string_view detail = {});

}  // namespace zrn::server
