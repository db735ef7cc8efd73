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

  private:
    struct Entry {
        uint16_t address = 0;  // as shown in the table, 0 when absent
        std::string device;    // /dev/parportN
        int fd = -1;
        int fatal_slot = -1;  // the lines go low from here on a fault
        bool failed = false;  // not tried again until failures are forgotten
    };
    Entry* entry_for(uint16_t address);
    Entry* use(uint16_t address);
    bool open_entry(Entry& entry);
    void give_up(Entry& entry, std::string reason);
    static void close_entry(Entry& entry);

    std::array<Entry, 3> entries_{};
    std::optional<std::string> error_;
};

}  // namespace zrn
