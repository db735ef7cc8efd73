// The printer ports of a Linux machine, through the kernel's ppdev driver.
//
// The table comes from /proc/sys/dev/parport/parportN/base-addr: entry #1 is
// parport0, #2 parport1, #3 parport2.  A port at one of the standard
// addresses keeps it; a port elsewhere (a PCIe card at 0xE010, say) is shown
// at the first standard address that no other port of the table holds, so
// that it can be selected and old settings files naming 0x378 reach it.
// A device is opened and claimed on first use (see PpdevDriver) and let go
// as the port table lets every port go.  A port that another program holds
// is waited for about a second and then reported as in use.  There is no
// raw port I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/links/ppdev/interrupt_edge.h"
#include "platform/links/printer_port_table.h"

namespace zrn {

// Kernel base address of each of parport0-2 (empty where absent) to the
// table of addresses the program shows.
std::array<uint16_t, 3> present_port_table(const std::array<std::optional<uint32_t>, 3>& kernel);

class PpdevPort final : public PrinterPortTable {
  public:
    explicit PpdevPort(std::string proc_dir = "/proc/sys/dev/parport",
                       std::string device_prefix = "/dev/parport");

  private:
    PpdevPort(std::array<uint16_t, 3> table, const std::string& proc_dir,
              const std::string& device_prefix);
};

}  // namespace zrn

namespace zrn {

// A port the kernel knows, as `zrn5130 links` shows it: looked at, never
// opened or claimed.
struct PpdevPresent {
    unsigned number = 0;       // parportN
    uint32_t kernel_base = 0;  // its base address, as the kernel has it
    uint16_t shown = 0;        // the address the program's table shows it at
    std::string device;        // /dev/parportN
    bool device_exists = false;
    bool may_open = false;     // this user may open the device for reading and writing
    std::string group;         // the group to join, where the device refuses this user
};

// The ports parport0-2 that the kernel lists under proc_dir.
std::vector<PpdevPresent> ppdev_ports_present(const std::string& proc_dir = "/proc/sys/dev/parport",
                                              const std::string& device_prefix = "/dev/parport");

}  // namespace zrn
