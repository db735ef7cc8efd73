// The program's screens and commands.  Each works on the Program it is given
// and on nothing else.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ui/look.h"
#include "ui/program.h"

namespace zrn {

// Sets one of the windows the screens draw in.
inline void set_window(Console& con, const look::Window& w) {
    con.set_window(w.left, w.top, w.right, w.bottom);
}

// Start-up, the command loop (the lock indicator kept up, each key run
// from the table below) and the exit.
void mainmenu(Program& p);

// What the command loop does once a command has run: end, nothing more,
// draw the whole working screen again, or, after a charge-pump hotkey, only
// the main pane.  Whatever is redrawn, the lock indicator is drawn again on
// the next pass.
enum class AfterCommand : uint8_t { end_loop, nothing, full_redraw, hotkey_redraw };

// A row of the command loop's table: the key byte, its command, what then.
struct Command {
    uint8_t key;
    void (*run)(Program& p);
    AfterCommand then;
};

// The command loop's table, and its row for a key byte (none for a key
// without a command).
std::span<const Command> commands();
const Command* find_command(uint8_t key_byte);

// The opening screen: a blue box grows from the centre, then the title page.
void greet(Program& p);
// The key-help bars at the foot of the screen, rows 24-25.
void help1menu(Program& p);  // the command loop's: the F-keys and Ctrl-Q
void help2men(Program& p);   // a pane's editor: cursor keys, Enter, Esc
void help3men(Program& p);   // while a cell is typed in: end it with Enter
void help4men(Program& p);   // under the bit map, row 25 only: Esc returns

// Field cursor navigation: moves the cursor over a pane's value cells and
// takes the text typed into one; returns the outcome.
uint16_t movecurs(Program& p, uint16_t first_row, uint16_t last_row);

// The main PLL editor (F1); works out the divider solution on leaving when
// its inputs were typed.
void pll1(Program& p);
// The main PLL pane, rows 1-11, in the fields of the device mode.
void pll1menu(Program& p);
// The main loop's divider solution, stored and reported in the message area.
void pll1calc(Program& p);
// The auxiliary PLL editor (F2); works out the counter on leaving when its
// inputs were typed.
void pll2(Program& p);
// The auxiliary PLL pane, rows 12-18.
void pll2menu(Program& p);
// The auxiliary counter NA, stored when whole and reported in the message area.
void pll2calc(Program& p);
// The device editor (F4).
void device(Program& p);
// The device pane, rows 19-23, with the lock indicator's label.
void devmenu(Program& p);

// The bit-map screen of the programming words (F5); on F10 it goes on to
// the sending.
void bitmap(Program& p);
// Sends words to the chip: those chosen in the word-selection dialog, or the
// B word alone after a charge-pump hotkey.
void send(Program& p);
// Shifts one 24-bit word (0 A0, 1 B, 2 C, 3 D, 4 E) into the chip.
void shortword(Program& p, int word);
// Shifts the 32-bit A1 word into the chip.
void longword(Program& p);

// The port selection screen (F7): lists the printer ports and takes one.
void paraport(Program& p);
// Loads a settings file: "init.cfg" at start-up, a typed name on F8.
void fileread(Program& p);
// Saves the settings to a file of a typed name (F9).
void filesave(Program& p);

// The message area over the middle of the working screen (rows 7-18):
// brown background, white text, the first blank_rows rows of the area
// blanked.  The cursor is left at column 1 of the last blanked row.
void open_message_area(Program& p, int blank_rows);

// The message area opened for a calculation's report: the title in the
// title colour on its first row, the cursor at column 1 of the second in
// the message colour.
void open_report(Program& p, int blank_rows, std::string_view title);

// A typed file name longer than the prompt holds is refused, not cut short:
// says so in the message area and waits for a key.
void refuse_long_name(Program& p);

// Shows a problem the port link reported, if any, in the message area and
// waits for a key; a trace file that could not be written is told the same
// way, once.  Returns true if it showed one.
bool report_link_error(Program& p);

}  // namespace zrn
