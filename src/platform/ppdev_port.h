// The printer ports of a Linux machine, through the kernel's ppdev driver.
//
// The table comes from /proc/sys/dev/parport/parportN/base-addr: entry #1 is
// parport0, #2 parport1, #3 parport2.  A port at one of the standard
// addresses keeps it; a port elsewhere (a PCIe card at 0xE010, say) is shown
// at the first standard address that no other port of the table holds, so
// that it can be selected and old settings files naming 0x378 reach it.
// A device is opened and claimed on first use and released on exit with its
// lines low.  The program uses one port at a time: when it turns to another
// address, the port it used before is let go the same way, so that other
// programs can have it.  A port that another program holds is waited for
// about a second and then reported as in use.  There is no raw port I/O.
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

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/port.h"

namespace zrn {

// Kernel base address of each of parport0-2 (empty where absent) to the
// table of addresses the program shows.
std::array<uint16_t, 3> present_port_table(const std::array<std::optional<uint32_t>, 3>& kernel);

// Which change of the lock line a port's interrupt signals, as far as the
// status reads show it.  The hardware decides the edge, and the kernel does
// not say which, so the rising edge of PC ports is assumed until the line
// proves otherwise: a change that a status read sees with no interrupt
// counted since the read before was not signalled.  One such miss may be a
// read that beat the interrupt handler by a few microseconds, so two in a
// row (with no signalled change of that direction between them) are needed
// to give up the assumed edge: then the other edge is assumed, and after
// two misses of that too, none (the IRQ never fires).  While the guess is
// wrong, what it costs is the changes it takes for signalled ones: each is
// seen at the end of the loop's longer wait instead of at once.
class InterruptEdge {
  public:
    enum class Edge { rising, falling, none };

    // A status read: the lock line's level, and the interrupts counted since
    // the read before it.
    void observe(bool high, unsigned interrupts);
    // The next change of the line from the level last read raises an
    // interrupt.
    bool next_change_signalled() const;
    Edge edge() const { return edge_; }
    // A new claim: the level is not known until the next read.
    void restart() { level_ = -1; }

  private:
    Edge edge_ = Edge::rising;
    int misses_ = 0;
    int level_ = -1;  // as last read: 0, 1, or -1 when not known
};

class PpdevPort final : public PortIo {
  public:
    explicit PpdevPort(std::string proc_dir = "/proc/sys/dev/parport",
                       std::string device_prefix = "/dev/parport");
    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    void write_io_byte(uint16_t address, uint8_t value) override;
    uint8_t read_io_byte(uint16_t address) override;
    uint16_t read_bios_word(uint16_t offset) override;
    std::optional<std::string> take_error() override;
    void forget_failures() override;
    bool failed(uint16_t address) override;
    void release() override;
    // The port's descriptor while it is claimed with interrupts on and the
    // line's next change, from the level last read, is one that interrupts;
    // -1 otherwise, so that the line is polled.  It does not open the port.
    int lock_event_fd(uint16_t address) override;
    void take_lock_events(uint16_t address) override;

  private:
    struct Entry {
        uint16_t address = 0;  // as shown in the table, 0 when absent
        std::string device;    // /dev/parportN
        std::string irq_file;  // /proc/sys/dev/parport/parportN/irq
        int fd = -1;
        int fatal_slot = -1;  // the lines go low from here on a fault
        bool failed = false;  // not tried again until failures are forgotten
        // Interrupts, while claimed.
        bool interrupts_on = false;  // the enable bit is set, and must be cleared
        uint8_t control = 0;         // the control lines as found, enable clear
        int control_slot = -1;       // the enable is cleared from here on a fault
        bool events = false;         // interrupts are counted: the descriptor may be had
        unsigned counted = 0;        // interrupts taken since the last status read
        InterruptEdge edge;          // kept across claims: it is the hardware's
    };
    Entry* entry_for(uint16_t address);
    Entry* use(uint16_t address);
    bool open_entry(Entry& entry);
    void give_up(Entry& entry, std::string reason);
    static void enable_interrupts(Entry& entry);
    static unsigned clear_interrupts(Entry& entry);
    static void close_entry(Entry& entry);

    std::array<Entry, 3> entries_{};
    std::optional<std::string> error_;
};

}  // namespace zrn
