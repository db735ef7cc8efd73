// Terminal keys to PC key bytes, and PC colours to curses colours.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zrn {

// The PC key bytes for one key reported by curses: one byte for a plain key,
// 0 and the scan code for a function or cursor key, nothing for a key the
// PC keyboard does not have.
std::vector<uint8_t> pc_key_bytes(int curses_key);

// The escape sequences the current terminal's description gives for keys
// with a PC key, each with its PC key bytes.  Needs a current curses
// terminal.
std::vector<std::pair<std::string, std::vector<uint8_t>>> described_keys();

// The curses colour number (COLOR_BLACK ... COLOR_WHITE) of the dark
// version of a PC colour: PC 1 is blue, curses 1 is red.
int curses_base_colour(int pc_colour);

}  // namespace zrn
