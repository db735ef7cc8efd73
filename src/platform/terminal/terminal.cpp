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
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) return false;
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
    return true;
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

// Another program's output may have left attributes, a character set,
// insert mode or a scroll region on, which curses takes to be as it last
// set them: every cell repainted would then show reversed, in line-drawing
// characters or pushed aside.  Written past curses, whose output is all sent
// by now; its clear() then sets the attributes it wants afresh.
void TerminalConsole::put_modes_back() {
    std::string out;
    const auto add = [&out](const char* cap) {
        if (cap == nullptr) return;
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
        add(capability(name));
    if (const char* region = capability("csr")) add(tiparm(region, 0, LINES - 1));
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

}  // namespace zrn
