// The lines of one printer port through the kernel's ppdev driver
// (/dev/parportN): claimed on open, the data register for the outputs, the
// status register for lock detect, released on close.
//
// The lock line is the port's interrupt pin (nAck, status bit 6).  Where the
// kernel gave the port an IRQ (/proc/sys/dev/parport/parportN/irq holds a
// number, not -1 or "none"), the claim turns on the control register's
// interrupt enable (the other control lines are written back as read), and
// the port's descriptor, which poll() finds readable once ppdev has counted
// an interrupt, is handed out as the lock line's event descriptor; PPCLRIRQ
// clears the count.  (parport_pc sets the bit itself when ppdev claims a
// port with an IRQ, and keeps PPWCONTROL from changing it; writing it makes
// sure of it wherever a driver leaves it to the claimer.)  Interrupts are
// turned off again before the port is let go on every path: exit, turning
// to another port, a failure, and a fault (the fatal-signal guard).
//
// nAck interrupts on one edge only, rising on PC ports, so only half of the
// line's changes are signalled: the descriptor is handed out only while the
// line stands at the level that the interrupting edge leaves (low, unlocked,
// on PC ports), and the line is polled while it stands at the other; see
// InterruptEdge for how the edge is known.
#pragma once

#include <cstdint>
#include <string>

#include "platform/links/line_driver.h"
#include "platform/links/ppdev/interrupt_edge.h"

namespace zrn {

class PpdevDriver final : public LineDriver {
  public:
    // device: /dev/parportN; irq_file: /proc/sys/dev/parport/parportN/irq.
    PpdevDriver(std::string device, std::string irq_file);
    ~PpdevDriver() override { close(); }
    PpdevDriver(const PpdevDriver&) = delete;
    PpdevDriver& operator=(const PpdevDriver&) = delete;

    Result<bool> open(FaultResets& resets) override;
    Result<> set_lines(uint8_t value) override;
    Result<uint8_t> read_status() override;
    void close() override;
    // The port's descriptor while it is claimed with interrupts on and the
    // line's next change, from the level last read, is one that interrupts;
    // -1 otherwise, so that the line is polled.
    int lock_event_fd() override;
    void take_lock_events() override;
    // Sure once the line has shown that the edge taken to interrupt does.
    bool lock_events_sure() override { return edge_.proven(); }

  private:
    void enable_interrupts(FaultResets& resets);
    unsigned clear_interrupts();

    std::string device_;
    std::string irq_file_;
    int fd_ = -1;
    // Interrupts, while claimed.
    bool interrupts_on_ = false;  // the enable bit is set, and must be cleared
    uint8_t control_ = 0;         // the control lines as found, enable clear
    bool events_ = false;         // interrupts are counted: the descriptor may be had
    unsigned counted_ = 0;        // interrupts taken since the last status read
    InterruptEdge edge_;          // kept across claims: it is the hardware's
};

}  // namespace zrn
