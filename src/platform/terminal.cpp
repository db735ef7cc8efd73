#include "platform/terminal.h"

#include <curses.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/fatal_signals.h"
#include "platform/keymap.h"
#include "platform/signals.h"

// Last: its capability macros would clash with ordinary names above.
#include <term.h>

namespace zrn {

void TerminalConsole::check_usable() {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        throw std::runtime_error("standard input and output must be a terminal");
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        throw std::runtime_error("TERM is not set (it names the terminal type)");
    }
    // The terminal's description is looked at alone, so nothing is sent to
    // a terminal the program then refuses.
    int status = 0;
    bool addressable = false;
    const bool known = setupterm(term, STDOUT_FILENO, &status) == OK;
    if (known) {
        const char* cup = tigetstr("cup");
        addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
        del_curterm(cur_term);
    }
    // A hard-copy terminal is known but refused like one without cup.
    if (!known && status != 1) {
        throw std::runtime_error("unknown terminal type '" + std::string(term) + "' (check TERM)");
    }
    if (!addressable) {
        throw std::runtime_error("terminal type '" + std::string(term) +
                                 "' cannot address the cursor (check TERM)");
    }
}

namespace {

struct Rgb {
    int r, g, b;
};

// The PC's sixteen text colours.
constexpr std::array<Rgb, 16> pc_rgb = {{{0x00, 0x00, 0x00},
                                         {0x00, 0x00, 0xAA},
                                         {0x00, 0xAA, 0x00},
                                         {0x00, 0xAA, 0xAA},
                                         {0xAA, 0x00, 0x00},
                                         {0xAA, 0x00, 0xAA},
                                         {0xAA, 0x55, 0x00},
                                         {0xAA, 0xAA, 0xAA},
                                         {0x55, 0x55, 0x55},
                                         {0x55, 0x55, 0xFF},
                                         {0x55, 0xFF, 0x55},
                                         {0x55, 0xFF, 0xFF},
                                         {0xFF, 0x55, 0x55},
                                         {0xFF, 0x55, 0xFF},
                                         {0xFF, 0xFF, 0x55},
                                         {0xFF, 0xFF, 0xFF}}};

// Entry n (16-255) of the palette xterm set and nearly every terminal
// keeps: a 6 x 6 x 6 cube, then 24 greys.
constexpr Rgb palette_256(int n) {
    constexpr std::array<int, 6> level = {0, 95, 135, 175, 215, 255};
    if (n >= 232) {
        const int grey = 8 + 10 * (n - 232);
        return {grey, grey, grey};
    }
    const int i = n - 16;
    return {level[static_cast<std::size_t>(i / 36)], level[static_cast<std::size_t>(i / 6 % 6)],
            level[static_cast<std::size_t>(i % 6)]};
}

constexpr std::array<int, 16> nearest_entries = [] {
    std::array<int, 16> out{};
    for (std::size_t pc = 0; pc < out.size(); ++pc) {
        int best = 16;
        int best_distance = -1;
        for (int n = 16; n < 256; ++n) {
            const Rgb a = pc_rgb[pc];
            const Rgb b = palette_256(n);
            const int d =
                (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
            if (best_distance < 0 || d < best_distance) {
                best = n;
                best_distance = d;
            }
        }
        out[pc] = best;
    }
    return out;
}();

// What endwin would send: plain attributes, the cursor shown, the keypad back
// in its normal mode and the alternate screen left.
std::string reset_sequence() {
    std::string out;
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        const char* cap = tigetstr(name);
        if (cap != nullptr && cap != reinterpret_cast<char*>(-1)) out += cap;
    }
    return out;
}

// Breaks text into lines at most width wide, at blanks; a '\x01' is a blank
// not to break at unless what it joins is wider than a line.  A word wider
// than a line is cut.
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> out;
    if (width < 1) return out;
    const auto w = static_cast<std::size_t>(width);
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string unit = text.substr(start, end - start);
        start = end + 1;
        if (unit.size() > w) {
            std::replace(unit.begin(), unit.end(), '\x01', ' ');
            std::size_t from = 0;
            for (std::size_t blank = unit.find(' '); blank != std::string::npos;
                 blank = unit.find(' ', from)) {
                words.push_back(unit.substr(from, blank - from));
                from = blank + 1;
            }
            unit = unit.substr(from);
        } else {
            std::replace(unit.begin(), unit.end(), '\x01', ' ');
        }
        if (!unit.empty()) words.push_back(unit);
    }
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty() && line.size() + 1 + word.size() <= w) {
            line += ' ' + word;
            continue;
        }
        if (!line.empty()) out.push_back(line);
        line.clear();
        std::size_t at = 0;
        while (word.size() - at > w) {
            out.push_back(word.substr(at, w));
            at += w;
        }
        line = word.substr(at);
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// Sends bytes to the terminal past curses.
void write_all(const std::string& out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int nearest_256_colour(int pc) {
    return nearest_entries[static_cast<std::size_t>(pc & 15)];
}

std::vector<std::string> small_terminal_notice(int width, int height, bool size_known) {
    // The command stays on one line where the width allows.
    std::string command = "stty rows 25 cols 80";
    std::replace(command.begin(), command.end(), ' ', '\x01');
    const std::string text =
        size_known ? "Please enlarge the terminal to 80 x 25 (it is " + std::to_string(width) +
                         " x " + std::to_string(height) + ")."
                   : "The size of this terminal is unknown. Set it to 80 x 25 with: " + command +
                         " (Ctrl-Q quits).";
    std::vector<std::string> notice = wrap(text, width);
    if (height >= 0 && notice.size() > static_cast<std::size_t>(height)) {
        notice.resize(static_cast<std::size_t>(height));
    }
    return notice;
}

TerminalConsole::TerminalConsole(const SignalWatch* signals) : signals_(signals) {
    check_usable();
    // The modes the shell gave us, for a fault that leaves no time for endwin.
    termios shell_modes{};
    const bool have_shell_modes = tcgetattr(STDOUT_FILENO, &shell_modes) == 0;
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) throw std::runtime_error("cannot use this terminal (check TERM)");
    set_term(screen_);
    // A size change and a continue after a stop are read from a descriptor
    // like the keys, so they are noticed whatever the program is waiting
    // for.  A blocked SIGCONT still continues the process.
    sigset_t events;
    sigemptyset(&events);
    sigaddset(&events, SIGWINCH);
    sigaddset(&events, SIGCONT);
    if (sigprocmask(SIG_BLOCK, &events, nullptr) == 0) {
        terminal_signals_fd_ = signalfd(-1, &events, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    wait_.watch(STDIN_FILENO);
    wait_.watch(terminal_signals_fd_);
    if (signals_ != nullptr) wait_.watch(signals_->fd());
    enter_program_mode();
    send_extra_modes();
    set_up_colours();
    learn_terminal_keys();
    take_size();
    if (have_shell_modes) fatal::set_terminal(STDOUT_FILENO, shell_modes, reset_sequence());
}

TerminalConsole::~TerminalConsole() {
    fatal::clear_terminal();
    if (terminal_signals_fd_ >= 0) close(terminal_signals_fd_);
    if (screen_ == nullptr) return;
    // Leave a clean terminal: default colours, cursor shown, cooked mode.
    attrset(A_NORMAL);
    curs_set(1);
    endwin();
    delscreen(screen_);
}

// Every mode the program sets on the terminal, in one place.  curses keeps
// them as its program mode, which is what it restores after endwin.
void TerminalConsole::enter_program_mode() {
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // Keys are read past curses, so curses must not look at the input; the
    // keypad is still switched to transmit so that cursor keys arrive.
    typeahead(-1);
    keypad(stdscr, TRUE);
    leaveok(stdscr, FALSE);
}

void TerminalConsole::send_extra_modes() {
    std::string out;
    // curses switches the keypad to transmit when it starts, but not again
    // after the stop that its endwin switched it back for.
    const char* keypad_on = tigetstr("smkx");
    if (keypad_on != nullptr && keypad_on != reinterpret_cast<char*>(-1)) out += keypad_on;
    // Another program may have left the terminal reporting the mouse or its
    // focus: those reports would arrive as keys.  A terminal that reads ANSI
    // sequences (its cursor addressing begins with CSI) ignores a private
    // mode it does not know, so every mouse mode and report form is reset.
    const char* cup = tigetstr("cup");
    if (cup != nullptr && cup != reinterpret_cast<char*>(-1) &&
        std::string_view(cup).starts_with("\x1b[")) {
        for (const char* mode : {"1000", "1001", "1002", "1003", "1004", "1005", "1006", "1015"}) {
            out += "\x1b[?";
            out += mode;
            out += 'l';
        }
    }
    write_all(out);
}

void TerminalConsole::set_up_colours() {
    if (!has_colors()) return;
    start_color();
    if (COLORS >= 256 && COLOR_PAIRS >= 128) {
        colours_ = 256;
    } else if (COLORS >= 16 && COLOR_PAIRS >= 128) {
        colours_ = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        colours_ = 8;
    }
    if (colours_ == 0) return;
    // The curses colour that shows PC colour pc.  The ANSI colours are
    // whatever a terminal's theme makes of them (many show brown as yellow,
    // and the yellow text on it cannot be read); the palette's entries from
    // 16 up are the same everywhere.
    const auto curses_colour = [this](int pc) {
        if (colours_ == 256) return nearest_256_colour(pc);
        return curses_base_colour(pc & 7) + (pc >= 8 ? 8 : 0);
    };
    // Pair 0 is black on black, the PC's colour 0 on background 0.
    assume_default_colors(curses_colour(0), curses_colour(0));
    const int fg_count = colours_ == 8 ? 8 : 16;
    for (int fg = 0; fg < fg_count; ++fg) {
        for (int bg = 0; bg < 8; ++bg) {
            const int pair = fg * 8 + bg;
            if (pair == 0) continue;
            init_pair(static_cast<short>(pair), static_cast<short>(curses_colour(fg)),
                      static_cast<short>(curses_colour(bg)));
        }
    }
}

// The terminal's description may name sequences of its own for keys; the
// decoder takes them where its common forms know no key.
void TerminalConsole::learn_terminal_keys() {
    for (const auto& [sequence, bytes] : described_keys()) {
        if (bytes.size() == 1) {
            decoder_.teach(sequence, plain_key(bytes[0]));
        } else if (bytes.size() == 2) {
            decoder_.teach(sequence, extended_key(bytes[1]));
        }
    }
}

int TerminalConsole::attributes(const Cell& cell) const {
    int fg = cell.fg & 15;
    const int bg = cell.bg & 7;
    int attrs = A_NORMAL;
    if (colours_ == 8 && fg >= 8) {
        attrs |= A_BOLD;
        fg -= 8;
    } else if (colours_ == 0) {
        // What the colours tell apart, by attributes: the help bars and the
        // box of a value being typed stand on light grey, reversed; the
        // ERROR flags and the key names are red, underlined; bright text
        // is bold.  The dark backgrounds all show as the terminal's own.
        if (bg == 7) attrs |= A_REVERSE;
        if (fg >= 8) attrs |= A_BOLD;
        if ((fg & 7) == 4) attrs |= A_UNDERLINE;
        return attrs;
    }
    return attrs | static_cast<int>(COLOR_PAIR(fg * 8 + bg));
}

void TerminalConsole::show_notice() {
    erase();
    // Light grey on black: plain attributes would take pair 0, black on black.
    attrset(attributes(Cell{' ', 7, 0}));
    const auto notice = small_terminal_notice(COLS, LINES, size_known_);
    for (std::size_t i = 0; i < notice.size(); ++i) {
        mvaddnstr(static_cast<int>(i), 0, notice[i].c_str(), COLS);
    }
    attrset(A_NORMAL);
    curs_set(0);
    refresh();
}

// Puts every cell of the grid into curses' picture of the screen; curses
// compares that with what the terminal shows and sends only the difference.
void TerminalConsole::render() {
    if (too_small_) {
        show_notice();
        return;
    }
    for (int row = 1; row <= screen_rows; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
            const Cell& cell = shown_.at(column, row);
            // A byte past ASCII stands for a character the cell cannot
            // show (from a typed file name): it shows as a question mark.
            const chtype ch = cell.ch >= 127 ? '?' : cell.ch >= 32 ? cell.ch : ' ';
            mvaddch(row - 1, column - 1, ch | static_cast<chtype>(attributes(cell)));
        }
    }
    curs_set(cursor_.visible ? 1 : 0);
    move(cursor_.row - 1, cursor_.column - 1);
    refresh();
}

// Another program's output may have left attributes, a character set,
// insert mode or a scroll region on, which curses takes to be as it last
// set them: every cell repainted would then show reversed, in line-drawing
// characters or pushed aside.  Written past curses, whose output is all sent
// by now; its clear() then sets the attributes it wants afresh.
void TerminalConsole::put_modes_back() {
    std::string out;
    const auto add = [&out](const char* cap) {
        if (cap == nullptr || cap == reinterpret_cast<char*>(-1)) return;
        // Padding ("$<2>") is for terminals that need time, not to be sent.
        for (std::string_view rest = cap; !rest.empty();) {
            const auto pad = rest.find("$<");
            const auto end = pad == std::string_view::npos ? pad : rest.find('>', pad);
            if (end == std::string_view::npos) {
                out += rest;
                break;
            }
            out += rest.substr(0, pad);
            rest.remove_prefix(end + 1);
        }
    };
    for (const char* name : {"sgr0", "enacs", "rmacs", "rmir"})
        add(tigetstr(name));
    const char* region = tigetstr("csr");
    if (region != nullptr && region != reinterpret_cast<char*>(-1)) {
        add(tiparm(region, 0, LINES - 1));
    }
    write_all(out);
}

void TerminalConsole::present(const Grid& grid, const CursorState& cursor) {
    shown_ = grid;
    cursor_ = cursor;
    if (repaint_ && !first_) put_modes_back();
    // curses' clear() makes the next refresh clear the terminal and send
    // every cell, whatever curses thinks the terminal shows.
    if (first_ || repaint_) clear();
    first_ = false;
    repaint_ = false;
    render();
}

// Takes the terminal's size as it is now.  A terminal that does not know
// its size (0 x 0) keeps what curses assumed, and the notice says so.
void TerminalConsole::take_size() {
    winsize ws{};
    const bool answered = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0;
    size_known_ = !answered || (ws.ws_row != 0 && ws.ws_col != 0);
    if (answered && size_known_ && (ws.ws_row != LINES || ws.ws_col != COLS)) {
        resize_term(ws.ws_row, ws.ws_col);
    }
    too_small_ = COLS < screen_columns || LINES < screen_rows;
}

// Takes the terminal's size and draws the screen or the notice afresh.
void TerminalConsole::follow_resize() {
    take_size();
    clear();
    render();
}

// Back from a stop: a job-control shell may have put its own modes back and
// written on the screen meanwhile.  Leaving curses and coming back restores
// the program mode, the keypad mode and the alternate screen, and repaints
// every cell.
void TerminalConsole::resume() {
    endwin();
    follow_resize();
    send_extra_modes();
}

void TerminalConsole::follow_terminal_signals() {
    if (terminal_signals_fd_ < 0) return;
    signalfd_siginfo info{};
    bool resized = false;
    bool continued = false;
    while (read(terminal_signals_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCONT) {
            continued = true;
        } else {
            resized = true;
        }
    }
    if (continued) {
        resume();
    } else if (resized) {
        follow_resize();
    }
}

bool TerminalConsole::read_terminal() {
    if (input_ended_) return false;
    for (;;) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0) return true;
        if ((fd.revents & POLLIN) == 0) {  // hung up, with nothing left to read
            input_ended_ = true;
            return false;
        }
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0) return errno == EINTR || errno == EAGAIN;
        if (got == 0) {
            input_ended_ = true;
            return false;
        }
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(got)), Clock::now(),
                      decoded_);
    }
}

void TerminalConsole::hand_on(std::deque<uint8_t>& keys) {
    for (const PcKey k : decoded_) {
        // While the notice stands, keys typed at it are dropped; Ctrl-Q
        // still ends the program the normal way.
        if (too_small_ && k != plain_key(key::ctrl_q)) continue;
        if (k.extended) keys.push_back(key::extended);
        keys.push_back(k.code);
    }
    decoded_.clear();
}

int TerminalConsole::input_fd() const {
    return input_ended_ ? -1 : STDIN_FILENO;
}

bool TerminalConsole::take_input() {
    const bool open = read_terminal();
    // Keys typed at the notice are judged now, so they cannot act once the
    // terminal is large again.
    if (too_small_) hand_on(held_);
    return open;
}

void TerminalConsole::idle() {
    follow_terminal_signals();
    if (signals_ != nullptr) signals_->check();
    take_input();
    decoder_.expire(Clock::now(), decoded_);
    if (too_small_) hand_on(held_);
}

bool TerminalConsole::wait_input(std::deque<uint8_t>& keys, int timeout_ms) {
    if (!held_.empty()) {
        keys.insert(keys.end(), held_.begin(), held_.end());
        held_.clear();
        return true;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    const std::size_t had = keys.size();
    const int signals_fd = signals_ != nullptr ? signals_->fd() : -1;
    wait_.set_extra(wake_fd_);
    // Keys read during the program's waits are handed on first; bytes sent
    // meanwhile are read before a started sequence can time out.
    bool readable = true;
    bool woken = false;
    for (;;) {
        const bool open = !readable || read_terminal();
        const auto now = Clock::now();
        if (open) {
            decoder_.expire(now, decoded_);
        } else {
            decoder_.time_out(decoded_);
        }
        hand_on(keys);
        if (keys.size() > had) return true;
        if (!open) return false;
        // The caller looks at what woke it; keys that came meanwhile are
        // read by the next wait, which finds them at once.
        if (woken) return true;
        if (timeout_ms >= 0 && now >= deadline) return true;
        // Until the deadline, or until a started sequence is due to be
        // settled.
        std::optional<Clock::time_point> until;
        if (timeout_ms >= 0) until = deadline;
        if (const auto due = decoder_.due(); due && (!until || *due < *until)) until = due;
        wait_.wait(until);
        if (wait_.ready(signals_fd)) signals_->check();
        if (wait_.ready(terminal_signals_fd_)) follow_terminal_signals();
        readable = wait_.ready(STDIN_FILENO);
        woken = wait_.ready(wake_fd_);
    }
}

}  // namespace zrn
