// The bit-map screen: the programming words of the current device mode and
// A-word length, one row of digits per word under a numbered bit header,
// with the field labels above.  On F5 it waits for a key; on F10 it goes on
// to the word-selection dialog and the transfer.
#include <initializer_list>

#include "core/words.h"
#include "ui/ui.h"

namespace zrn {
namespace {

constexpr int white = 15;
constexpr int yellow = 14;

// A run of entries hi..lo shown in one colour.  Entries outside every field
// of a row are fixed bits, shown in white.
struct Field {
    int hi;
    int lo;
    int colour;
};
using Fields = std::initializer_list<Field>;

int colour_of(Fields fields, int entry) {
    for (const Field& f : fields) {
        if (entry <= f.hi && entry >= f.lo) return f.colour;
    }
    return white;
}

// Prints entries hi..lo of a map row, each as " %d " in its field's colour.
void print_entries(Console& con, const std::array<int, 32>& row, int hi, int lo, Fields fields) {
    for (int k = hi; k >= lo; --k) {
        con.set_text_colour(colour_of(fields, k));
        con.print(" %d ", row[static_cast<std::size_t>(k)]);
    }
}

constexpr const char* header_31_8 =
    "\n\r   | 31 30 29 28 27 26 25 24 23 22 21 20 19 18 17 16 15 14 13 12 11 10  9  8 |";
constexpr const char* header_7_0 =
    "\n\r   |                                                  7  6  5  4  3  2  1  0 |";
constexpr const char* cn_label =
    "\n\r   |                                                  ----------CN---------- |";
constexpr const char* header_23_0 =
    "   | 23 22 21 20 19 18 17 16 15 14 13 12 11 10  9  8  7  6  5  4  3  2  1  0 |";

void print_header_23_0(Console& con) {
    con.print("\n\r%s", header_23_0);
}

// The "=" line under the label block and the bit numbers again above the
// values.
void print_separator(Console& con) {
    con.set_text_colour(yellow);
    con.print("\n\r");
    for (int i = 0; i < 80; ++i)
        con.print("=");
    con.set_text_colour(white);
    con.print("\r%s", header_23_0);
}

void print_labels(Program& p) {
    Console& con = p.con;
    const State& s = p.s;
    con.set_text_colour(white);
    if (s.devmode == 0) {
        if (s.devlong == 1) {
            con.print("%s", header_31_8);
            if (s.pll1pr == 1) {
                con.print(
                    "\n\rA1 |  0 ---NF--- ---------------NM1-----------------  "
                    "---------NM2---------- |");
            } else if (s.pll1pr == 2) {
                con.print(
                    "\n\rA1 |  0 ---NF--- ---------------NM1-----------------  "
                    "----NM3---  ----NM2--- |");
            }
            con.print("%s", header_7_0);
            con.print("%s", cn_label);
        } else if (s.devlong == 0) {
            print_header_23_0(con);
            if (s.pll1pr == 1) {
                con.print(
                    "\n\rA0 |  0 ---NF--- ---------------NM1-----------------  "
                    "---------NM2---------- |");
            } else if (s.pll1pr == 2) {
                con.print(
                    "\n\rA0 |  0 ---NF--- ---------------NM1-----------------  "
                    "----NM3---  ----NM2--- |");
            }
            con.print(
                "\n\r B |  1  0  0  0  0  0  0  0 -----------CN----------  ----CK----  -CL-  -PR- "
                "|");
            con.print(
                "\n\r C |  1  0  0  1 ---------------NA------------------  PA                     "
                "|");
            con.print(
                "\n\r D |  1  0  1  0 ---------------NR------------------  -SM-  EM -SA-  EA FM "
                "LG|");
            con.print(
                "\n\r E |  1  1  1  1                                                        --T- "
                "|");
            print_separator(con);
        }
    } else {
        if (s.devlong == 1) {
            con.print("%s", header_31_8);
            con.print(
                "\n\rA1 |  0 ----NF----- -----------------------N-----------------------------  0 "
                "|");
            con.print("%s", header_7_0);
            con.print("%s", cn_label);
        } else if (s.devlong == 0) {
            print_header_23_0(con);
            con.print(
                "\n\rA0 |  0 --- NF----- -----------------------N-----------------------------  0 "
                "|");
            con.print(
                "\n\r B |  1  0  0  0 -----G----- ------------CN---------  ----CK----  -CL- "
                "MCPACP|");
            con.print(
                "\n\r C |  1  0  0  1 ----------------NA------------------ PA ----FMOD-----  0  1 "
                "|");
            con.print(
                "\n\r D |  1  0  1  0 ----------------NR------------------ -SM-  EM -SA-  EA 0  0 "
                "|");
            con.print(
                "\n\r E |  1  1  1  1                                                        -T-- "
                "|");
            print_separator(con);
        }
    }
}

// The 32-bit A1 word on two screen rows: entries 31..8, then 7..0 under the
// second bit header.
void print_a1(Program& p) {
    Console& con = p.con;
    const State& s = p.s;
    const auto& a = s.map[0];
    con.set_text_colour(white);
    con.print("\n\rA1 |  %d ", a[31]);
    if (s.devmode == 0 && s.pll1pr == 1) {
        print_entries(con, a, 30, 8, {{30, 28, 13}, {27, 16, 10}, {15, 8, 14}});
    } else if (s.devmode == 0) {
        print_entries(con, a, 30, 8, {{30, 28, 13}, {27, 16, 10}, {15, 12, 14}, {11, 8, 12}});
    } else {
        print_entries(con, a, 30, 8, {{30, 27, 10}, {26, 9, 14}});
    }
    // Carries on in the colour of the last entry printed.
    con.print("|\n\r%53s", "");
    print_entries(con, a, 7, 0, {{7, 0, s.devmode == 0 ? 11 : 13}});
    con.set_text_colour(white);
    con.print("|");
}

// One 24-bit word: its lead-in entries in white, the rest in field colours.
void print_short(Console& con, const char* letter, const std::array<int, 32>& row, int lead_ins,
                 Fields fields) {
    con.set_text_colour(white);
    con.print("\n\r%s |", letter);
    for (int k = 23; k > 23 - lead_ins; --k)
        con.print("  %d", row[static_cast<std::size_t>(k)]);
    con.print(" ");
    print_entries(con, row, 23 - lead_ins, 0, fields);
    con.set_text_colour(white);
    con.print("|");
}

void print_values(Program& p) {
    Console& con = p.con;
    const State& s = p.s;
    if (s.devlong == 1) {
        print_a1(p);
        return;
    }
    if (s.devlong != 0) return;
    const auto& m = s.map;
    if (s.devmode == 0) {
        if (s.pll1pr == 1) {
            print_short(con, "A0", m[0], 1, {{22, 20, 10}, {19, 8, 14}, {7, 0, 12}});
        } else {
            print_short(con, "A0", m[0], 1, {{22, 20, 10}, {19, 8, 14}, {7, 4, 12}, {3, 0, 11}});
        }
        print_short(con, " B", m[1], 4, {{15, 8, 13}, {7, 4, 10}, {3, 2, 14}, {1, 0, 12}});
        print_short(con, " C", m[2], 4, {{19, 8, 11}, {7, 7, 13}});
        print_short(
            con, " D", m[3], 4,
            {{19, 8, 10}, {7, 6, 14}, {5, 5, 12}, {4, 3, 11}, {2, 2, 13}, {1, 1, 10}, {0, 0, 14}});
    } else {
        print_short(con, "A0", m[0], 1, {{22, 19, 10}, {18, 1, 14}});
        print_short(con, " B", m[1], 4,
                    {{19, 16, 12}, {15, 8, 11}, {7, 4, 13}, {3, 2, 10}, {1, 1, 14}, {0, 0, 12}});
        print_short(con, " C", m[2], 4, {{19, 8, 11}, {7, 7, 13}, {6, 2, 10}});
        print_short(con, " D", m[3], 4,
                    {{19, 8, 14}, {7, 6, 12}, {5, 5, 11}, {4, 3, 13}, {2, 2, 10}});
    }
    print_short(con, " E", m[4], 4, {{1, 0, 14}});
}

}  // namespace

void bitmap(Program& p) {
    Console& con = p.con;
    State& s = p.s;
    con.set_window(1, 1, 80, 25);
    con.set_cursor_shape(CursorShape::hidden);
    con.set_background_colour(1);
    con.set_text_colour(1);
    for (int row = 1; row <= 25; ++row) {
        con.move_cursor(1, row);
        con.clear_to_end_of_line();
    }
    con.move_cursor(1, 1);
    con.set_text_colour(yellow);

    if (s.devmode == 0 || s.devmode == 1) {
        con.move_cursor(1, 1);
        con.set_text_colour(yellow);
        con.print(
            "==================================BIT MAP=======================================");
        con.set_text_colour(white);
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
