// Saving the settings to a file named by the user (F9), through the
// program's settings store.
#include <string>

#include "core/settings_file.h"
#include "ui/look.h"
#include "ui/ui.h"

namespace zrn {

void filesave(Program& p) {
    Console& con = p.con;
    set_window(con, look::message_area);
    // The cursor shows while the name is typed. Nothing here hides it again; the main help bar
    // does when the command loop redraws the screen.
    con.set_cursor_shape(CursorShape::normal);
    open_message_area(p, 11);
    con.move_cursor(1, 1);
    con.set_text_colour(look::dialog_text);

    con.print("Enter the filename you wish to save: ");
    const auto typed = con.read_word();
    if (!typed) {
        refuse_long_name(p);
        return;
    }
    const std::string& filename = *typed;
    if (filename.empty()) return;

    const SaveResult saved = p.store.save(filename, settings_text(p.s));
    // Success is silent: the message area simply gives way to the redrawn panes.
    if (saved) return;
    switch (saved.error().status) {
        case SaveStatus::cannot_open:
            con.put_text("\n\r");
            con.put_text(look::cannot_open_file);
            break;
        // Both write failures read the same to the user; only a failed open is told apart.
        case SaveStatus::cannot_write:
        case SaveStatus::cannot_write_in_place:
            con.print("\n\rFile cannot be written!  Press any key");
            break;
    }
    con.read_key();
}

}  // namespace zrn
