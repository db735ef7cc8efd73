// Time: millisecond waits, busy-wait counts and a monotonic reading.
#pragma once

#include <cstdint>

namespace zrn {

class SignalWatch;

class Clock {
  public:
    virtual ~Clock() = default;
    // Waits at least ms milliseconds (nothing for 0 or less).
    virtual void wait_milliseconds(int ms) = 0;
    // Spins for the given number of busy-wait counts; one count is 1 microsecond.
    virtual void busy_wait(int counts) = 0;
    // Microseconds since the clock was made.
    virtual int64_t now_us() const = 0;
};

// The monotonic clock of the machine.  Waits use absolute deadlines with a
// small timer slack, so a 1 ms wait lasts 1 ms plus the wake-up latency and
// errors do not add up over a transfer.  A pending termination signal ends a
// wait at once by throwing (see SignalWatch).
class RealClock final : public Clock {
  public:
    explicit RealClock(const SignalWatch* signals = nullptr);
    void wait_milliseconds(int ms) override;
    void busy_wait(int counts) override;
    int64_t now_us() const override;

  private:
    const SignalWatch* signals_;
    int64_t origin_ns_;
};

// A clock for tests: waits advance it at once.
class VirtualClock final : public Clock {
  public:
    void wait_milliseconds(int ms) override {
        if (ms > 0) now_us_ += int64_t{ms} * 1000;
    }
    void busy_wait(int counts) override {
        if (counts > 0) now_us_ += counts;
    }
    int64_t now_us() const override { return now_us_; }
    void advance_us(int64_t us) { now_us_ += us; }

  private:
    int64_t now_us_ = 0;
};

}  // namespace zrn
