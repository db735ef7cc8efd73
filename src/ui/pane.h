// What the three panes share: clearing their window, and the editor that
// walks the cursor over their value cells.
#pragma once

#include <functional>
#include <string_view>

#include "platform/terminal/console.h"
#include "ui/look.h"
#include "ui/program.h"

namespace zrn {

// Clears the first rows of the current window in the pane background and
// leaves the cursor at its top left, in the title colour.
void clear_pane_rows(Console& con, int rows);

// The start of a right-half row: its label in the setting colour, then its
// range in the range colour.
void right_label_and_range(Console& con, int row, std::string_view label, std::string_view range);

// The window a pane is edited in, and the rows of that window its cursor
// moves over.
struct PaneRows {
    look::Window window;
    int first_cell_row;
    int last_cell_row;
};

// Walks the cursor over the pane's cells until the user leaves, starting at
// the left value column.  After each move, with the cursor hidden, after_move
// looks at s.thisone (1: an entry was ended with Enter at the cursor's cell).
void edit_pane(Program& p, const PaneRows& rows, const std::function<void()>& after_move);

}  // namespace zrn
