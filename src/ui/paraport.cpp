// Port selection: lists the printer ports of the table that sit at a
// standard address and takes one digit to choose among them.
#include <algorithm>
#include <array>

#include "core/printable.h"
#include "ui/look.h"
#include "ui/ui.h"

namespace zrn {
namespace {

bool is_standard(uint16_t address) {
    return std::find(standard_port_addresses.begin(), standard_port_addresses.end(), address) !=
           standard_port_addresses.end();
}

}  // namespace

void paraport(Program& p) {
    Console& con = p.con;
    set_window(con, look::message_area);
    con.set_cursor_shape(CursorShape::normal);
    con.set_background_colour(look::message_background);
    con.set_text_colour(look::message_text);
    // The last row of the area, screen row 18, is left as it is.
    for (int row = 1; row <= 11; ++row) {
        con.move_cursor(1, row);
        con.clear_to_end_of_line();
    }
    con.move_cursor(1, 1);

    std::array<bool, 3> present{};
    for (std::size_t i = 0; i < 3; ++i) {
        const uint16_t address = p.io.read_bios_word(port_table_offsets[i]);
        if (is_standard(address)) {
            con.print("\rParallel Port #%d is at Address = %x hex\n", static_cast<int>(i + 1),
                      static_cast<unsigned>(address));
            present[i] = true;
        }
    }
    con.print("\n\n\rSelect one of the parallel ports below for use with this program.");
    con.print("\n\rEnter a parallel port number, not an address, from the list above: ");

    const uint8_t k = con.read_key_with_echo();
    const int chosen = k >= '1' && k <= '3' ? k - '0' : 0;
    if (chosen != 0 && present[static_cast<std::size_t>(chosen - 1)]) {
        p.s.port = p.io.read_bios_word(port_table_offsets[static_cast<std::size_t>(chosen - 1)]);
        con.print("\n\n\rParallel Port #%d selected at address %x hex.", chosen,
                  static_cast<unsigned>(p.s.port));
        // Opening the port now, with its lines low, tells the user at once
        // whether it can be used; a port that failed before is tried again.
        p.io.forget_failures();
        p.io.write_io_byte(p.s.port, 0);
        if (const auto error = p.io.take_error()) {
            con.print("\n\rThe port cannot be used: %s", printable(*error).c_str());
        }
    } else {
        con.print("\n\n\rNo Parallel Port was selected!");
    }
    con.print("\n\rPress any key to exit.");
    con.read_key();
}

}  // namespace zrn
