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
// libftdi1 (see link_stack).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/port.h"

struct ftdi_context;

namespace zrn {

// Bit numbers of the adapter's bit-bang port (D0-D7: ADBUS0-7 on an
// FT232H, TXD, RXD, RTS, CTS, DTR, DSR, DCD, RI on an FT232R).
struct FtdiPins {
    uint8_t clock = 0;
    uint8_t data = 1;
    uint8_t strobe = 2;
    uint8_t lock = 6;
    bool operator==(const FtdiPins&) const = default;
};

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
std::variant<FtdiWiring, std::string> parse_ftdi_wiring(std::string_view text);

class FtdiPort final : public PortIo {
  public:
    static constexpr uint16_t base = 0x378;

    explicit FtdiPort(FtdiWiring wiring);
    ~FtdiPort() override;
    FtdiPort(const FtdiPort&) = delete;
    FtdiPort& operator=(const FtdiPort&) = delete;

    void write_io_byte(uint16_t address, uint8_t value) override;
    uint8_t read_io_byte(uint16_t address) override;
    uint16_t read_bios_word(uint16_t offset) override;
    std::optional<std::string> take_error() override;
    void forget_failures() override;
    bool failed(uint16_t address) override;
    void release() override;

  private:
    bool use(uint16_t address);
    bool open_adapter();
    bool put(uint8_t pins);
    void lost(std::string_view doing);
    void give_up(std::string reason);
    void let_go();

    FtdiWiring wiring_;
    ftdi_context* ftdi_ = nullptr;  // from the first try until the adapter is let go
    bool opened_ = false;           // the adapter is open on it
    std::string name_;              // the adapter opened, for messages: "d:001/005"
    unsigned bus_ = 0, address_ = 0;
    bool answering_ = false;  // writes still reach the adapter
    int fatal_slot_ = -1;     // the outputs go low from here on a fault
    bool failed_ = false;     // not tried again until failures are forgotten
    std::optional<std::string> error_;
};

}  // namespace zrn
