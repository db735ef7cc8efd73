// The link to the chip for send and sweep: the port the options choose, the
// checks before anything is driven, transfers with nobody at the keyboard,
// and the watch on lock detect.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/commands/command.h"
#include "app/link_stack.h"
#include "core/state.h"
#include "core/transfer.h"

namespace zrn::commands {

// The link that --link or --simulate chooses (the machine's ports without
// either) and --trace records, from a command's arguments; the reason they
// cannot be used, if so.
Result<LinkChoice> chosen_link(const Arguments& a);

// The link a command drives, optionally traced; the lines are driven low
// when it goes.
class PortLink {
  public:
    // Sets the link up; the reason it cannot be, if so.
    Result<> open(CliContext& c, LinkChoice choice);

    PortIo& io() { return stack_->io(); }

    // Drives the lines low, lets the port go and completes the trace; why
    // the trace could not be written, if it could not.  Nothing for a link
    // never opened.
    Result<> release();

    // Why the port the file names cannot be driven, if it cannot; on a
    // machine without any parallel port, what to do instead.
    Result<> check_port(uint16_t port);

    // What watching lock detect showed.
    struct LockWatch {
        std::optional<int64_t> seen_us;    // the clock's time of the first reading high
        std::optional<std::string> error;  // why the status lines could not be read
    };

    // Reads lock detect every 0.1 ms for up to ms milliseconds, until it is
    // seen high or the status lines cannot be read: a port that cannot be
    // read is no answer, not "unlocked".
    LockWatch wait_for_lock(Clock& clock, uint16_t port, int ms);

  private:
    // The table as text: "#1 0x378, #2 none, #3 none".
    std::string table();

    std::unique_ptr<LinkStack> stack_;
    LinkChoice::Kind kind_ = LinkChoice::Kind::machine;
};

// A transfer on the port at s.port with nobody at the keyboard: the default
// sequence, and the speed-up wait of the A0 word held as long as the strobe
// pause of the other words.
inline constexpr int default_bit_period_us = 1000;

// --bit-period US of send and sweep: 1 to 1000000 microseconds.
Result<int> bit_period(const Arguments& a);

class UnattendedTransfer final : public transfer::Link {
  public:
    // bit_period_us: the wait before each of a bit's three writes, 1000 (the
    // interactive program's 1 ms) unless a script asks for faster pacing.
    UnattendedTransfer(PortIo& io, Clock& clock, uint16_t port, int bit_period_us)
        : io_(io), clock_(clock), port_(port), bit_period_us_(bit_period_us), paced_(clock) {}

    void write(uint8_t value) override;
    // The transfer's millisecond waits are the waits of its bits.
    void wait_milliseconds(int ms) override {
        if (bit_period_us_ == default_bit_period_us) {
            clock_.wait_milliseconds(ms);
        } else {
            clock_.wait_microseconds(int64_t{ms} * bit_period_us_);
        }
    }
    void busy_wait(int counts) override { clock_.busy_wait(counts); }
    void speed_up_wait() override;
    bool failed() override { return io_.failed(port_); }

    // When the strobe last rose, the edge at which the chip takes a word (the
    // clock's time just before the write), once a strobe has gone out.
    std::optional<int64_t> strobe_rose_us() const { return strobe_rose_us_; }
    // Strobes that rose with the port working: the words the chip has taken.
    int words_latched() const { return latched_; }

  private:
    PortIo& io_;
    Clock& clock_;
    uint16_t port_;
    int bit_period_us_;
    PacedSection paced_;  // for as long as the transfer lasts
    uint8_t lines_ = 0;   // the last byte written
    std::optional<int64_t> strobe_rose_us_;
    int latched_ = 0;
};

// A lock time in microseconds as tenths of a millisecond, rounded half up.
int64_t lock_tenths(int64_t us);
// The same as text: "20.0".
std::string lock_ms_text(int64_t us);

// Which words of a transfer reached the chip, for a port that failed on the
// way: "D and C reached the chip; B and A did not", "none of D, C, B and A
// reached the chip".
std::string words_reached(const std::vector<std::string>& words, int latched);

}  // namespace zrn::commands
