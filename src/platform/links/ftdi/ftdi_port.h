// The link over an FTDI USB adapter (FT232R, FT232H, FT2232H ...), for
// laptops with neither a parallel port nor a GPIO header: three pins of the
// adapter's bit-bang port drive clock, data and strobe, a fourth reads lock
// detect.  It goes through libftdi1, in asynchronous bit-bang mode.
//
// The link is presented as printer port #1 at 0x378 (the table {0x378, 0,
// 0}), as the GPIO link is.  A data write at 0x378 sets clock, data and
// strobe from bits 0, 1 and 2, one byte written to the adapter at once (the
// transfer paces the writes, so every link has the same timing); a status
// read at 0x379 reads the pins and gives 0x40 when the lock pin is high.
// Every other address reaches nothing.
//
// The adapter is opened on first use: bit-bang mode with the three outputs
// as the only outputs, and the outputs written low before anything else.
// When the program turns to another address, on release and, through the
// fatal-signal guard, on a fault, the outputs are written low and the
// adapter is let go (it keeps driving them low until it is unplugged or
// another program takes it).  A problem (no adapter, no permission, the
// kernel's driver in the way, the adapter unplugged) is said once through
// take_error, and the adapter is not tried again until failures are
// forgotten.
//
// parse_ftdi_wiring is in every build; FtdiPort exists only in a build with
// libftdi1 (its driver is in libftdi/, which only such a build compiles).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lines.h"
#include "core/result.h"
#include "platform/links/printer_port_table.h"

namespace zrn {

// Bit numbers of the adapter's bit-bang port (D0-D7: ADBUS0-7 on an
// FT232H, TXD, RXD, RTS, CTS, DTR, DSR, DCD, RI on an FT232R).
// A link that names none has D0, D1, D2 and D6.
using FtdiPins = LineRoles<uint8_t, 0, 1, 2, 6>;

// Which adapter: the only one present, or one named as ftdi_usb_open_string
// takes it.
struct FtdiDevice {
    enum class By : uint8_t {
        only,    // the one FTDI adapter present
        serial,  // s:VID:PID:SERIAL
        ids,     // i:VID:PID[:INDEX], the INDEX-th (from 0) with these ids
        place,   // d:BUS/ADDRESS
    };
    By by = By::only;
    uint16_t vendor = 0;
    uint16_t product = 0;
    unsigned index = 0;
    std::string serial;
    unsigned bus = 0;
    unsigned address = 0;
    bool operator==(const FtdiDevice&) const = default;

    // The text for ftdi_usb_open_string, which reads numbers as C does
    // ("0403" would be octal): "s:0x0403:0x6014:FT1ZX3", "i:0x0403:0x6014",
    // "d:001/005"; empty for By::only.
    std::string open_string() const;
};

struct FtdiWiring {
    FtdiDevice device;
    FtdiPins pins;
    bool operator==(const FtdiWiring&) const = default;
};

// "ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn]" to the adapter and
// its pins, or the reason it is no such text.  DEVICE is s:VID:PID:SERIAL,
// i:VID:PID[:INDEX] or d:BUS/ADDRESS, the ids in hexadecimal as lsusb shows
// them; the pins not named keep their defaults (D0, D1, D2, D6), and no two
// may share a pin.
Result<FtdiWiring> parse_ftdi_wiring(std::string_view text);

// An adapter as `zrn5130 links` shows it: found on the bus and its strings
// read, never opened for its pins.
struct FtdiPresent {
    unsigned bus = 0;
    unsigned address = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string serial;       // empty where it has none or it cannot be read
    std::string description;
    std::string node;         // its device node, /dev/bus/usb/BBB/DDD
    bool may_open = false;    // its device node lets this user in
    std::string problem;      // why its strings could not be read; empty when they could
};

// The adapters plugged in with FTDI's common ids, or why the bus cannot be
// looked at.  Only a build with libftdi1 has it.
Result<std::vector<FtdiPresent>> ftdi_adapters_present();

class FtdiPort final : public PrinterPortTable {
  public:
    static constexpr uint16_t base = first_port;

    explicit FtdiPort(FtdiWiring wiring);
};

}  // namespace zrn
