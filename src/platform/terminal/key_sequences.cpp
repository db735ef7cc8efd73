#include "platform/terminal/key_sequences.h"

#include <array>
#include <cstdint>

namespace zrn {
namespace {

// The keys that have PC scan codes, with their four variants.
enum class Pad : uint8_t {
    up,
    down,
    left,
    right,
    home,
    end,
    page_up,
    page_down,
    insert,
    del,
    centre,
    back_tab,
    f1,  // f1 + n - 1 is Fn, up to F12
};

struct Scans {
    uint8_t plain, shift, ctrl, alt;  // 0: no such PC key
};

constexpr std::array<Scans, 12> editing_scans = {{
    {0x48, 0x48, 0x8D, 0x98},  // up
    {0x50, 0x50, 0x91, 0xA0},  // down
    {0x4B, 0x4B, 0x73, 0x9B},  // left
    {0x4D, 0x4D, 0x74, 0x9D},  // right
    {0x47, 0x47, 0x77, 0x97},  // home
    {0x4F, 0x4F, 0x75, 0x9F},  // end
    {0x49, 0x49, 0x84, 0x99},  // page up
    {0x51, 0x51, 0x76, 0xA1},  // page down
    {0x52, 0x52, 0x92, 0xA2},  // insert
    {0x53, 0x53, 0x93, 0xA3},  // delete
    {0x4C, 0x4C, 0x8F, 0},     // keypad centre
    {0x0F, 0x0F, 0, 0},        // Shift-Tab
}};

Scans function_scans(int n) {
    if (n <= 10) {
        const auto i = static_cast<uint8_t>(n - 1);
        return {static_cast<uint8_t>(0x3B + i), static_cast<uint8_t>(0x54 + i),
                static_cast<uint8_t>(0x5E + i), static_cast<uint8_t>(0x68 + i)};
    }
    const auto i = static_cast<uint8_t>(n - 11);
    return {static_cast<uint8_t>(0x85 + i), static_cast<uint8_t>(0x87 + i),
            static_cast<uint8_t>(0x89 + i), static_cast<uint8_t>(0x8B + i)};
}

// xterm's modifier parameter is 1 + these bits (8, Meta, no PC key has).
constexpr unsigned shift = 1, alt = 2, ctrl = 4;
constexpr unsigned no_key = 0x100;  // a modifier no PC key has

struct Named {
    Pad pad;
    unsigned mods;
};

Pad function_key(int n) {
    return static_cast<Pad>(static_cast<int>(Pad::f1) + n - 1);
}

std::optional<PcKey> pc_key(Named k) {
    const int index = static_cast<int>(k.pad);
    const bool function = k.pad >= Pad::f1;
    const Scans scans = function ? function_scans(index - static_cast<int>(Pad::f1) + 1)
                                 : editing_scans[static_cast<std::size_t>(index)];
    unsigned mods = k.mods;
    // Shift leaves a PC's cursor keys as they are.
    if (!function) mods &= ~shift;
    uint8_t scan = 0;
    if (mods == 0) {
        scan = scans.plain;
    } else if (mods == shift) {
        scan = scans.shift;
    } else if (mods == ctrl) {
        scan = scans.ctrl;
    } else if (mods == alt) {
        scan = scans.alt;
    }
    if (scan == 0) return std::nullopt;
    return extended_key(scan);
}

// Up to three numeric parameters; an empty one is 0.
struct Params {
    std::array<int, 3> value{};
    std::size_t count = 0;
    bool valid = true;
};

Params parse_params(std::string_view text) {
    Params p;
    if (text.empty()) return p;
    p.count = 1;
    for (char c : text) {
        if (c == ';') {
            if (p.count == p.value.size()) {
                p.valid = false;
                return p;
            }
            ++p.count;
        } else if (c >= '0' && c <= '9') {
            int& v = p.value[p.count - 1];
            // Past any key number: kept from growing, still no key.
            if (v < 10000) v = v * 10 + (c - '0');
        } else {
            p.valid = false;  // a private marker or intermediate: a report, not a key
            return p;
        }
    }
    return p;
}

unsigned modifier(int parameter) {
    if (parameter <= 1) return 0;
    if (parameter > 16) return no_key;
    return static_cast<unsigned>(parameter - 1);
}

// Modifiers of a letter-ended sequence: none, [m], or [1, m].
unsigned letter_mods(const Params& p) {
    switch (p.count) {
        case 0:
            return 0;
        case 1:
            return modifier(p.value[0]);
        case 2:
            return p.value[0] <= 1 ? modifier(p.value[1]) : no_key;
        default:
            return no_key;
    }
}

std::optional<Pad> letter_key(char final) {
    switch (final) {
        case 'A':
            return Pad::up;
        case 'B':
            return Pad::down;
        case 'C':
            return Pad::right;
        case 'D':
            return Pad::left;
        case 'H':
            return Pad::home;
        case 'F':
            return Pad::end;
        case 'E':
        case 'G':
            return Pad::centre;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return function_key(final - 'P' + 1);
        default:
            return std::nullopt;
    }
}

// rxvt's lower-case arrows: ESC [ a..d with Shift, ESC O a..d with Ctrl.
std::optional<Pad> rxvt_arrow(char final) {
    switch (final) {
        case 'a':
            return Pad::up;
        case 'b':
            return Pad::down;
        case 'c':
            return Pad::right;
        case 'd':
            return Pad::left;
        default:
            return std::nullopt;
    }
}

// The keys numbered ESC [ n ~.  25-34 are F13-F20, which the Linux console
// and rxvt send for Shift-F3 to Shift-F10.
std::optional<Named> numbered_key(int n) {
    switch (n) {
        case 1:
        case 7:
            return Named{Pad::home, 0};
        case 2:
            return Named{Pad::insert, 0};
        case 3:
            return Named{Pad::del, 0};
        case 4:
        case 8:
            return Named{Pad::end, 0};
        case 5:
            return Named{Pad::page_up, 0};
        case 6:
            return Named{Pad::page_down, 0};
        case 23:
            return Named{function_key(11), 0};
        case 24:
            return Named{function_key(12), 0};
        case 25:
        case 26:
            return Named{function_key(n - 22), shift};
        case 28:
        case 29:
            return Named{function_key(n - 23), shift};
        default:
            break;
    }
    if (n >= 11 && n <= 15) return Named{function_key(n - 10), 0};
    if (n >= 17 && n <= 21) return Named{function_key(n - 11), 0};
    if (n >= 31 && n <= 34) return Named{function_key(n - 24), shift};
    return std::nullopt;
}

std::optional<Named> csi_key(std::string_view body) {
    const char final = body.back();
    if (body.size() == 2 && body[0] == '[') {
        if (final >= 'A' && final <= 'E') return Named{function_key(final - 'A' + 1), 0};
        return std::nullopt;
    }
    const Params p = parse_params(body.substr(0, body.size() - 1));
    if (!p.valid) return std::nullopt;
    if (const auto pad = letter_key(final)) return Named{*pad, letter_mods(p)};
    if (p.count == 0) {
        if (final == 'Z') return Named{Pad::back_tab, 0};
        if (const auto pad = rxvt_arrow(final)) return Named{*pad, shift};
        return std::nullopt;
    }
    unsigned suffix = 0;
    switch (final) {
        case '~':
            break;
        case '$':
            suffix = shift;
            break;
        case '^':
            suffix = ctrl;
            break;
        case '@':
            suffix = ctrl | shift;
            break;
        default:
            return std::nullopt;
    }
    if (p.count > 2) return std::nullopt;
    auto key = numbered_key(p.value[0]);
    if (!key) return std::nullopt;
    key->mods |= suffix | (p.count == 2 ? modifier(p.value[1]) : 0);
    return key;
}

// What the numeric keypad types in application mode: ESC O and a letter.
std::optional<uint8_t> keypad_char(char final) {
    if (final >= 'p' && final <= 'y') return static_cast<uint8_t>('0' + (final - 'p'));
    switch (final) {
        case 'M':
            return uint8_t{13};
        case 'I':
            return uint8_t{9};
        case 'X':
            return uint8_t{'='};
        case 'j':
            return uint8_t{'*'};
        case 'k':
            return uint8_t{'+'};
        case 'l':
            return uint8_t{','};
        case 'm':
            return uint8_t{'-'};
        case 'n':
            return uint8_t{'.'};
        case 'o':
            return uint8_t{'/'};
        default:
            return std::nullopt;
    }
}

}  // namespace

// The scan code of Alt and a letter or digit.
std::optional<PcKey> alt_char(char c) {
    static constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr uint8_t row_start[] = {0x10, 0x1E, 0x2C};
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::size_t r = 0; r < 3; ++r) {
        const auto at = rows[r].find(c);
        if (at != std::string_view::npos)
            return extended_key(static_cast<uint8_t>(row_start[r] + at));
    }
    if (c >= '1' && c <= '9') return extended_key(static_cast<uint8_t>(0x78 + (c - '1')));
    if (c == '0') return extended_key(0x81);
    return std::nullopt;
}

// A whole ESC [ or ESC O sequence, with Alt added if alt_prefix.
std::optional<PcKey> built_in(std::string_view s, bool alt_prefix) {
    const std::string_view body = s.substr(2);
    const unsigned extra = alt_prefix ? alt : 0;
    std::optional<Named> named;
    if (s[1] == '[') {
        named = csi_key(body);
    } else {
        const char final = body.back();
        const Params p = parse_params(body.substr(0, body.size() - 1));
        if (!p.valid) return std::nullopt;
        if (const auto pad = letter_key(final)) {
            named = Named{*pad, letter_mods(p)};
        } else if (p.count == 0 && rxvt_arrow(final)) {
            named = Named{*rxvt_arrow(final), ctrl};
        } else if (p.count == 0 && !alt_prefix) {
            if (const auto ch = keypad_char(final)) return plain_key(*ch);
        }
    }
    if (!named) return std::nullopt;
    named->mods |= extra;
    return pc_key(*named);
}

}  // namespace zrn
