// The console on a real terminal, through curses.
//
// The terminal runs in raw mode, so Ctrl-Q, Ctrl-S and Ctrl-C reach the
// program as keys.  Only cells that changed since the last update are sent.
// While the terminal is smaller than 80 x 25 a notice replaces the screen;
// the screen comes back when the terminal is large enough again.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/console.h"

struct screen;

namespace zrn {

class SignalWatch;

class TerminalConsole final : public ConsoleBackend {
  public:
    // Throws std::runtime_error when standard input and output are not a
    // usable terminal.
    explicit TerminalConsole(const SignalWatch* signals);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void present(const Grid& grid, const CursorState& cursor) override;
    bool wait_input(std::deque<uint8_t>& keys, int timeout_ms) override;
    void idle() override;

  private:
    bool drain_keys(std::deque<uint8_t>& keys);
    void follow_resize();
    void check_resize();
    void render(bool everything);
    void show_notice();
    int attributes(const Cell& cell) const;

    const SignalWatch* signals_;
    struct screen* screen_ = nullptr;
    Grid wanted_{};       // what the program wants shown
    Grid on_terminal_{};  // what the terminal shows now
    CursorState cursor_{};
    bool first_ = true;
    bool too_small_ = false;
    int colours_ = 0;           // 16, 8 or 0 usable colours
    int winch_fd_ = -1;         // SIGWINCH, read as an event
    std::deque<uint8_t> held_;  // keys read during a wait, handed on by wait_input
};

}  // namespace zrn
