#include "platform/terminal/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/clock.h"

namespace zrn {
namespace {

// How many bytes a character beginning with byte b has in UTF-8: 1 for
// ASCII and for a byte that begins no character.
int utf8_length(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 1;
}

// Splits bytes into cells: a UTF-8 character is one cell, and a byte that
// continues none (a broken sequence, another encoding) is a cell of its own.
class CellSplitter {
  public:
    // True when byte b begins a new cell.
    bool starts_cell(uint8_t b) {
        if (owed_ > 0 && (b & 0xC0) == 0x80) {
            --owed_;
            return false;
        }
        owed_ = utf8_length(b) - 1;
        return true;
    }

  private:
    int owed_ = 0;  // continuation bytes the last character still needs
};

// Where the last cell of text begins.
std::size_t last_cell_start(std::string_view text) {
    CellSplitter cells;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (cells.starts_cell(static_cast<uint8_t>(text[i]))) start = i;
    }
    return start;
}

}  // namespace

std::string Grid::text(int column, int row, int len) const {
    std::string out;
    for (int i = 0; i < len && column + i <= screen_columns; ++i) {
        out += static_cast<char>(at(column + i, row).ch);
    }
    return out;
}

Console::Console(ConsoleBackend& backend, Clock& clock) : backend_(backend), clock_(clock) {
    tapped_ = backend_.input_fd() >= 0;
    if (tapped_) clock_.tap_input(&backend_);
}

Console::~Console() {
    if (tapped_) clock_.tap_input(nullptr);
}

void Console::set_window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > screen_columns || bottom > screen_rows || left > right ||
        top > bottom) {
        return;
    }
    left_ = left;
    top_ = top;
    right_ = right;
    bottom_ = bottom;
    cursor_column_ = 1;
    cursor_row_ = 1;
    dirty_ = true;
}

void Console::move_cursor(int column, int row) {
    if (column < 1 || row < 1 || column > right_ - left_ + 1 || row > bottom_ - top_ + 1) return;
    cursor_column_ = column;
    cursor_row_ = row;
    dirty_ = true;
}

void Console::blank_row(int row) {
    for (int c = left_; c <= right_; ++c)
        grid_.at(c, top_ + row - 1) = Cell{' ', fg_, bg_};
    dirty_ = true;
}

void Console::clear_window() {
    for (int r = 1; r <= bottom_ - top_ + 1; ++r)
        blank_row(r);
    cursor_column_ = 1;
    cursor_row_ = 1;
    // A new screen: whatever else wrote on the terminal goes with the old one.
    if (left_ == 1 && top_ == 1 && right_ == screen_columns && bottom_ == screen_rows) repaint();
}

void Console::repaint() {
    repaint_ = true;
    dirty_ = true;
}

void Console::clear_to_end_of_line() {
    const int row = top_ + cursor_row_ - 1;
    for (int c = left_ + cursor_column_ - 1; c <= right_; ++c)
        grid_.at(c, row) = Cell{' ', fg_, bg_};
    dirty_ = true;
}

void Console::set_cursor_shape(CursorShape shape) {
    cursor_visible_ = shape == CursorShape::normal;
    dirty_ = true;
}

// Moves the cursor down a row, scrolling the window up at its last row.
void Console::line_feed() {
    const int height = bottom_ - top_ + 1;
    if (cursor_row_ < height) {
        ++cursor_row_;
        return;
    }
    for (int r = top_; r < bottom_; ++r) {
        for (int c = left_; c <= right_; ++c)
            grid_.at(c, r) = grid_.at(c, r + 1);
    }
    blank_row(height);
}

void Console::put_char(uint8_t ch) {
    dirty_ = true;
    switch (ch) {
        case '\n':
            line_feed();
            return;
        case '\r':
            cursor_column_ = 1;
            return;
        case '\b':
            if (cursor_column_ > 1) --cursor_column_;
            return;
        case '\a':
            return;
        default:
            break;
    }
    grid_.at(left_ + cursor_column_ - 1, top_ + cursor_row_ - 1) = Cell{ch, fg_, bg_};
    if (++cursor_column_ > right_ - left_ + 1) {
        cursor_column_ = 1;
        line_feed();
    }
}

void Console::put_text(std::string_view text) {
    CellSplitter cells;
    for (char ch : text) {
        const auto byte = static_cast<uint8_t>(ch);
        if (cells.starts_cell(byte)) put_char(byte);
    }
}

// Steps the cursor back one cell, from the start of a row to the end of the
// row above, and blanks that cell: Backspace over typed text that wrapped.
void Console::erase_back() {
    if (cursor_column_ > 1) {
        --cursor_column_;
    } else if (cursor_row_ > 1) {
        --cursor_row_;
        cursor_column_ = right_ - left_ + 1;
    } else {
        return;
    }
    grid_.at(left_ + cursor_column_ - 1, top_ + cursor_row_ - 1) = Cell{' ', fg_, bg_};
    dirty_ = true;
}

void Console::print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        put_text(std::string_view(buffer.data(), static_cast<std::size_t>(needed)));
    }
    va_end(again);
}

void Console::present() {
    if (!dirty_) return;
    if (repaint_) backend_.repaint();
    repaint_ = false;
    backend_.present(
        grid_, CursorState{left_ + cursor_column_ - 1, top_ + cursor_row_ - 1, cursor_visible_});
    dirty_ = false;
}

void Console::fetch_keys(int timeout_ms) {
    if (!backend_.wait_input(keys_, timeout_ms) && keys_.empty()) throw EndOfInput();
}

uint8_t Console::read_key() {
    present();
    while (keys_.empty())
        fetch_keys(-1);
    const uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
}

uint8_t Console::read_key_with_echo() {
    const uint8_t k = read_key();
    put_char(k);
    return k;
}

bool Console::key_waiting() {
    present();
    if (keys_.empty()) backend_.wait_input(keys_, 0);
    return !keys_.empty();
}

bool Console::wait_for_key(int timeout_ms, int wake_fd) {
    backend_.wake_on(wake_fd);
    const bool got = wait_for_key(timeout_ms);
    backend_.wake_on(-1);
    return got;
}

bool Console::wait_for_key(int timeout_ms) {
    present();
    if (keys_.empty()) fetch_keys(timeout_ms);
    return !keys_.empty();
}

void Console::wait_milliseconds(int ms) {
    present();
    // Long waits (the greeting, the pauses of the file dialogs) go in slices
    // so that a resized terminal is redrawn during them.
    constexpr int slice_ms = 50;
    while (ms > slice_ms) {
        clock_.wait_milliseconds(slice_ms);
        ms -= slice_ms;
        backend_.idle();
    }
    clock_.wait_milliseconds(ms);
}

void Console::set_pastes_typed(bool on) {
    pastes_typed_ = on;
    backend_.want_pastes(on);
}

std::optional<std::string> Console::read_word() {
    const PastesTyped pastes(*this);
    // Typing goes on being echoed past max_line, so that the whole line can
    // be refused; past this much it is dropped, and the line is refused even
    // if Backspace brings it back under max_line.
    constexpr std::size_t echo_limit = 4 * max_line;
    for (;;) {
        const std::size_t begin = pending_line_.find_first_not_of(" \t");
        if (begin != std::string::npos) {
            const std::size_t end = pending_line_.find_first_of(" \t", begin);
            std::string word = pending_line_.substr(begin, end - begin);
            pending_line_ = end == std::string::npos ? std::string() : pending_line_.substr(end);
            return word;
        }
        pending_line_.clear();

        std::string line;
        bool lost = false;
        CellSplitter cells;
        try {
            for (;;) {
                const uint8_t k = read_key();
                if (k == key::enter) {
                    put_text("\r\n");
                    break;
                }
                if (k == key::escape) return std::string();
                if (k == key::extended) {
                    read_key();  // a function or cursor key means nothing here
                } else if (k == key::backspace) {
                    if (!line.empty()) {
                        line.erase(last_cell_start(line));
                        erase_back();
                        // Where the next byte typed stands: what is left may
                        // end in a character still owed bytes.
                        cells = CellSplitter{};
                        for (const char c : line)
                            cells.starts_cell(static_cast<uint8_t>(c));
                    }
                } else if (k == key::tab || (k >= 32 && k != 127)) {
                    if (line.size() >= echo_limit) {
                        lost = true;
                        continue;
                    }
                    line += static_cast<char>(k);
                    if (cells.starts_cell(k)) put_char(k == key::tab ? ' ' : k);
                }
            }
        } catch (const EndOfInput&) {
            return std::string();
        }
        if (lost || line.size() > max_line) return std::nullopt;
        pending_line_ = line;
    }
}

}  // namespace zrn
