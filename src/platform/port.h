// The printer-port link: the three operations through which the program
// reaches hardware, and the printer-port table.
//
// An address reaches a device only when it is the base address of a port in
// the table (or that address + 1 for the status register).  Every other
// address, 0 above all, reaches nothing: writes are dropped and reads give 0,
// which reads as "unlocked".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/lines.h"

namespace zrn {

// The standard base addresses of PC printer ports.
inline constexpr std::array<uint16_t, 3> standard_port_addresses{0x378, 0x278, 0x3BC};

// Offsets of the printer-port table entries #1, #2, #3 in the BIOS data area.
inline constexpr std::array<uint16_t, 3> port_table_offsets{8, 10, 12};

class PortIo {
  public:
    virtual ~PortIo() = default;
    // Data register write; only a table address reaches a device.
    virtual void write_io_byte(uint16_t address, uint8_t value) = 0;
    // Status register read at a table address + 1; anything else gives 0.
    virtual uint8_t read_io_byte(uint16_t address) = 0;
    // The printer-port table: offsets 8, 10, 12 give entries #1, #2, #3
    // (0 when absent); any other offset gives 0.
    virtual uint16_t read_bios_word(uint16_t offset) = 0;
    // A problem with the port behind an address (it could not be opened,
    // say), reported once; empty when there is nothing new to say.
    virtual std::optional<std::string> take_error() { return std::nullopt; }
    // Why the trace of the lines could not be written (a full disk, say),
    // reported once; empty when there is nothing new to say or no trace.
    // The lines are driven all the same.
    virtual std::optional<std::string> take_trace_error() { return std::nullopt; }
    // Lets a port that failed be tried again (a new selection, a new
    // transfer).
    virtual void forget_failures() {}
    // True when the port at this address failed and has not been given
    // another try since: it could not be opened or claimed, or a write or a
    // status read failed.  Why was said once through take_error.
    virtual bool failed(uint16_t /*address*/) { return false; }
    // True when the port at this address was opened, its lines taken, since
    // failures were last forgotten, even if it failed after that: a port
    // that failed without it could not be opened at all.
    virtual bool was_opened(uint16_t /*address*/) { return false; }
    // Drives the output lines of every port in use low and lets them go.
    virtual void release() {}
    // A descriptor that turns readable when the lock line at this address
    // may have changed, or -1 where the link cannot tell of the line's next
    // change (it is polled then).  A link that is told of one edge only has
    // a descriptor while the line stands where that edge would move it, and
    // -1 while it stands at the other level.  take_lock_events clears it;
    // the line is read after that, and the answer may differ from pass to
    // pass.
    virtual int lock_event_fd(uint16_t /*address*/) { return -1; }
    virtual void take_lock_events(uint16_t /*address*/) {}
    // Whether that descriptor is known to tell of the line's next change, so
    // that a wait for it needs no other bound: false while it rests on a
    // guess the line has not yet borne out (which edge a port interrupts
    // on), where a wait must still read the line now and then.
    virtual bool lock_events_sure(uint16_t /*address*/) { return true; }
    // True when nothing but the program's own writes can move the lock line
    // at this status address: no device is behind it (address 0, an address
    // not in the table) or its port failed and waits for another try.  A
    // wait for the line's change then waits for keys alone.
    virtual bool lock_line_still(uint16_t address) {
        if (address == 0) return true;
        const auto base = static_cast<uint16_t>(address - 1);
        return !reaches(base) || failed(base);
    }

    // True when a data write at this address reaches a device.
    bool reaches(uint16_t address) {
        if (address == 0) return false;
        for (uint16_t offset : port_table_offsets) {
            if (read_bios_word(offset) == address) return true;
        }
        return false;
    }
};

}  // namespace zrn
