// The link over a GPIO header, for machines without a parallel port: three
// output lines (clock, data, strobe) and one input line (lock detect) of a
// GPIO chip, through the kernel's GPIO character device (the v2 interface of
// <linux/gpio.h>, no library).
//
// The link is presented as printer port #1 at 0x378 (the table {0x378, 0,
// 0}), so that settings files naming port 888 reach it and the port
// selection lists it.  A data write at 0x378 sets clock, data and strobe
// from bits 0, 1 and 2; a status read at 0x379 gives 0x40 when the lock line
// is high and 0 when it is low (no other bit is ever set); every other
// address reaches nothing.
//
// The lines are requested on first use, in one request under the consumer
// name "zrn5130": the three outputs start low, the lock line is an input
// with edge detection on both edges, so that its changes can be waited for
// on the request's descriptor.  The program uses one port at a time: when it
// turns to another address, the lines are driven low and let go, so that
// other programs can have them; so they are on release, and, through the
// fatal-signal guard, on a fault.  A problem (no such chip, a line the chip
// does not have, a line another consumer holds, no permission) is said once
// through take_error, and the link is not tried again until failures are
// forgotten.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/lines.h"
#include "core/result.h"
#include "platform/links/printer_port_table.h"

namespace zrn {

// Line offsets on the chip.
using GpioLines = LineRoles<uint32_t>;

struct GpioWiring {
    // A device path (it starts with '/'), a chip's number ("0" for
    // gpiochip0), or the label or name of a chip found among the devices
    // gpiochip* ("pinctrl-rp1", "gpiochip0").
    std::string chip;
    // The offsets; a role whose line is given by name has its offset
    // looked up when the lines are requested.
    GpioLines lines;
    // In the order of line_roles, the line name a role was given by
    // ("GPIO17", as the chip names its lines), empty where by offset.
    std::array<std::string, 4> names{};
    bool operator==(const GpioWiring&) const = default;
};

// "gpio:CHIP:clock=N,data=N,strobe=N,lock=N" (the four in any order) to the
// chip and its lines, or the reason it is no such text.  CHIP runs to the
// last colon, so a label with colons in it ("INTC1055:00") is taken whole.
// N is a line's offset or, where it does not start with a digit or a sign,
// its name.  Each line is named once, and no two share an offset or a name.
Result<GpioWiring> parse_gpio_wiring(std::string_view text);

// A chip as `zrn5130 links` shows it: opened without waiting to read its
// name, label and line count, no line requested.
struct GpioChipPresent {
    std::string path;
    std::string name;
    std::string label;
    uint32_t lines = 0;
    std::string problem;  // why it could not be looked at; empty when it could
};

// The chips gpiochipN of device_dir, by number.
std::vector<GpioChipPresent> gpio_chips_present(const std::string& device_dir = "/dev");

class GpioDriver;

class GpioPort final : public PrinterPortTable {
  public:
    static constexpr uint16_t base = first_port;
    static constexpr const char* consumer = "zrn5130";

    // device_dir holds the chips a label or name is looked for among.
    explicit GpioPort(GpioWiring wiring, std::string device_dir = "/dev");

    // The request's descriptor while the lines are held, -1 otherwise.  It
    // turns readable when the lock line changes: poll it alongside whatever
    // else ends a wait, then take the edges.
    int lock_events_fd() const;

    struct LockEdge {
        bool rising = false;
        uint64_t time_ns = 0;  // the kernel's timestamp of the edge
    };
    // The edges of the lock line seen since the last call, without waiting.
    std::vector<LockEdge> take_lock_edges();

  private:
    GpioDriver& driver() const;
};

}  // namespace zrn
