// A programming word as the user reads it, written once for the commands
// and the server.
#pragma once

#include <cstdint>
#include <string>

#include "core/word_layout.h"

namespace zrn::synth {

// A word as hexadecimal: eight digits for A1, six for the others ("0x80804B").
std::string word_hex(WordKind kind, uint32_t bits);

}  // namespace zrn::synth
