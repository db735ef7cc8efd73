// A console backend for tests: keys come from a script, the grid is kept for
// reading, and time is a VirtualClock that waits advance at once.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/clock.h"
#include "platform/terminal/console.h"

namespace zrn {

class VirtualConsole final : public ConsoleBackend {
  public:
    explicit VirtualConsole(VirtualClock& clock) : clock_(clock) {}

    // Script steps, taken in order as the program looks for input.
    // Bytes typed together arrive together: a command that looks for a
    // waiting key sees the rest of them.
    void type(std::string_view bytes);
    void type_byte(uint8_t byte) { type(std::string(1, static_cast<char>(byte))); }
    // An extended key: 0, then the scan code, in one go.
    void type_extended(uint8_t scan_code);
    // The next look for input finds nothing (one idle pass of the program).
    void pause();
    // Runs when the program next looks for input, before any later step.
    void then(std::function<void()> action);

    bool script_done() const { return script_.empty(); }
    int presents() const { return presents_; }
    // How many presents were to paint every cell afresh.
    int repaints() const { return repaints_; }
    const CursorState& cursor() const { return cursor_; }

    void present(const Grid& grid, const CursorState& cursor) override;
    void repaint() override { ++repaints_; }
    bool wait_input(std::deque<uint8_t>& keys, int timeout_ms) override;

  private:
    struct Pause {};
    using Step = std::variant<std::string, Pause, std::function<void()>>;
    VirtualClock& clock_;
    std::deque<Step> script_;
    CursorState cursor_{};
    int presents_ = 0;
    int repaints_ = 0;
};

}  // namespace zrn
