// One kind of hardware behind a printer port: what it takes to open it, set
// its three output lines, read its lock line and let it go.  Everything a
// link does beyond that (the table of addresses, saying a failure once, the
// turn to another port, the fault handler's slots) is the port table's (see
// printer_port_table.h), so a driver holds only what differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"

namespace zrn {

// The ioctls that drive a driver's lines low should the program die of a
// fault (see fatal_signals.h).  The port table hands one to open() and
// forgets its slots before close(), so that a driver says only which call
// does it, and when it becomes due.
class FaultResets {
  public:
    FaultResets() = default;
    ~FaultResets() { clear(); }
    FaultResets(const FaultResets&) = delete;
    FaultResets& operator=(const FaultResets&) = delete;

    // request with a copy of the len bytes at arg, on fd.  The handler runs
    // the resets in the order they were added.
    void add(int fd, unsigned long request, const void* arg, std::size_t len);
    void clear();

  private:
    static constexpr std::size_t most = 2;
    int slots_[most] = {-1, -1};
};

class LineDriver {
  public:
    virtual ~LineDriver() = default;

    // Takes the lines, outputs low: true when they are held, false when the
    // program is on its way out (no failure), or why they cannot be had.
    // Called only while closed.
    virtual Result<bool> open(FaultResets& resets) = 0;
    // Sets clock, data and strobe from the bits line::clock, line::data and
    // line::strobe of value; why not, if the lines stopped answering.
    virtual Result<> set_lines(uint8_t value) = 0;
    // The status lines, of which lock detect (line::lock) is the one the
    // program reads; why not, if they cannot be read.
    virtual Result<uint8_t> read_status() = 0;
    // Drives the outputs low, as far as the hardware still answers, and lets
    // the lines go.  Does nothing while closed; open() may be called again.
    virtual void close() = 0;

    // A descriptor that turns readable when the lock line may have changed,
    // -1 where the driver cannot tell (see PortIo::lock_event_fd).
    virtual int lock_event_fd() { return -1; }
    virtual void take_lock_events() {}
    // Whether it is known to tell of the next change (see
    // PortIo::lock_events_sure).
    virtual bool lock_events_sure() { return true; }
    // True when nothing but the program's writes can move the lock line.
    virtual bool lock_line_still() { return false; }
};

}  // namespace zrn
