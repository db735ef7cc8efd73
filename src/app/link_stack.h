// The port link of a run, built from the options: the link a row of the
// link table (link_table.h) names, with the trace file around it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/links/ftdi/ftdi_port.h"
#include "platform/links/gpio/gpio_port.h"
#include "platform/port.h"
#include "platform/files/regular_file.h"

namespace zrn {

struct LinkChoice {
    enum class Kind {
        machine,    // the machine's parallel ports, through ppdev
        gpio,       // lines of a GPIO chip
        ftdi,       // pins of an FTDI USB adapter
        simulated,  // the simulated board on a simulated port
    };
    Kind kind = Kind::machine;
    GpioWiring gpio;    // the chip and its lines, for Kind::gpio
    FtdiWiring ftdi;    // the adapter and its pins, for Kind::ftdi
    std::string trace;  // VCD file to record the port lines in, if any
    bool operator==(const LinkChoice&) const = default;
};

// What --link takes, for usage texts: the links named by a word alone
// first ("ppdev, sim, gpio:CHIP:... or ftdi[...]").
std::string link_forms();

// True when this build has the FTDI link (libftdi1 was found); without it
// an FTDI link is read, and refused when it is built.
inline constexpr bool ftdi_supported = ZRN_HAVE_FTDI != 0;

// The link that the options name, each as --link takes it: "ppdev", "sim"
// (which --simulate stands for), "gpio:CHIP:clock=N,data=N,strobe=N,lock=N"
// or "ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn]".
// None names the machine's parallel ports; two that differ are refused, and
// so is text that names no link, with the reason.  The trace is left empty.
Result<LinkChoice> choose_link(std::span<const std::string_view> named);

// What the link is called in the full-screen program's messages ("The %s
// cannot be used:"): "parallel port", "GPIO lines", "FTDI adapter" or
// "simulated port".
std::string_view link_name(const LinkChoice& choice);

// The machine's printer ports, made when the link is built.
using MachinePorts = std::function<std::unique_ptr<PortIo>()>;

class LinkStack {
  public:
    // The link the choice names, or why it cannot be built (a trace file
    // that cannot be created, no ports on this machine, an FTDI link in a
    // build without libftdi1).
    // trace_to, when open, takes the trace in place of the file the choice
    // names (standard output, for "--trace -").
    static Result<std::unique_ptr<LinkStack>> build(const LinkChoice& choice, Clock& clock,
                                                    const MachinePorts& machine,
                                                    UniqueFd trace_to = UniqueFd());

    // Drives the lines low on the way out, unless release() did already.
    ~LinkStack();
    LinkStack(const LinkStack&) = delete;
    LinkStack& operator=(const LinkStack&) = delete;

    // The top of the stack: where the program's reads and writes go.
    PortIo& io() { return *top_; }
    // Drives the lines low and lets the port go.
    void release();

  private:
    LinkStack() = default;

    // Declared so that the base outlives the trace around it.
    std::unique_ptr<PortIo> base_;
    std::unique_ptr<PortIo> trace_;
    PortIo* top_ = nullptr;
    bool released_ = false;
};

}  // namespace zrn
