// Terminal keys to PC key bytes, and PC colours to curses colours.
#pragma once

#include <cstdint>
#include <vector>

namespace zrn {

// The PC key bytes for one key reported by curses: one byte for a plain key,
// 0 and the scan code for a function or cursor key, nothing for a key the
// PC keyboard does not have.
std::vector<uint8_t> pc_key_bytes(int curses_key);

// The curses colour number (COLOR_BLACK ... COLOR_WHITE) of the dark
// version of a PC colour: PC 1 is blue, curses 1 is red.
int curses_base_colour(int pc_colour);

}  // namespace zrn
