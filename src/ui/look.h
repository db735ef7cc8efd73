// The look of the screens: the palette, the roles its colours play, the
// columns of the panes' value cells and the names the panes show.  A colour
// or a column of a pane is written here and nowhere else.
#pragma once

#include <array>
#include <string_view>

namespace zrn::look {

// The sixteen text colours of the PC screen, of which the first eight can
// also be backgrounds.
namespace palette {
inline constexpr int black = 0;
inline constexpr int blue = 1;
inline constexpr int red = 4;
inline constexpr int brown = 6;
inline constexpr int light_grey = 7;
inline constexpr int light_green = 10;
inline constexpr int light_cyan = 11;
inline constexpr int light_red = 12;
inline constexpr int light_magenta = 13;
inline constexpr int yellow = 14;
inline constexpr int white = 15;
}  // namespace palette

// What the colours mean on the panes (blue background).
inline constexpr int pane_background = palette::blue;
inline constexpr int title = palette::yellow;            // the "=" rule heading a pane
inline constexpr int main_value = palette::white;        // frequencies typed in, the prescaler
inline constexpr int setting = palette::light_cyan;      // labels and values of the other settings
inline constexpr int range = palette::yellow;            // "(0-15)" and the like after a label
inline constexpr int value_name = palette::light_green;  // "REF/2", "64/65", "ON"
inline constexpr int error = palette::light_red;         // error_text
inline constexpr int derived = palette::light_magenta;   // worked-out frequencies, status

// Shown in place of a value, or of its name, that is out of range.
inline constexpr std::string_view error_text = "ERROR";

// The message area (brown) and its report headings.
inline constexpr int message_background = palette::brown;
inline constexpr int message_text = palette::white;
inline constexpr int report_title = palette::yellow;
// The file dialogs' prompts and messages, and a loaded file's name, which
// stands on its own background.
inline constexpr int dialog_text = palette::yellow;
inline constexpr int file_name_background = palette::blue;

// The lock indicator on the device pane's last row.
inline constexpr int lock_background = palette::blue;
inline constexpr int lock_text = palette::light_magenta;

// What the program leaves on the terminal as it ends.
inline constexpr int exit_background = palette::black;
inline constexpr int exit_text = palette::light_grey;

// The help bars: red key names and black descriptions on light grey.
inline constexpr int bar_background = palette::light_grey;
inline constexpr int bar_key = palette::red;
inline constexpr int bar_text = palette::black;

// A value cell being edited: the cursor stands on a light grey box, red
// before typing, the typed text black.
inline constexpr int cell_box = palette::light_grey;
inline constexpr int cell_cursor = palette::red;
inline constexpr int cell_typing = palette::black;

// Columns of the two halves of a pane: labels start at 1 and at
// right_half, values at left_value and right_value.
inline constexpr int left_value = 33;
inline constexpr int right_half = 44;
inline constexpr int right_value = 72;

// The reference a loop's phase detector sees, for select values 0-3.
inline constexpr std::array<std::string_view, 4> reference_names = {"REF", "REF/2", "REF/4",
                                                                    "REF/8"};

}  // namespace zrn::look
