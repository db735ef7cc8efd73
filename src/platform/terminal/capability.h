// What the terminal's description says, for the files of the terminal alone.
#pragma once

#include <string_view>

namespace zrn {

// The string capability name of the terminal's description, or nullptr where
// the terminal has none (or it is not a string).
const char* capability(const char* name);

// Sends bytes to the terminal past curses; what it refuses is dropped.
void send_to_terminal(std::string_view bytes);

}  // namespace zrn
