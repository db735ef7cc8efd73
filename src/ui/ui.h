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

// Start-up, the command loop and the exit.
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

// Greeting and key-help bars: the command loop's, the editing one, the one
// shown while a cell is typed in, and the bit map's.
void greet(Program& p);
void help1menu(Program& p);
void help2men(Program& p);
void help3men(Program& p);
void help4men(Program& p);

// Field cursor navigation over a pane's value cells; returns the outcome.
uint16_t movecurs(Program& p, uint16_t first_row, uint16_t last_row);

// Panes, editors and calculations.
void pll1(Program& p);
void pll1menu(Program& p);
void pll1calc(Program& p);
void pll2(Program& p);
void pll2menu(Program& p);
void pll2calc(Program& p);
void device(Program& p);
void devmenu(Program& p);

// Programming words on screen and on the wire.
void bitmap(Program& p);
void send(Program& p);
void shortword(Program& p, int word);
void longword(Program& p);

// Port selection and settings files.
void paraport(Program& p);
void fileread(Program& p);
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
