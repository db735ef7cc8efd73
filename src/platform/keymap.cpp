/*
 * Translates curses key codes into the bytes a PC keyboard would give, and PC colour numbers into
 * curses ones. A key meets up to three tests in turn: plain byte, function key split by arithmetic
 * into bank and position, then a table of named keys. An empty result means no PC key matches, so
 * callers must cope with zero, one or two bytes.
 */
#include "platform/keymap.h"

#include <curses.h>

#include "platform/console.h"

namespace zrn {
namespace {

// Scan code of function key n (1-12) in one of the four PC banks.
uint8_t function_scan(int n, uint8_t bank_f1, uint8_t bank_f11) {
    // F11 and F12 need a base of their own, as PC scan codes for them do not follow on from F10.
    return n <= 10 ? static_cast<uint8_t>(bank_f1 + n - 1)
                   : static_cast<uint8_t>(bank_f11 + n - 11);
}

}  // namespace

std::vector<uint8_t> pc_key_bytes(int k) {
    // The ERR of curses is negative, so it fails this test and the later ones and yields no bytes.
    if (k >= 0 && k <= 255) {
        // Many terminals send DEL for the Backspace key; unmapped, it would arrive as character
        // 127.
        if (k == 127) return {key::backspace};
        return {static_cast<uint8_t>(k)};
    }
    // xterm's terminfo numbers the modified function keys on: 13-24 with
    // Shift, 25-36 with Ctrl, 37-48 with Ctrl-Shift, 49-60 with Alt.
    if (k >= KEY_F(1) && k <= KEY_F(60)) {
        const int n = k - KEY_F(0);
        // Counting from 0 keeps F12 in its own bank: n = 12 gives bank 0, f 12, while n = 14 gives
        // bank 1, f 2, which is Shift-F2.
        const int bank = (n - 1) / 12;
        const int f = (n - 1) % 12 + 1;
        switch (bank) {
            case 0:
                return {0, function_scan(f, key::f1, key::f11)};
            case 1:
                return {0, function_scan(f, key::shift_f1, key::shift_f11)};
            case 2:
                return {0, function_scan(f, key::ctrl_f1, key::ctrl_f11)};
            case 4:
                return {0, function_scan(f, key::alt_f1, key::alt_f11)};
            default:
                return {};  // Ctrl-Shift function keys do not exist on a PC
        }
    }
    switch (k) {
        case KEY_UP:
            return {0, key::up};
        case KEY_DOWN:
            return {0, key::down};
        case KEY_LEFT:
            return {0, key::left};
        case KEY_RIGHT:
            return {0, key::right};
        case KEY_HOME:
            return {0, key::home};
        case KEY_END:
            return {0, key::end};
        case KEY_PPAGE:
            return {0, key::page_up};
        case KEY_NPAGE:
            return {0, key::page_down};
        case KEY_IC:
            return {0, key::insert};
        case KEY_DC:
            return {0, key::del};
        case KEY_B2:
            return {0, 0x4C};
        case KEY_BTAB:
            return {0, 0x0F};
        case KEY_ENTER:
            return {key::enter};
        case KEY_BACKSPACE:
            return {key::backspace};
        default:
            return {};
    }
}

int curses_base_colour(int pc_colour) {
    static constexpr int map[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    // The mask drops the intensity bit, so light blue (9) becomes 1 and gives COLOR_BLUE, and it
    // keeps every argument inside the table.
    return map[pc_colour & 7];
}

}  // namespace zrn
