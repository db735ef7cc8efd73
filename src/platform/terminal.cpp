#include "platform/terminal.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/keymap.h"
#include "platform/signals.h"

namespace zrn {

TerminalConsole::TerminalConsole(const SignalWatch* signals) : signals_(signals) {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        throw std::runtime_error("standard input and output must be a terminal");
    }
    // Size changes are read from a descriptor like the keys, so they are
    // noticed whatever the program is waiting for.
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    if (sigprocmask(SIG_BLOCK, &winch, nullptr) == 0) {
        winch_fd_ = signalfd(-1, &winch, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) throw std::runtime_error("cannot use this terminal (check TERM)");
    set_term(screen_);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    leaveok(stdscr, FALSE);
    if (has_colors()) {
        start_color();
        // Pair 0 is black on black, the PC's colour 0 on background 0.
        assume_default_colors(COLOR_BLACK, COLOR_BLACK);
        if (COLORS >= 16 && COLOR_PAIRS >= 128) {
            colours_ = 16;
        } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
            colours_ = 8;
        }
        const int fg_count = colours_ == 16 ? 16 : 8;
        for (int fg = 0; fg < fg_count && colours_ != 0; ++fg) {
            for (int bg = 0; bg < 8; ++bg) {
                const int pair = fg * 8 + bg;
                if (pair == 0) continue;
                const int curses_fg = curses_base_colour(fg) + (fg >= 8 ? 8 : 0);
                init_pair(static_cast<short>(pair), static_cast<short>(curses_fg),
                          static_cast<short>(curses_base_colour(bg)));
            }
        }
    }
    too_small_ = COLS < screen_columns || LINES < screen_rows;
}

TerminalConsole::~TerminalConsole() {
    if (winch_fd_ >= 0) close(winch_fd_);
    if (screen_ == nullptr) return;
    // Leave a clean terminal: default colours, cursor shown, cooked mode.
    attrset(A_NORMAL);
    curs_set(1);
    endwin();
    delscreen(screen_);
}

int TerminalConsole::attributes(const Cell& cell) const {
    int fg = cell.fg & 15;
    const int bg = cell.bg & 7;
    int attrs = A_NORMAL;
    if (colours_ == 8 && fg >= 8) {
        attrs |= A_BOLD;
        fg -= 8;
    } else if (colours_ == 0) {
        if (fg >= 8) attrs |= A_BOLD;
        if (bg != 0) attrs |= A_REVERSE;
        return attrs;
    }
    return attrs | static_cast<int>(COLOR_PAIR(fg * 8 + bg));
}

void TerminalConsole::show_notice() {
    erase();
    attrset(A_NORMAL);
    const std::string text = "Please enlarge the terminal to 80 x 25 (it is " +
                             std::to_string(COLS) + " x " + std::to_string(LINES) + ").";
    mvaddnstr(0, 0, text.c_str(), COLS);
    curs_set(0);
    refresh();
}

void TerminalConsole::render(bool everything) {
    if (too_small_) {
        show_notice();
        return;
    }
    for (int row = 1; row <= screen_rows; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
            const Cell& cell = wanted_.at(column, row);
            if (!everything && cell == on_terminal_.at(column, row)) continue;
            const chtype ch = cell.ch >= 32 && cell.ch < 127 ? cell.ch : ' ';
            mvaddch(row - 1, column - 1, ch | static_cast<chtype>(attributes(cell)));
            on_terminal_.at(column, row) = cell;
        }
    }
    curs_set(cursor_.visible ? 1 : 0);
    move(cursor_.row - 1, cursor_.column - 1);
    refresh();
}

void TerminalConsole::present(const Grid& grid, const CursorState& cursor) {
    const bool changed = first_ || !(grid == wanted_) || !(cursor == cursor_);
    if (!changed) return;
    wanted_ = grid;
    cursor_ = cursor;
    if (first_) clear();
    render(first_);
    first_ = false;
}

// Takes the terminal's new size and shows the screen or the notice.
void TerminalConsole::follow_resize() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    resize_term(ws.ws_row, ws.ws_col);
    too_small_ = COLS < screen_columns || LINES < screen_rows;
    clear();
    render(true);
}

// Follows a pending SIGWINCH, if any.
void TerminalConsole::check_resize() {
    if (winch_fd_ < 0) return;
    signalfd_siginfo info{};
    bool resized = false;
    while (read(winch_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        resized = true;
    if (resized) follow_resize();
}

// Moves every key curses has ready into keys; true if curses had anything.
bool TerminalConsole::drain_keys(std::deque<uint8_t>& keys) {
    bool any = false;
    for (int k = getch(); k != ERR; k = getch()) {
        any = true;
        if (k == KEY_RESIZE) {
            follow_resize();
            continue;
        }
        for (uint8_t b : pc_key_bytes(k))
            keys.push_back(b);
    }
    return any;
}

void TerminalConsole::idle() {
    check_resize();
    if (signals_ != nullptr) signals_->check();
}

bool TerminalConsole::wait_input(std::deque<uint8_t>& keys, int timeout_ms) {
    if (!held_.empty()) {
        keys.insert(keys.end(), held_.begin(), held_.end());
        held_.clear();
        return true;
    }
    // Every call drains curses to the end, so nothing waits inside curses
    // between calls and polling the descriptor is enough.
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                     {winch_fd_, POLLIN, 0},
                     {signals_ != nullptr ? signals_->fd() : -1, POLLIN, 0}};
    const int ready = poll(fds, 3, timeout_ms);
    if (ready <= 0) return true;
    if ((fds[2].revents & POLLIN) != 0) signals_->check();
    if ((fds[1].revents & POLLIN) != 0) check_resize();
    if (fds[0].revents == 0) return true;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
        return false;
    }
    const bool any = drain_keys(keys);
    if (!any && (fds[0].revents & POLLIN) != 0) {
        int pending = 0;
        // Readable with nothing to read: the terminal has gone.
        if (ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending == 0) return false;
    }
    return true;
}

}  // namespace zrn
