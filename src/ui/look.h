// The look of the screens: the palette, the roles its colours play, the
// windows the screens draw in, the columns of the panes' value cells, the
// names the panes show and the words more than one screen says.  A colour, a
// window, a column of a pane or a shared text is written here and nowhere
// else.
#pragma once

#include <array>
#include <string_view>

#include "core/word_layout.h"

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

// The greeting: a box in the pane colour grows from the centre, then the
// title page, yellow on brown.
inline constexpr int greeting_box_colour = palette::blue;
inline constexpr int title_page_background = palette::brown;
inline constexpr int title_page_text = palette::white;
inline constexpr int title_page_heading = palette::yellow;

// The bit-map screen's own text, in which the words' fixed bits stand too;
// the fields' digits take the shades the word layout gives them.
inline constexpr int bitmap_text = palette::white;
constexpr int bitmap_digit(Shade shade) {
    switch (shade) {
        case Shade::fixed:
            return bitmap_text;
        case Shade::first:
            return palette::light_green;
        case Shade::second:
            return palette::yellow;
        case Shade::third:
            return palette::light_red;
        case Shade::fourth:
            return palette::light_cyan;
        case Shade::fifth:
            return palette::light_magenta;
    }
    return bitmap_text;
}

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

// A window of the screen, 1-based and inclusive.
struct Window {
    int left;
    int top;
    int right;
    int bottom;
};

inline constexpr Window whole_screen{1, 1, 80, 25};
// The three panes of the working screen, as they are drawn.
inline constexpr Window main_pane{1, 1, 80, 11};
inline constexpr Window aux_pane{1, 12, 80, 18};
inline constexpr Window device_pane{1, 19, 80, 23};
// The device editor's window takes the help bar's first row as well.
inline constexpr Window device_editor{1, 19, 80, 24};
// After a cell of the main pane is typed in, the window is set again over
// its cell rows only.
inline constexpr Window main_pane_cells{1, 1, 80, 8};
// Reports, file dialogs and the port selection, over the middle of the panes.
inline constexpr Window message_area{1, 7, 80, 18};
// The lock indicator, right on the device pane's last row.
inline constexpr Window lock_indicator{72, 23, 80, 23};

// The greeting's box at each step of its growth from the screen's centre.
constexpr Window greeting_box(int step) {
    return {40 - step, 12 - step / 3, 41 + step, 13 + step / 3};
}

// A help bar, from its top row to the foot of the screen.
constexpr Window help_bar(int top) {
    return {1, top, whole_screen.right, whole_screen.bottom};
}

// Columns of the two halves of a pane: labels start at 1 and at
// right_half, values at left_value and right_value.
inline constexpr int left_value = 33;
inline constexpr int right_half = 44;
inline constexpr int right_value = 72;

// The reference a loop's phase detector sees, for select values 0-3.
inline constexpr std::array<std::string_view, 4> reference_names = {"REF", "REF/2", "REF/4",
                                                                    "REF/8"};
// A charge pump's polarity, for 0 and 1.
inline constexpr std::array<std::string_view, 2> polarity_names = {"POS", "NEG"};

// Labels the two PLL panes give their like settings.
inline constexpr std::string_view prescaler_label = "Prescaler ";
inline constexpr std::string_view polarity_label = "Chrgpmp plrty ";
inline constexpr std::string_view phase_detector_label = "Phase Detector Freq (kHz)";
// A pane's value cell that the device mode gives nothing to show.
inline constexpr std::string_view empty_cell = "--   ";
// Shown where a derived frequency has no value (a reference counter or an
// EPM modulus of 0), instead of the "inf" or "nan" of the arithmetic.
inline constexpr std::string_view no_value = "no value";

// The last words of a message that waits for a key.
inline constexpr std::string_view press_any_key = "Press any key to continue.";
// A file dialog's answer for a file it cannot open; a key ends it.
inline constexpr std::string_view cannot_open_file = "File cannot be opened!  Press any key";

}  // namespace zrn::look
