// The printer-port table over the drivers behind it: what every link does
// beyond setting and reading lines.
//
// An address reaches a device only when it is the base address of a port in
// the table that has lines behind it (or that address + 1 for the status
// register); every other address, 0 above all, reaches nothing.  The lines
// are taken on first use.  The program uses one port at a time: when it
// turns to another address, the port it used before has its outputs driven
// low and is let go, so that other programs can have it; so are all of them
// on release, and, through the fatal-signal guard, on a fault.  A port that
// fails (it cannot be opened, a write or a status read fails) is let go the
// same way, its reason is said once through take_error, and it is not tried
// again until failures are forgotten.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/links/line_driver.h"
#include "platform/port.h"

namespace zrn {

class PrinterPortTable : public PortIo {
  public:
    // A port with lines behind it: its base address, and its driver.
    struct Lines {
        uint16_t address = 0;
        std::unique_ptr<LineDriver> driver;
    };

    // table: the addresses of entries #1 to #3, 0 where absent.  An address
    // in the table without lines behind it is listed and reaches nothing.
    PrinterPortTable(std::array<uint16_t, 3> table, std::vector<Lines> lines);
    // One port, #1 at 0x378, as the links without a printer port show
    // themselves, so that settings files naming port 888 reach it.
    explicit PrinterPortTable(std::unique_ptr<LineDriver> driver);
    ~PrinterPortTable() override;
    PrinterPortTable(const PrinterPortTable&) = delete;
    PrinterPortTable& operator=(const PrinterPortTable&) = delete;

    static constexpr uint16_t first_port = standard_port_addresses[0];

    void write_io_byte(uint16_t address, uint8_t value) override;
    uint8_t read_io_byte(uint16_t address) override;
    uint16_t read_bios_word(uint16_t offset) override;
    std::optional<std::string> take_error() override;
    void forget_failures() override;
    bool failed(uint16_t address) override;
    bool was_opened(uint16_t address) override;
    void release() override;
    int lock_event_fd(uint16_t address) override;
    void take_lock_events(uint16_t address) override;
    bool lock_events_sure(uint16_t address) override;
    bool lock_line_still(uint16_t address) override;

    // Data writes that reached nothing: their address has no lines behind it.
    int stray_writes() const { return stray_writes_; }

  protected:
    void set_table(std::array<uint16_t, 3> table) { table_ = table; }
    // The driver behind the port at address, which must have one.
    LineDriver& driver_at(uint16_t address) const;

  private:
    struct Entry {
        uint16_t address = 0;
        std::unique_ptr<LineDriver> driver;
        FaultResets resets;
        bool open = false;
        bool failed = false;  // not tried again until failures are forgotten
        bool taken = false;   // opened since failures were last forgotten
    };
    Entry* entry_for(uint16_t address);
    Entry* entry_for_status(uint16_t address);
    Entry* use(uint16_t address);
    void give_up(Entry& entry, std::string reason);
    static void close(Entry& entry);

    std::array<uint16_t, 3> table_{};
    std::vector<Entry> entries_;
    std::optional<std::string> error_;
    int stray_writes_ = 0;
};

}  // namespace zrn
