// A console backend with no screen and nobody at the keyboard, for transfers
// started from the command line.
//
// The grid is kept but shown nowhere.  A read of a key is answered with
// Enter after a hold of busy-wait counts: the word-selection dialog then
// takes its default sequence, and the speed-up wait of an A0 word (strobe
// pause 0) holds the strobe high for the hold instead of until a key.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/clock.h"
#include "platform/console.h"

namespace zrn {

class HeadlessConsole final : public ConsoleBackend {
  public:
    // The hold the other words of a transfer get with strobe pause 0.
    static constexpr int default_hold_counts = 9500;

    explicit HeadlessConsole(Clock& clock, int hold_counts = default_hold_counts)
        : clock_(clock), hold_counts_(hold_counts) {}

    void present(const Grid&, const CursorState&) override {}
    bool wait_input(std::deque<uint8_t>& keys, int timeout_ms) override;

    // Keys answered so far.
    int keys_answered() const { return answered_; }

  private:
    Clock& clock_;
    int hold_counts_;
    int answered_ = 0;
};

}  // namespace zrn
