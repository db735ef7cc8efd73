// Programming words as a command line or standard input gives them: a
// hexadecimal value, with or without 0x, after its name or not.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/state.h"
#include "core/word_layout.h"

namespace zrn::commands {

struct InputWord {
    WordKind kind;
    uint32_t bits;
};

// The word a name names: A0, A1, B, C, D or E, in either case.
std::optional<WordKind> word_name_kind(std::string_view token);

// One hexadecimal word, its length by its digits (up to 6 a 24-bit word, 7
// or 8 an A1) or by the name before it, which it must then be.
Result<InputWord> parse_word(std::string_view token, std::optional<WordKind> named);

// Named words, each NAME=VALUE or NAME VALUE, apart by commas, blanks, tabs
// or line ends: "D=0xA00A24,C=0x9050A1" or the lines `words` prints.  The
// name A stands for A0 or A1 by the value's digits.  A word given twice, or
// both A0 and A1, is refused: which one was meant cannot be told.
Result<std::vector<InputWord>> parse_named_words(std::string_view text);

// The order the chip takes the words in, as F10 sends them with Enter: D,
// C, B, then the A word that starts the divider last; an E word ahead of
// them all.
std::vector<InputWord> in_send_order(std::vector<InputWord> words);

}  // namespace zrn::commands
