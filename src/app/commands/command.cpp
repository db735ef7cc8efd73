/*
 * Builds the texts that the commands print: printf formatting into a string, ASCII case changes,
 * and the wording for failed output and for bad usage.
 */
#include "app/commands/command.h"

#include <cstdarg>
#include <cstdio>
#include <system_error>

namespace zrn::commands {

// The first vsnprintf only measures and uses up args, so the second pass has to read the copy. A
// zero or negative count gives an empty string.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    if (needed > 0) {
        // One byte more for the terminating NUL, trimmed off again below.
        out.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(needed));
    }
    va_end(again);
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

int Command::output_failed(std::string_view then) {
    if (reader_gone()) return exit_code::reader_gone;
    std::string what = "the output could not be written";
    // Error 0 gives no system reason to add.
    if (const int error = output_error(); error != 0)
        what += ": " + std::generic_category().message(error);
    if (!then.empty()) what.append("; ").append(then);
    return bad_input(what);
}

std::string try_help(std::string_view name) {
    std::string text = "Try 'zrn5130 ";
    if (!name.empty()) text.append(name).append(" ");
    return text + "--help'.";
}

}  // namespace zrn::commands
