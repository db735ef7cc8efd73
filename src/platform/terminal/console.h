// The 80 x 25 text console: one cell grid, windows, colours, printing, keys.
//
// Every screen of the program is drawn through this class.  A backend shows
// the grid (a terminal, or nothing in tests) and supplies key bytes.  Keys
// arrive as PC key bytes: a plain key is one byte, a function or cursor key
// two, 0 and then its scan code.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/exit_request.h"

namespace zrn {

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;

// PC key bytes.
namespace key {
inline constexpr uint8_t extended = 0;
inline constexpr uint8_t backspace = 8;
inline constexpr uint8_t tab = 9;
inline constexpr uint8_t ctrl_l = 12;
inline constexpr uint8_t enter = 13;
inline constexpr uint8_t ctrl_q = 17;
inline constexpr uint8_t escape = 27;
// Scan codes, the second byte of an extended key.
inline constexpr uint8_t f1 = 0x3B, f2 = 0x3C, f3 = 0x3D, f4 = 0x3E, f5 = 0x3F, f6 = 0x40,
                         f7 = 0x41, f8 = 0x42, f9 = 0x43, f10 = 0x44, f11 = 0x85, f12 = 0x86;
inline constexpr uint8_t shift_f1 = 0x54, ctrl_f1 = 0x5E, alt_f1 = 0x68;
inline constexpr uint8_t shift_f11 = 0x87, ctrl_f11 = 0x89, alt_f11 = 0x8B;
inline constexpr uint8_t home = 0x47, up = 0x48, page_up = 0x49, left = 0x4B, right = 0x4D,
                         end = 0x4F, down = 0x50, page_down = 0x51, insert = 0x52, del = 0x53;
}  // namespace key

// A cell holds one byte.  A character of more than one byte (UTF-8 in a
// file name) takes one cell, which holds its first byte; the terminal shows
// any cell of 127 or more as a stand-in.
struct Cell {
    uint8_t ch = ' ';
    uint8_t fg = 7;  // text colour 0-15
    uint8_t bg = 0;  // background 0-7
    bool operator==(const Cell&) const = default;
};

// The screen's cells, addressed 1-based: column 1-80, row 1-25.
class Grid {
  public:
    Cell& at(int column, int row) { return cells_[index(column, row)]; }
    const Cell& at(int column, int row) const { return cells_[index(column, row)]; }
    // The characters of one row, or of len cells from (column, row).
    std::string text(int column, int row, int len) const;
    std::string row_text(int row) const { return text(1, row, screen_columns); }
    bool operator==(const Grid&) const = default;

  private:
    static std::size_t index(int column, int row) {
        return static_cast<std::size_t>((row - 1) * screen_columns + (column - 1));
    }
    std::array<Cell, screen_columns * screen_rows> cells_{};
};

enum class CursorShape { hidden, normal };

// Where the hardware cursor stands, in screen coordinates.
struct CursorState {
    int column = 1;
    int row = 1;
    bool visible = true;
    bool operator==(const CursorState&) const = default;
};

// Thrown when input ends for good: the script of a test ran out, or the
// terminal's input was closed.
struct EndOfInput final : ExitRequest {
    const char* what() const noexcept override { return "end of input"; }
};

// A backend that reads its keys from a descriptor may offer it as an input
// tap: the console's clock then reads keys during every wait, each with the
// time it came.
class ConsoleBackend : public InputTap {
  public:
    virtual ~ConsoleBackend() = default;
    // Shows the grid and the cursor.
    virtual void present(const Grid& grid, const CursorState& cursor) = 0;
    // The next present paints every cell, whatever the terminal is thought
    // to show: something else may have written on it.
    virtual void repaint() {}
    // Waits up to timeout_ms milliseconds (0: just look, negative: no limit)
    // for input and appends the bytes of every key that arrived.  Returns
    // false once input has ended for good and nothing was appended.
    virtual bool wait_input(std::deque<uint8_t>& keys, int timeout_ms) = 0;
    // From now on a wait for input also ends, with nothing appended, when
    // fd turns readable; -1 for none.
    virtual void wake_on(int /*fd*/) {}
    // Called now and then during long waits: a chance to follow a change of
    // the terminal's size.  Keys that arrive meanwhile stay queued.
    virtual void idle() {}
    // From now on text the user pastes into the terminal is typed text (on)
    // or dropped whole (off), for a backend that can tell a paste.
    virtual void want_pastes(bool /*on*/) {}
};

class Console {
  public:
    Console(ConsoleBackend& backend, Clock& clock);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Window and cursor, as on a PC text screen: positions are relative to
    // the window's top-left cell.  Out-of-range requests are ignored.
    void set_window(int left, int top, int right, int bottom);
    void move_cursor(int column, int row);
    int cursor_column() const { return cursor_column_; }
    int cursor_row() const { return cursor_row_; }
    void set_text_colour(int colour) { fg_ = static_cast<uint8_t>(colour & 15); }
    void set_background_colour(int colour) { bg_ = static_cast<uint8_t>(colour & 7); }
    void clear_window();
    void clear_to_end_of_line();
    void set_cursor_shape(CursorShape shape);

    // printf-style output at the cursor, with "\n", "\r" and "\b" moving the
    // cursor, wrap at the window's right edge and scroll past its last row.
    // A UTF-8 character in the text takes one cell.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void put_text(std::string_view text);
    void put_char(uint8_t ch);

    // The next present repaints the whole terminal, not only the cells that
    // changed.  Clearing the whole screen asks for this too.
    void repaint();

    // Keys.  read_key blocks; key_waiting never blocks and consumes nothing.
    // Once input has ended for good, read_key and wait_for_key throw
    // EndOfInput and key_waiting answers false.
    uint8_t read_key();
    uint8_t read_key_with_echo();
    bool key_waiting();
    // Waits up to timeout_ms for a key without consuming it; true if one waits.
    bool wait_for_key(int timeout_ms);
    // The same, but the wait also ends when wake_fd turns readable (-1: no
    // such descriptor).
    bool wait_for_key(int timeout_ms, int wake_fd);
    void wait_milliseconds(int ms);

    // One word of a typed line, for file names: echoed, Backspace edits,
    // blanks and empty lines before the word are passed over, the rest of the
    // line answers the next call.  Escape or the end of input gives "".
    // Every byte typed is kept (UTF-8 too); a line longer than max_line is
    // refused whole: nullopt, and nothing of it is kept.
    std::optional<std::string> read_word();

    // Whether text the user pastes counts as typed (see PastesTyped).
    bool pastes_typed() const { return pastes_typed_; }
    void set_pastes_typed(bool on);

    // Sends the grid to the backend if anything changed since the last time.
    void present();

    const Grid& grid() const { return grid_; }
    int window_left() const { return left_; }
    int window_top() const { return top_; }
    int window_right() const { return right_; }
    int window_bottom() const { return bottom_; }
    int text_colour() const { return fg_; }
    int background_colour() const { return bg_; }
    bool cursor_visible() const { return cursor_visible_; }

    // Longest line read_word takes, in bytes: the longest file name Linux
    // allows in a directory.
    static constexpr std::size_t max_line = 255;

  private:
    void line_feed();
    void erase_back();
    void blank_row(int row);  // window row
    void fetch_keys(int timeout_ms);

    ConsoleBackend& backend_;
    Clock& clock_;
    Grid grid_{};
    int left_ = 1, top_ = 1, right_ = screen_columns, bottom_ = screen_rows;
    int cursor_column_ = 1, cursor_row_ = 1;  // relative to the window
    uint8_t fg_ = 7, bg_ = 0;
    bool cursor_visible_ = true;
    bool dirty_ = true;
    bool tapped_ = false;  // the clock reads the backend's input during waits
    bool repaint_ = false;
    std::deque<uint8_t> keys_;
    std::string pending_line_;  // what is left of the last line typed for read_word
    bool pastes_typed_ = false;
};

// While it lives, text the user pastes is read as typed, for where a line
// or a value is being typed.  Everywhere else a paste is dropped whole, so
// that pasted words never run a command.
class PastesTyped {
  public:
    explicit PastesTyped(Console& con) : con_(con), before_(con.pastes_typed()) {
        con_.set_pastes_typed(true);
    }
    ~PastesTyped() { con_.set_pastes_typed(before_); }
    PastesTyped(const PastesTyped&) = delete;
    PastesTyped& operator=(const PastesTyped&) = delete;

  private:
    Console& con_;
    bool before_;
};

}  // namespace zrn
