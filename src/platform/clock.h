// Time: millisecond waits, busy-wait counts and a monotonic reading.
#pragma once

#include <cstdint>

namespace zrn {

class SignalWatch;

// Input read as it arrives while the clock waits, so that each byte is
// stamped with the time it came even while the program is busy with a pause
// or a transfer (the keys stay queued for whoever reads them later).
class InputTap {
  public:
    virtual ~InputTap() = default;
    // The descriptor to watch; -1 for none.
    virtual int input_fd() const { return -1; }
    // Reads what has arrived; false once input has ended for good.
    virtual bool take_input() { return true; }
};

class Clock {
  public:
    virtual ~Clock() = default;
    // Waits at least ms milliseconds (nothing for 0 or less).
    virtual void wait_milliseconds(int ms) = 0;
    // Waits at least us microseconds (nothing for 0 or less).
    virtual void wait_microseconds(int64_t us) = 0;
    // Spins for the given number of busy-wait counts; one count is 1 microsecond.
    virtual void busy_wait(int counts) = 0;
    // Microseconds since the clock was made.
    virtual int64_t now_us() const = 0;
    // Sleeps until the clock reads until_us, or until fd (-1: none) turns
    // readable where the clock watches descriptors; true when fd did.  For
    // waits that end no wire deadline (between readings of the lock line):
    // it never spins, so it may wake a little late.
    virtual bool sleep_until_us(int64_t until_us, int /*fd*/) {
        wait_microseconds(until_us - now_us());
        return false;
    }
    // Whether sleep_until_us ends on a descriptor: only a clock that keeps
    // the machine's time can wait for what happens in it.
    virtual bool watches_descriptors() const { return false; }
    // A paced run of waits (a transfer) begins and ends; a clock may keep
    // better time meanwhile.  Pairs nest.
    virtual void begin_paced() {}
    virtual void end_paced() {}
    // From now on waits read what arrives on the tap's descriptor (nullptr:
    // none).  The tap outlives its use.
    virtual void tap_input(InputTap* /*tap*/) {}
};

// Paces the waits of its scope (see Clock::begin_paced).
class PacedSection {
  public:
    explicit PacedSection(Clock& clock) : clock_(clock) { clock_.begin_paced(); }
    ~PacedSection() { clock_.end_paced(); }
    PacedSection(const PacedSection&) = delete;
    PacedSection& operator=(const PacedSection&) = delete;

  private:
    Clock& clock_;
};

// The monotonic clock of the machine.  Waits sleep to an absolute deadline
// with a small timer slack and spin the last 200 us.
//
// Waits chain: one that begins within chain_gap_ns of the deadline of the
// one before is measured from that deadline, not from now, so that a late
// wake-up is made up by the waits after it instead of adding up over a
// transfer; no wait is shorter than min_spacing_ns (a wait shorter than that,
// as of a fast bit period, than half its length), far above the chip's own
// timing limits (tens of nanoseconds).  A wait that begins later starts a new
// chain from now.  A busy wait (a pause the chip needs whole, such as the
// strobe held high) always lasts its full length from now; the chain goes
// on from its end.
//
// A busy wait sleeps too, up to its last 200 us: its end is a deadline on the
// wire (the strobe falls), and a count still lasts 1 us.
//
// While a paced section runs, the clock raises the process to a real-time
// priority, where the user's limits allow it (RLIMIT_RTPRIO, or
// CAP_SYS_NICE); otherwise it goes on quietly at the normal priority.  The
// first such section also locks the pages in use (see begin_paced).  A
// pending termination signal ends a wait, but not a busy wait, at once by
// throwing (see SignalWatch).  Input on a tapped descriptor is read as it
// comes, during every wait.
class RealClock final : public Clock {
  public:
    static constexpr int64_t min_spacing_ns = 250'000;
    static constexpr int64_t chain_gap_ns = 20'000'000;

    explicit RealClock(const SignalWatch* signals = nullptr);
    // The deadline of a wait of length_ns that begins at now, after a wait
    // whose deadline was last_deadline (0: none), all in nanoseconds.
    static int64_t chained_deadline(int64_t now, int64_t last_deadline, int64_t length_ns);
    void wait_milliseconds(int ms) override;
    void wait_microseconds(int64_t us) override;
    void busy_wait(int counts) override;
    int64_t now_us() const override;
    bool sleep_until_us(int64_t until_us, int fd) override;
    bool watches_descriptors() const override { return true; }
    void begin_paced() override;
    void end_paced() override;
    void tap_input(InputTap* tap) override { tap_ = tap; }
    // Whether the paced section now running has a real-time priority.
    bool realtime() const { return realtime_; }

  private:
    // The deadline of a wait of the given length that begins now.
    int64_t next_deadline(int64_t length_ns);
    // A wait that ends on the wire: slept, then spun the last stretch.
    void sleep_until(int64_t deadline, bool signals);
    // Sleeps until the deadline (nanoseconds) reading the tap, ending on a
    // termination signal if signals, and early on fd; true when fd did.
    bool rest_until(int64_t deadline, bool signals, int fd);

    const SignalWatch* signals_;
    InputTap* tap_ = nullptr;
    int64_t origin_ns_;
    int64_t last_deadline_ = 0;  // of the wait before, 0 for none
    int paced_ = 0;              // nesting of paced sections
    bool realtime_ = false;
    bool memory_locked_ = false;
    int old_policy_ = 0;
    int old_priority_ = 0;
};

// A clock for tests: waits advance it at once.  Not final, so that a test
// may give it what a machine clock has (waits that end on a descriptor).
class VirtualClock : public Clock {
  public:
    void wait_milliseconds(int ms) override {
        if (ms > 0) now_us_ += int64_t{ms} * 1000;
    }
    void wait_microseconds(int64_t us) override {
        if (us > 0) now_us_ += us;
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
