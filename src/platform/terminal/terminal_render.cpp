// The renderer: the grid's cells, in the terminal's colours, through curses.
#include <curses.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/terminal/keymap.h"
#include "platform/terminal/terminal.h"

namespace zrn {
namespace {

struct Rgb {
    int r, g, b;
};

// The PC's sixteen text colours.
constexpr std::array<Rgb, 16> pc_rgb = {{{0x00, 0x00, 0x00},
                                         {0x00, 0x00, 0xAA},
                                         {0x00, 0xAA, 0x00},
                                         {0x00, 0xAA, 0xAA},
                                         {0xAA, 0x00, 0x00},
                                         {0xAA, 0x00, 0xAA},
                                         {0xAA, 0x55, 0x00},
                                         {0xAA, 0xAA, 0xAA},
                                         {0x55, 0x55, 0x55},
                                         {0x55, 0x55, 0xFF},
                                         {0x55, 0xFF, 0x55},
                                         {0x55, 0xFF, 0xFF},
                                         {0xFF, 0x55, 0x55},
                                         {0xFF, 0x55, 0xFF},
                                         {0xFF, 0xFF, 0x55},
                                         {0xFF, 0xFF, 0xFF}}};

// Entry n (16-255) of the palette xterm set and nearly every terminal
// keeps: a 6 x 6 x 6 cube, then 24 greys.
constexpr Rgb palette_256(int n) {
    constexpr std::array<int, 6> level = {0, 95, 135, 175, 215, 255};
    if (n >= 232) {
        const int grey = 8 + 10 * (n - 232);
        return {grey, grey, grey};
    }
    const int i = n - 16;
    return {level[static_cast<std::size_t>(i / 36)], level[static_cast<std::size_t>(i / 6 % 6)],
            level[static_cast<std::size_t>(i % 6)]};
}

constexpr std::array<int, 16> nearest_entries = [] {
    std::array<int, 16> out{};
    for (std::size_t pc = 0; pc < out.size(); ++pc) {
        int best = 16;
        int best_distance = -1;
        for (int n = 16; n < 256; ++n) {
            const Rgb a = pc_rgb[pc];
            const Rgb b = palette_256(n);
            const int d =
                (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
            if (best_distance < 0 || d < best_distance) {
                best = n;
                best_distance = d;
            }
        }
        out[pc] = best;
    }
    return out;
}();

}  // namespace

int nearest_256_colour(int pc) {
    return nearest_entries[static_cast<std::size_t>(pc & 15)];
}

std::string pc_colour_rgb(int pc) {
    const Rgb c = pc_rgb[static_cast<std::size_t>(pc & 15)];
    char rgb[16];
    std::snprintf(rgb, sizeof rgb, "rgb:%02x/%02x/%02x", static_cast<unsigned>(c.r),
                  static_cast<unsigned>(c.g), static_cast<unsigned>(c.b));
    return rgb;
}

void TerminalConsole::set_up_colours() {
    if (!has_colors()) return;
    start_color();
    if (COLORS >= 256 && COLOR_PAIRS >= 128) {
        colours_ = 256;
    } else if (COLORS >= 16 && COLOR_PAIRS >= 128) {
        colours_ = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        colours_ = 8;
    }
    if (colours_ == 0) return;
    // The curses colour that shows PC colour pc.  The ANSI colours are
    // whatever a terminal's theme makes of them (many show brown as yellow,
    // and the yellow text on it cannot be read); the palette's entries from
    // 16 up are the same everywhere.
    const auto curses_colour = [this](int pc) {
        if (colours_ == 256) return nearest_256_colour(pc);
        return curses_base_colour(pc & 7) + (pc >= 8 ? 8 : 0);
    };
    // Pair 0 is black on black, the PC's colour 0 on background 0.
    assume_default_colors(curses_colour(0), curses_colour(0));
    const int fg_count = colours_ == 8 ? 8 : 16;
    for (int fg = 0; fg < fg_count; ++fg) {
        for (int bg = 0; bg < 8; ++bg) {
            const int pair = fg * 8 + bg;
            if (pair == 0) continue;
            init_pair(static_cast<short>(pair), static_cast<short>(curses_colour(fg)),
                      static_cast<short>(curses_colour(bg)));
        }
    }
}

int TerminalConsole::attributes(const Cell& cell) const {
    int fg = cell.fg & 15;
    const int bg = cell.bg & 7;
    int attrs = A_NORMAL;
    if (colours_ == 8 && fg >= 8) {
        attrs |= A_BOLD;
        fg -= 8;
    } else if (colours_ == 0) {
        // What the colours tell apart, by attributes: the help bars and the
        // box of a value being typed stand on light grey, reversed; the
        // ERROR flags and the key names are red, underlined; bright text
        // is bold.  The dark backgrounds all show as the terminal's own.
        if (bg == 7) attrs |= A_REVERSE;
        if (fg >= 8) attrs |= A_BOLD;
        if ((fg & 7) == 4) attrs |= A_UNDERLINE;
        return attrs;
    }
    return attrs | static_cast<int>(COLOR_PAIR(fg * 8 + bg));
}

// Puts every cell of the grid into curses' picture of the screen; curses
// compares that with what the terminal shows and sends only the difference.
void TerminalConsole::render() {
    if (too_small_) {
        show_notice();
        return;
    }
    for (int row = 1; row <= screen_rows; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
            const Cell& cell = shown_.at(column, row);
            // A byte past ASCII stands for a character the cell cannot
            // show (from a typed file name): it shows as a question mark.
            const chtype ch = cell.ch >= 127 ? '?' : cell.ch >= 32 ? cell.ch : ' ';
            mvaddch(row - 1, column - 1, ch | static_cast<chtype>(attributes(cell)));
        }
    }
    curs_set(cursor_.visible ? 1 : 0);
    move(cursor_.row - 1, cursor_.column - 1);
    refresh();
}

void TerminalConsole::present(const Grid& grid, const CursorState& cursor) {
    shown_ = grid;
    cursor_ = cursor;
    if (repaint_ && !first_) put_modes_back();
    // curses' clear() makes the next refresh clear the terminal and send
    // every cell, whatever curses thinks the terminal shows.
    if (first_ || repaint_) clear();
    first_ = false;
    repaint_ = false;
    render();
}

}  // namespace zrn
