/*
 * Turns curses key codes into the bytes a PC program would read, and PC colour numbers into curses
 * ones. The key table is also used in reverse: the terminal's description is asked for its
 * sequence under a capability name, and the matching curses code goes through the same table to
 * get the bytes. learn_terminal_keys teaches the resulting pairs to the decoder, which tells plain
 * keys from extended ones by the length of the bytes, one or two. No state is kept here, but the
 * description lookup needs curses to be started first.
 */
#include "platform/terminal/keymap.h"

#include <curses.h>

#include "platform/terminal/console.h"

namespace zrn {
namespace {

// Scan code of function key n (1-12) in one of the four PC banks.
uint8_t function_scan(int n, uint8_t bank_f1, uint8_t bank_f11) {
    // F11 and F12 count from a base of their own, not on from F10: n = 12 gives bank_f11 + 1.
    return n <= 10 ? static_cast<uint8_t>(bank_f1 + n - 1)
                   : static_cast<uint8_t>(bank_f11 + n - 11);
}

}  // namespace

std::vector<uint8_t> pc_key_bytes(int k) {
    if (k >= 0 && k <= 255) {
        // Many terminals send DEL (127) for the Backspace key.
        if (k == 127) return {key::backspace};
        // Ctrl-@ on a PC is 0 and scan code 3: a NUL alone would take the
        // next key's byte for its scan code.
        if (k == 0) return {0, 3};
        return {static_cast<uint8_t>(k)};
    }
    // xterm's terminfo numbers the modified function keys on: 13-24 with
    // Shift, 25-36 with Ctrl, 37-48 with Ctrl-Shift, 49-60 with Alt.
    if (k >= KEY_F(1) && k <= KEY_F(60)) {
        // Counting from zero keeps F12 in its own bank: n = 12 gives bank 0 and f = 12, while n =
        // 15 gives bank 1 and f = 3, which is Shift-F3.
        const int n = k - KEY_F(0);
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
        // Shift leaves a PC's cursor keys as they are.
        case KEY_SR:
            return {0, key::up};
        // curses has no codes named for Shift-Up and Shift-Down; terminals report them as its
        // scroll keys, KEY_SR and KEY_SF.
        case KEY_SF:
            return {0, key::down};
        case KEY_SLEFT:
            return {0, key::left};
        case KEY_SRIGHT:
            return {0, key::right};
        case KEY_SHOME:
            return {0, key::home};
        case KEY_SEND:
            return {0, key::end};
        case KEY_SPREVIOUS:
            return {0, key::page_up};
        case KEY_SNEXT:
            return {0, key::page_down};
        case KEY_SIC:
            return {0, key::insert};
        case KEY_SDC:
            return {0, key::del};
        case KEY_BTAB:
            return {0, 0x0F};
        case KEY_ENTER:
            return {key::enter};
        case KEY_BACKSPACE:
            return {key::backspace};
        // Codes that are no key, such as ERR (negative) or KEY_RESIZE, end here too.
        default:
            return {};
    }
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> described_keys() {
    struct Capability {
        const char* name;
        int curses_key;
    };
    // Name and code in a row must mean the same key: the name fetches the sequence, the code its
    // bytes.
    static constexpr Capability capabilities[] = {
        {"kcuu1", KEY_UP},    {"kcud1", KEY_DOWN}, {"kcub1", KEY_LEFT}, {"kcuf1", KEY_RIGHT},
        {"khome", KEY_HOME},  {"kend", KEY_END},   {"kpp", KEY_PPAGE},  {"knp", KEY_NPAGE},
        {"kich1", KEY_IC},    {"kdch1", KEY_DC},   {"kb2", KEY_B2},     {"kcbt", KEY_BTAB},
        {"kent", KEY_ENTER},  {"kri", KEY_SR},     {"kind", KEY_SF},    {"kLFT", KEY_SLEFT},
        {"kRIT", KEY_SRIGHT}, {"kHOM", KEY_SHOME}, {"kEND", KEY_SEND},  {"kPRV", KEY_SPREVIOUS},
        {"kNXT", KEY_SNEXT},  {"kIC", KEY_SIC},    {"kDC", KEY_SDC},
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> keys;
    const auto add = [&keys](const char* name, int curses_key) {
        const char* sequence = tigetstr(name);
        // tigetstr gives null for a capability the terminal lacks and -1 for a name that is not a
        // string capability.
        if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1) || *sequence == '\0')
            return;
        auto bytes = pc_key_bytes(curses_key);
        // The sequence is copied into a std::string, so the list does not lean on curses' memory.
        // Keys without PC bytes, such as kf37 to kf48, are left out.
        if (!bytes.empty()) keys.emplace_back(sequence, std::move(bytes));
    };
    for (const auto& c : capabilities)
        add(c.name, c.curses_key);
    for (int n = 1; n <= 60; ++n)
        add(("kf" + std::to_string(n)).c_str(), KEY_F(n));
    return keys;
}

int curses_base_colour(int pc_colour) {
    static constexpr int map[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    // The mask drops the bright bit and keeps the index within the table: 12 becomes 4, COLOR_RED.
    // Brightness is left to the caller.
    return map[pc_colour & 7];
}

}  // namespace zrn
