#include "core/words.h"

namespace zrn {

// Placeholder until the word layouts land.
void assemble_words(State&) {}
void hotkey(State&) {}

}  // namespace zrn
