// The PC key of one whole escape sequence, as the common terminals send it:
// xterm-style CSI with modifiers, SS3, the Linux console's ESC [ [, rxvt's
// suffixes, and Alt with a letter or digit.
#pragma once

#include <optional>
#include <string_view>

#include "platform/terminal/key_decoder.h"

namespace zrn {

// A whole ESC [ or ESC O sequence, with Alt added if alt_prefix; nothing when
// no PC key sends it.
std::optional<PcKey> built_in(std::string_view s, bool alt_prefix);

// The scan code of Alt and a letter or digit.
std::optional<PcKey> alt_char(char c);

}  // namespace zrn
