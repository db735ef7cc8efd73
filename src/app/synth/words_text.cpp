/*
 * Formats a word in upper-case hexadecimal, zero-padded but never cut to its width.
 */
#include "app/synth/words_text.h"

#include <cstdio>

namespace zrn::synth {

std::string word_hex(WordKind kind, uint32_t bits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, kind == WordKind::a1 ? "0x%08X" : "0x%06X", bits);
    return buffer;
}

}  // namespace zrn::synth
