// Loading a settings file: on F8 by a typed name, at start-up "init.cfg".
#include <string>

#include "core/settings_file.h"
#include "ui/look.h"
#include "ui/pauses.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// Compares the selected port with each address word read from the BIOS and reports a match by its
// place in the table, counted from 1: a match at index 0 prints #1. With no match it prints
// nothing.
void port_report(Program& p) {
    for (std::size_t i = 0; i < port_table_offsets.size(); ++i) {
        if (p.io.read_bios_word(port_table_offsets[i]) == p.s.port) {
            p.con.print("\n\rParallel port #%d is selected.", static_cast<int>(i + 1));
        }
    }
}

}  // namespace

void fileread(Program& p) {
    Console& con = p.con;
    State& s = p.s;
    open_message_area(p, 11);
    con.move_cursor(1, 1);
    con.set_text_colour(look::dialog_text);

    std::string filename = "init.cfg";
    // start_up raises initflag just around its call, so init.cfg loads with no prompt; F8 finds it
    // 0 and asks.
    if (s.initflag == 0) {
        con.set_cursor_shape(CursorShape::normal);
        con.print("Enter the filename you wish to load: ");
        const auto typed = con.read_word();
        con.set_cursor_shape(CursorShape::hidden);
        if (!typed) {
            refuse_long_name(p);
            return;
        }
        filename = *typed;
        // An empty name cancels before any setting is touched.
        if (filename.empty()) return;
    }

    const auto text = p.store.read(filename);
    if (!text) {
        con.put_text("\n\r");
        con.put_text(look::cannot_open_file);
        // Holds the message until a key, at start-up too, since the panes are drawn over it next.
        con.read_key();
        return;
    }
    con.set_background_colour(look::file_name_background);
    con.print("\n\r%s", filename.c_str());
    con.set_background_colour(look::message_background);
    con.print("  file has been found and is being loaded.\n");
    con.wait_milliseconds(pause::file_found_ms);

    // load_settings writes into s, so the port is kept first to tell whether the file changed it.
    const uint16_t old_port = s.port;
    const int lines = load_settings(*text, s);
    if (lines < settings_lines) {
        con.print("\n\rOnly %d of the %d lines were found; the other settings are unchanged.",
                  lines, settings_lines);
    }
    // A new address gets a fresh try even if the port behind it failed before.
    if (s.port != old_port) p.io.forget_failures();
    port_report(p);
    con.wait_milliseconds(pause::file_loaded_ms);
}

}  // namespace zrn
