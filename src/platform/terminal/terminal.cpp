// The terminal's modes: checked and set at start, put back after a stop or a
// resize, and restored on the way out.
#include "platform/terminal/terminal.h"

#include <curses.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/fatal_signals.h"
#include "platform/files/regular_file.h"
#include "platform/signals.h"
#include "platform/terminal/capability.h"
#include "platform/terminal/xterm_palette.h"

// Last: its capability macros would clash with ordinary names above.
#include <term.h>

namespace zrn {

const char* capability(const char* name) {
    const char* cap = tigetstr(name);
    return cap == reinterpret_cast<char*>(-1) ? nullptr : cap;
}

void send_to_terminal(std::string_view bytes) {
    write_all(STDOUT_FILENO, bytes);
}

Result<> TerminalConsole::check_usable() {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        return Failure{"standard input and output must be a terminal"};
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        return Failure{"TERM is not set (it names the terminal type)"};
    }
    // The terminal's description is looked at alone, so nothing is sent to
    // a terminal the program then refuses.
    int status = 0;
    bool addressable = false;
    const bool known = setupterm(term, STDOUT_FILENO, &status) == OK;
    if (known) {
        addressable = capability("cup") != nullptr;
        del_curterm(cur_term);
    }
    // A hard-copy terminal is known but refused like one without cup.
    if (!known && status != 1) {
        return Failure{"unknown terminal type '" + std::string(term) + "' (check TERM)"};
    }
    if (!addressable) {
        return Failure{"terminal type '" + std::string(term) +
                       "' cannot address the cursor (check TERM)"};
    }
    return {};
}

namespace {

// What endwin would send: plain attributes, the cursor shown, the keypad back
// in its normal mode and the alternate screen left.
std::string reset_sequence() {
    std::string out;
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        if (const char* cap = capability(name)) out += cap;
    }
    return out;
}

// A capability's bytes without its padding ("$<2>"), which is for terminals
// that need time, not to be sent.
std::string without_padding(const char* cap) {
    std::string out;
    if (cap == nullptr) return out;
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
    return out;
}

// How long an xterm may take to answer at start: far more than a local one
// needs, and hidden by the greeting that follows.
constexpr int xterm_answer_ms = 500;

}  // namespace

Result<std::unique_ptr<TerminalConsole>> TerminalConsole::open(const SignalWatch* signals) {
    if (auto usable = check_usable(); !usable) return usable.error();
    std::unique_ptr<TerminalConsole> terminal(new TerminalConsole(signals));
    if (!terminal->start()) return Failure{"cannot use this terminal (check TERM)"};
    return terminal;
}

bool TerminalConsole::start() {
    // The modes the shell gave us, for a fault that leaves no time for endwin.
    termios shell_modes{};
    const bool have_shell_modes = tcgetattr(STDOUT_FILENO, &shell_modes) == 0;
    // A stop the program was started to ignore stays ignored.
    struct sigaction stop_action {};
    stop_ignored_ =
        sigaction(SIGTSTP, nullptr, &stop_action) != 0 || stop_action.sa_handler == SIG_IGN;
    // An xterm under a type of 8 colours is described by its 256-colour
    // type once it has answered, and shows the PC's brown exactly.
    const char* type = nullptr;
    if (xterm_of_fewer_colours()) {
        XtermAnswers answers =
            ask_xterm(STDIN_FILENO, STDOUT_FILENO, nearest_256_colour(pc_brown), xterm_answer_ms);
        typed_ahead_ = std::move(answers.input);
        if (answers.answered) {
            type = xterm_256_type;
            brown_before_ = std::move(answers.colour);
        }
    }
    screen_ = newterm(type, stdout, stdin);
    if (screen_ == nullptr) return false;
    set_term(screen_);
    // That type resets the whole palette to xterm's defaults as colours
    // start and end; the user's own entries stay, and the one entry set is
    // given back by itself.
    if (type != nullptr) orig_colors = nullptr;
    pastes_marked_ = capability("BE") != nullptr && capability("BD") != nullptr;
    decoder_.read_pastes(pastes_marked_);
    // A size change and a continue after a stop are read from a descriptor
    // like the keys, so they are noticed whatever the program is waiting
    // for.  A blocked SIGCONT still continues the process.
    sigset_t events;
    sigemptyset(&events);
    sigaddset(&events, SIGWINCH);
    sigaddset(&events, SIGCONT);
    // A stop asked for from outside gives the terminal back first.
    sigaddset(&events, SIGTSTP);
    if (sigprocmask(SIG_BLOCK, &events, nullptr) == 0) {
        terminal_signals_fd_ = signalfd(-1, &events, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    wait_.watch(STDIN_FILENO);
    wait_.watch(terminal_signals_fd_);
    if (signals_ != nullptr) wait_.watch(signals_->fd());
    enter_program_mode();
    send_extra_modes();
    send_to_terminal(own_modes_on());
    set_up_colours();
    learn_terminal_keys();
    // Keys typed while the xterm was asked come first.
    if (!typed_ahead_.empty()) decoder_.feed(typed_ahead_, Clock::now(), decoded_);
    typed_ahead_.clear();
    take_size();
    if (have_shell_modes) {
        fatal::set_terminal(STDOUT_FILENO, shell_modes, reset_sequence() + own_modes_off());
    }
    return true;
}

TerminalConsole::~TerminalConsole() {
    fatal::clear_terminal();
    if (terminal_signals_fd_ >= 0) close(terminal_signals_fd_);
    if (screen_ == nullptr) return;
    // Leave a clean terminal: default colours, cursor shown, cooked mode,
    // and the modes and palette entry the program set as they were.
    attrset(A_NORMAL);
    curs_set(1);
    endwin();
    send_to_terminal(own_modes_off() + exit_cursor());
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
    if (const char* keypad_on = capability("smkx")) out += keypad_on;
    // Another program may have left the terminal reporting the mouse or its
    // focus: those reports would arrive as keys.  A terminal that reads ANSI
    // sequences (its cursor addressing begins with CSI) ignores a private
    // mode it does not know, so every mouse mode and report form is reset.
    const char* cup = capability("cup");
    if (cup != nullptr && std::string_view(cup).starts_with("\x1b[")) {
        for (const char* mode : {"1000", "1001", "1002", "1003", "1004", "1005", "1006", "1015"}) {
            out += "\x1b[?";
            out += mode;
            out += 'l';
        }
    }
    send_to_terminal(out);
}

std::string TerminalConsole::own_modes_on() const {
    std::string out;
    if (pastes_marked_) out += without_padding(capability("BE"));
    if (brown_before_) {
        out += set_palette_entry(nearest_256_colour(pc_brown), pc_colour_rgb(pc_brown));
    }
    return out;
}

std::string TerminalConsole::own_modes_off() const {
    std::string out;
    if (pastes_marked_) out += without_padding(capability("BD"));
    if (brown_before_) out += set_palette_entry(nearest_256_colour(pc_brown), *brown_before_);
    return out;
}

// Without an alternate screen the terminal keeps the program's last screen
// when it ends.  Where that is the exit's cleared screen, the cursor stays
// where the clear put it, not on the last row, where curses leaves it.
std::string TerminalConsole::exit_cursor() const {
    if (capability("smcup") != nullptr || capability("rmcup") != nullptr) return {};
    if (too_small_ || !cursor_.visible) return {};
    for (int row = 1; row <= screen_rows; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
            if (shown_.at(column, row).ch != ' ') return {};
        }
    }
    const char* cup = capability("cup");
    if (cup == nullptr) return {};
    return without_padding(tiparm(cup, cursor_.row - 1, cursor_.column - 1));
}

// Another program's output may have left attributes, a character set,
// insert mode or a scroll region on, which curses takes to be as it last
// set them: every cell repainted would then show reversed, in line-drawing
// characters or pushed aside.  Written past curses, whose output is all sent
// by now; its clear() then sets the attributes it wants afresh.
void TerminalConsole::put_modes_back() {
    std::string out;
    for (const char* name : {"sgr0", "enacs", "rmacs", "rmir"})
        out += without_padding(capability(name));
    if (const char* region = capability("csr"))
        out += without_padding(tiparm(region, 0, LINES - 1));
    send_to_terminal(out);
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
    if (!suspended_) endwin();
    suspended_ = false;
    // The palette first, so that no cell is shown in the terminal's own.
    send_to_terminal(own_modes_on());
    follow_resize();
    send_extra_modes();
}

// A stop asked for (SIGTSTP): the terminal is given back as the program
// found it, and the process stops by the signal's own action, so a shell
// sees the job stopped as it asked.  Where the signal is ignored, nothing.
void TerminalConsole::suspend() {
    if (stop_ignored_) return;
    endwin();
    send_to_terminal(own_modes_off());
    suspended_ = true;
    // The handler curses put in is passed over: the terminal is given back.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    struct sigaction before {};
    sigaction(SIGTSTP, &plain, &before);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stopped here until continued
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sigaction(SIGTSTP, &before, nullptr);
}

void TerminalConsole::follow_terminal_signals() {
    if (terminal_signals_fd_ < 0) return;
    signalfd_siginfo info{};
    bool resized = false;
    bool continued = false;
    while (read(terminal_signals_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGTSTP) {
            suspend();
            continued = continued || suspended_;
        } else if (info.ssi_signo == SIGCONT) {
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

}  // namespace zrn
