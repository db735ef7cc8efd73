// A transfer with nobody at the keyboard and the watch on lock detect that
// follows it: send, sweep --send and the server's port link put words on the
// wire through it; the commands drive its watch to the end, the server steps
// the same watch (LockWatch) from its event loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/synth/lock_watch.h"
#include "core/result.h"
#include "core/transfer.h"
#include "platform/clock.h"
#include "platform/port.h"

namespace zrn::synth {

// The interactive program's pacing: the wait before each of a bit's three
// writes, in microseconds.
inline constexpr int default_bit_period_us = 1000;

// The wire for a transfer with nobody at the keyboard, on the port at a base
// address: the speed-up wait of the A0 word held as long as the strobe pause
// of the other words, and the clock paced for as long as it lasts.
class UnattendedTransfer final : public transfer::Link {
  public:
    // bit_period_us: the wait before each of a bit's three writes, 1000 (the
    // interactive program's 1 ms) unless a script asks for faster pacing.
    UnattendedTransfer(PortIo& io, Clock& clock, uint16_t port, int bit_period_us)
        : io_(io), clock_(clock), port_(port), bit_period_us_(bit_period_us), paced_(clock) {}

    void write(uint8_t value) override;
    // The transfer's millisecond waits are the waits of its bits.
    void wait_milliseconds(int ms) override;
    void busy_wait(int counts) override { clock_.busy_wait(counts); }
    void speed_up_wait() override;
    bool failed() override { return io_.failed(port_); }

    // When the strobe last rose, the edge at which the chip takes a word (the
    // clock's time just before the write), once a strobe has gone out.
    std::optional<int64_t> strobe_rose_us() const { return strobe_rose_us_; }
    // Strobes that rose with the port working: the words the chip has taken.
    int words_latched() const { return latched_; }
    // The port was opened: a write reached its lines, or it failed after
    // it had them.
    bool lines_moved() const { return moved_; }

  private:
    PortIo& io_;
    Clock& clock_;
    uint16_t port_;
    int bit_period_us_;
    PacedSection paced_;  // for as long as the transfer lasts
    uint8_t lines_ = 0;   // the last byte written
    std::optional<int64_t> strobe_rose_us_;
    int latched_ = 0;
    bool moved_ = false;
};

// Which words of a transfer reached the chip, for a port that failed on the
// way: "D and C reached the chip; B and A did not", "none of D, C, B and A
// reached the chip".
std::string words_reached(const std::vector<std::string>& words, int latched);

class Transfer {
  public:
    Transfer(PortIo& io, Clock& clock, uint16_t port, int bit_period_us)
        : io_(io),
          clock_(clock),
          port_(port),
          bit_period_us_(bit_period_us),
          line_(io, port),
          watch_(line_) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Puts words on the wire to their end: words(link) drives the link
    // (transfer::run, say).  Why the port failed, if it did.
    template <class Words>
    Result<> send(Words&& words) {
        watch_.stop();
        UnattendedTransfer link(io_, clock_, port_, bit_period_us_);
        std::forward<Words>(words)(static_cast<transfer::Link&>(link));
        strobe_us_ = link.strobe_rose_us();
        latched_ = link.words_latched();
        moved_ = link.lines_moved();
        if (auto e = io_.take_error()) return Failure{std::move(*e)};
        return {};
    }
    // Of the last send: when the strobe of the last word the chip took rose
    // (nothing: it took none), and how many it took.
    std::optional<int64_t> strobe_us() const { return strobe_us_; }
    int words_latched() const { return latched_; }
    // Why the last send failed, with the words that reached the chip and
    // those that did not; a link that could not be driven at all (it could
    // not be opened, say) moved no line, and its reason says it all.
    std::string failure_text(const std::string& reason,
                             const std::vector<std::string>& words) const {
        if (!moved_) return reason;
        return reason + "; " + words_reached(words, latched_);
    }

    // The watch on lock detect after the last send for up to ms
    // milliseconds from now, driven to its end.  (The server steps a watch
    // of its own on the lock line its link reads.)
    const LockWatch& wait_for_lock(int ms) {
        watch_.start(clock_, strobe_us_, clock_.now_us() + int64_t{ms} * 1000);
        watch_.run_to_end();
        return watch_;
    }

  private:
    PortIo& io_;
    Clock& clock_;
    uint16_t port_;
    int bit_period_us_;
    PortLockLine line_;
    LockWatch watch_;
    std::optional<int64_t> strobe_us_;
    int latched_ = 0;
    bool moved_ = false;
};

}  // namespace zrn::synth
