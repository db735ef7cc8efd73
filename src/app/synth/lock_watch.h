// The watch on lock detect after a transfer, in steps: whoever runs it
// either drives it to its end (send, sweep) or steps it from an event loop
// (the server), and both get the same readings.
//
// The lock time runs from the rising strobe edge of the last word the chip
// took to the first reading of the line high, each reading stamped with the
// clock's time as it begins.  Readings fall at least 0.1 ms apart: polled,
// every 0.1 ms counted from the first, which is taken at once when the watch
// starts; the last falls at its end.  Between readings the watch sleeps:
// where the line tells of its changes it waits for one and reads at once
// (0.1 ms after the reading before at the soonest), so that the time is the
// change's own rather than the next poll's; where nothing but our own
// writes can move the line, it waits for the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/port.h"

namespace zrn::synth {

// The lock-detect line a watch reads.
class LockLine {
  public:
    virtual ~LockLine() = default;
    // True high; why it could not be read, if not.
    virtual Result<bool> read() = 0;
    // A descriptor that turns readable when the line may have changed (-1:
    // none, it is polled); its events are taken before the next reading.
    virtual int event_fd() { return -1; }
    virtual void take_events() {}
    // True when nothing but the program's own writes can move the line.
    virtual bool still() { return false; }
};

// Lock detect of the port at a base address, status bit line::lock.
class PortLockLine final : public LockLine {
  public:
    PortLockLine(PortIo& io, uint16_t port) : io_(io), port_(port) {}
    Result<bool> read() override;
    int event_fd() override { return io_.lock_event_fd(status()); }
    void take_events() override { io_.take_lock_events(status()); }
    bool still() override { return io_.lock_line_still(status()); }

  private:
    uint16_t status() const { return static_cast<uint16_t>(port_ + 1); }
    PortIo& io_;
    uint16_t port_;
};

class LockWatch {
  public:
    // The time between readings, the step of the lock time shown.
    static constexpr int64_t reading_step_us = 100;

    explicit LockWatch(LockLine& line) : line_(line) {}

    // Begins a watch on the clock's time: the first reading now, the last
    // at end_us at the latest; the lock time counted from strobe_us (none:
    // no word was taken, and a lock seen counts 0).
    void start(Clock& clock, std::optional<int64_t> strobe_us, int64_t end_us);
    bool running() const { return running_; }
    // Ends a watch that runs, with no answer (a new transfer began).
    void stop() { running_ = false; }
    // When the next step is due (nothing once the watch is over).
    std::optional<int64_t> next_due_us() const;
    // The descriptor whose turning readable makes a step due sooner (-1:
    // none).
    int event_fd() const { return running_ && !told_ ? fd_ : -1; }
    // The line told of a change: its events taken, and a reading due at
    // once, or 0.1 ms after the one before.
    void note_event();
    // Reads the line if a reading is due now.
    void step();
    // Steps to the end, sleeping on the clock between readings.
    void run_to_end();

    // Once the watch is over: the lock time in microseconds when the line
    // was seen high, and why it could not be read if so (no answer, not
    // "unlocked").
    std::optional<int64_t> lock_us() const { return lock_us_; }
    const std::optional<std::string>& failure() const { return failure_; }
    // What the last reading showed, and the readings so far, for whoever
    // follows the line.
    std::optional<bool> last_reading() const { return last_; }
    int readings() const { return readings_; }

  private:
    void read();

    LockLine& line_;
    Clock* clock_ = nullptr;
    bool running_ = false;
    std::optional<int64_t> strobe_us_;
    int64_t first_us_ = 0;  // the first reading's time, the readings' origin
    int64_t next_us_ = 0;   // the next reading's time
    int64_t last_read_us_ = 0;
    int64_t end_us_ = 0;
    int fd_ = -1;         // the line's descriptor after the last reading
    bool still_ = false;  // nothing can move the line: read at the end
    bool told_ = false;   // the line told of a change since the last reading
    int readings_ = 0;
    std::optional<int64_t> lock_us_;
    std::optional<std::string> failure_;
    std::optional<bool> last_;
};

// A lock time in microseconds as tenths of a millisecond, rounded half up.
int64_t lock_tenths(int64_t us);
// The same as text: "20.0".
std::string lock_ms_text(int64_t us);

}  // namespace zrn::synth
