// The console on a real terminal, through curses.
//
// The terminal runs in raw mode, so Ctrl-Q, Ctrl-S and Ctrl-C reach the
// program as keys.  Keys are read as raw bytes and decoded here, so every
// escape sequence is one key.  Only cells that changed since the last update
// are sent.  While the terminal is smaller than 80 x 25 a notice replaces the
// screen and no key but Ctrl-Q acts; the screen comes back when the terminal
// is large enough again.  After the program was stopped and continued, the
// terminal's modes and the whole screen are put back.
//
// Colours: a terminal with 256 colours gets the entries of its palette
// nearest the PC's sixteen (its first sixteen, which users and themes
// change, are left alone); one with 8 or 16 gets the ANSI colours; one
// without colours shows light backgrounds reversed, bright text bold and red
// text underlined.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/terminal/console.h"
#include "platform/terminal/input_wait.h"
#include "platform/terminal/key_decoder.h"

struct screen;

namespace zrn {

class SignalWatch;

// The entry of the 256-colour palette (16-255) nearest PC colour pc (0-15).
int nearest_256_colour(int pc);
// PC colour pc as a terminal's palette takes it ("rgb:aa/55/00").
std::string pc_colour_rgb(int pc);
// The PC's brown, which many terminals show as an olive or a yellow.
inline constexpr int pc_brown = 6;

// The lines of the notice shown while the terminal is smaller than the
// screen, each at most columns wide and at most rows of them.  size_known
// is false when the terminal does not know its size (0 x 0, as on a serial
// console); columns and rows are then what curses assumed.
std::vector<std::string> small_terminal_notice(int columns, int rows, bool size_known);

class TerminalConsole final : public ConsoleBackend {
  public:
    // The terminal, taken over for the program; or, with nothing written to
    // it, why standard input and output are not a terminal it can use.
    static Result<std::unique_ptr<TerminalConsole>> open(const SignalWatch* signals);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void present(const Grid& grid, const CursorState& cursor) override;
    void repaint() override { repaint_ = true; }
    void wake_on(int fd) override { wake_fd_ = fd; }
    bool wait_input(std::deque<uint8_t>& keys, int timeout_ms) override;
    void idle() override;
    void want_pastes(bool on) override { pastes_wanted_ = on; }
    // Keys typed during the program's waits are read as they come.
    int input_fd() const override;
    bool take_input() override;

    // Why standard input and output are not a terminal, or TERM names no
    // terminal type that can address the cursor.  Writes nothing; open
    // checks it too.
    static Result<> check_usable();

  private:
    using Clock = std::chrono::steady_clock;

    explicit TerminalConsole(const SignalWatch* signals) : signals_(signals) {}
    // Takes the terminal over: false, with nothing written, where curses
    // cannot use it.
    bool start();

    void enter_program_mode();
    void set_up_colours();
    void learn_terminal_keys();
    // Reads what the terminal has sent so far, each read stamped with the
    // time it was made; false once input has ended.
    bool read_terminal();
    void hand_on(std::deque<uint8_t>& keys);
    // What the terminal needs of the program's modes that curses does not
    // keep: the keypad transmitting, mouse and focus reports off.
    void send_extra_modes();
    void follow_terminal_signals();
    void take_size();
    void follow_resize();
    void resume();
    void suspend();
    // What the program sets on the terminal beyond curses (bracketed paste,
    // the palette entry of an xterm), and what gives it back as it was.
    std::string own_modes_on() const;
    std::string own_modes_off() const;
    // Where the cursor goes after curses has let the terminal go.
    std::string exit_cursor() const;
    void put_modes_back();
    void render();
    void show_notice();
    int attributes(const Cell& cell) const;

    const SignalWatch* signals_;
    struct screen* screen_ = nullptr;
    // The screen the program last asked for: drawn afresh after a resize or
    // a stop.  The console presents only a grid that changed, and curses
    // sends only what differs from the terminal; no other record is kept.
    Grid shown_{};
    CursorState cursor_{};
    bool first_ = true;
    bool repaint_ = false;  // the next present paints every cell
    bool too_small_ = false;
    bool size_known_ = true;        // false while the terminal says 0 x 0
    int colours_ = 0;               // 256, 16, 8 or 0 usable colours
    int terminal_signals_fd_ = -1;  // SIGWINCH and SIGCONT, read as events
    int wake_fd_ = -1;              // ends a wait for input when readable
    InputWait wait_;                // the keyboard, the signals and wake_fd_
    KeyDecoder decoder_;
    std::vector<PcKey> decoded_;  // keys decoded, not yet handed on
    std::deque<uint8_t> held_;    // keys read at the notice, handed on by wait_input
    bool input_ended_ = false;    // the terminal's input is closed for good
    bool pastes_wanted_ = false;  // pasted text is typed text now
    bool pastes_marked_ = false;  // the terminal was asked to mark pastes
    bool suspended_ = false;      // stopped by the program itself, curses left
    bool stop_ignored_ = false;   // SIGTSTP was ignored when the program started
    // An xterm's own colour for the palette entry set to the PC's brown.
    std::optional<std::string> brown_before_;
    std::string typed_ahead_;  // read while the terminal was asked at start
};

}  // namespace zrn
