// The bit-map screen: the programming words of the current device mode and
// A-word length, one row of digits per word under a numbered bit header,
// with the field labels above.  On F5 it waits for a key; on F10 it goes on
// to the word-selection dialog and the transfer.
#include <array>
#include <string_view>

#include "core/word_layout.h"
#include "core/words.h"
#include "ui/look.h"
#include "ui/pane.h"
#include "ui/ui.h"

namespace zrn {
namespace {

constexpr int text_colour = look::bitmap_text;

using Row = std::array<int, 32>;

// The 24-bit words, in the order of their rows on the screen.
constexpr WordKind short_words[] = {WordKind::a0, WordKind::b, WordKind::c, WordKind::d,
                                    WordKind::e};

int colour_of(const WordLayout& layout, int entry) {
    for (const LayoutEntry& e : layout.entries) {
        if (entry <= e.hi() && entry >= e.lo) return look::bitmap_digit(e.shade);
    }
    return text_colour;
}

// Prints entries hi..lo of a map row, each as " %d " in its field's colour.
void print_entries(Console& con, const Row& row, int hi, int lo, const WordLayout& layout) {
    for (int k = hi; k >= lo; --k) {
        con.set_text_colour(colour_of(layout, k));
        con.print(" %d ", row[static_cast<std::size_t>(k)]);
    }
}

constexpr const char* header_31_8 =
    "\n\r   | 31 30 29 28 27 26 25 24 23 22 21 20 19 18 17 16 15 14 13 12 11 10  9  8 |";
constexpr const char* header_7_0 =
    "\n\r   |                                                  7  6  5  4  3  2  1  0 |";
constexpr const char* header_23_0 =
    "   | 23 22 21 20 19 18 17 16 15 14 13 12 11 10  9  8  7  6  5  4  3  2  1  0 |";

// The "=" line under the label block and the bit numbers again above the
// values.
void print_separator(Console& con) {
    con.set_text_colour(look::title);
    con.print("\n\r");
    for (int i = 0; i < 80; ++i)
        con.print("=");
    con.set_text_colour(text_colour);
    con.print("\r%s", header_23_0);
}

void print_label_line(Console& con, std::string_view line) {
    if (!line.empty()) con.print("\n\r%.*s", static_cast<int>(line.size()), line.data());
}

void print_labels(Program& p) {
    Console& con = p.con;
    const State& s = p.s;
    con.set_text_colour(text_colour);
    if (s.devlong == 1) {
        const WordLayout a1 = word_layout(WordKind::a1, s.devmode, s.pll1pr);
        con.print("%s", header_31_8);
        print_label_line(con, a1.labels);
        con.print("%s", header_7_0);
        print_label_line(con, a1.second_labels);
    } else if (s.devlong == 0) {
        con.print("\n\r%s", header_23_0);
        for (WordKind kind : short_words)
            print_label_line(con, word_layout(kind, s.devmode, s.pll1pr).labels);
        print_separator(con);
    }
}

// A word's name and its fixed lead-in entries, in white.  Returns the entry
// below the lead-in, where the fields begin.
int print_lead_in(Console& con, WordKind kind, const Row& row, const WordLayout& layout) {
    const std::string_view name = word_name(kind);
    const LayoutEntry& lead = layout.entries.front();
    con.set_text_colour(text_colour);
    con.print("\n\r%2.*s |", static_cast<int>(name.size()), name.data());
    for (int k = lead.hi(); k >= lead.lo; --k)
        con.print("  %d", row[static_cast<std::size_t>(k)]);
    con.print(" ");
    return lead.lo - 1;
}

// The 32-bit A1 word on two screen rows: entries 31..8, then 7..0 under the
// second bit header.
void print_a1(Program& p) {
    Console& con = p.con;
    const State& s = p.s;
    const WordLayout layout = word_layout(WordKind::a1, s.devmode, s.pll1pr);
    const Row& a = s.map[0];
    const int top = print_lead_in(con, WordKind::a1, a, layout);
    print_entries(con, a, top, a1_second_row_entries, layout);
    // Carries on in the colour of the last entry printed.
    con.print("|\n\r%53s", "");
    print_entries(con, a, a1_second_row_entries - 1, 0, layout);
    con.set_text_colour(text_colour);
    con.print("|");
}

// One 24-bit word: its lead-in entries in white, the rest in field colours.
void print_short(Program& p, WordKind kind) {
    Console& con = p.con;
    const State& s = p.s;
    const WordLayout layout = word_layout(kind, s.devmode, s.pll1pr);
    const Row& row = s.map[static_cast<std::size_t>(word_row(kind))];
    print_entries(con, row, print_lead_in(con, kind, row, layout), 0, layout);
    con.set_text_colour(text_colour);
    con.print("|");
}

void print_values(Program& p) {
    if (p.s.devlong == 1) {
        print_a1(p);
    } else if (p.s.devlong == 0) {
        for (WordKind kind : short_words)
            print_short(p, kind);
    }
}

}  // namespace

void bitmap(Program& p) {
    Console& con = p.con;
    State& s = p.s;
    set_window(con, look::whole_screen);
    con.set_cursor_shape(CursorShape::hidden);
    con.set_text_colour(look::pane_background);
    clear_pane_rows(con, 25);
    // Every row blanked: a new screen, so the terminal is painted afresh.
    con.repaint();

    if (s.devmode == 0 || s.devmode == 1) {
        con.move_cursor(1, 1);
        con.set_text_colour(look::title);
        con.print(
            "==================================BIT MAP=======================================");
        con.set_text_colour(text_colour);
        con.move_cursor(1, 2);
        con.print("   |firstin                                                            lastin|");
        con.print(
            "\n\r   | MSB                                                                 LSB |");
        print_labels(p);
        assemble_words(s);
        print_values(p);
    }

    if (s.sendflag == 0) {
        help4men(p);
        // Any key leaves, not only the Escape the bar names.  Only one byte
        // is taken: the scan code of an extended key stays for the command
        // loop.
        con.read_key();
    } else {
        send(p);
        con.wait_milliseconds(1200);
        s.sendflag = 0;
    }
}

}  // namespace zrn
