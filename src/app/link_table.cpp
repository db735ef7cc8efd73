#include "app/link_table.h"

#include <array>

#include "platform/links/gpio/gpio_port.h"
#include "sim/sim_board.h"
#include "sim/sim_port.h"

namespace zrn {
namespace {

using Kind = LinkChoice::Kind;
using Made = Result<std::unique_ptr<PortIo>>;

// A wiring parser's reason, as --link says it: "--link TEXT: REASON".
template <class Wiring>
Result<> read_wiring(std::variant<Wiring, std::string> parsed, std::string_view text,
                     Wiring& into) {
    if (auto* reason = std::get_if<std::string>(&parsed)) {
        std::string said = "--link ";
        said += text;
        said += ": ";
        said += *reason;
        return Failure{std::move(said)};
    }
    into = std::move(std::get<Wiring>(parsed));
    return {};
}

Result<> nothing_to_read(std::string_view, LinkChoice&) {
    return {};
}

Made simulated_board(const LinkChoice&, Clock& clock, const MachinePorts&) {
    auto port = std::make_unique<SimulatedPort>(clock);
    port->attach_owned(std::make_unique<SimBoard>());
    return std::unique_ptr<PortIo>(std::move(port));
}

Made ftdi_adapter([[maybe_unused]] const LinkChoice& choice, Clock&, const MachinePorts&) {
#if ZRN_HAVE_FTDI
    return std::unique_ptr<PortIo>(std::make_unique<FtdiPort>(choice.ftdi));
#else
    return Failure{
        "--link ftdi: this build has no FTDI support (libftdi1 was not found when it was "
        "built; install libftdi1-dev and build again)"};
#endif
}

const std::array<LinkRow, 4>& rows() {
    static const std::array<LinkRow, 4> table{{
        {Kind::machine, "ppdev", true, false, "ppdev", "parallel port",
         "the machine's parallel ports (the default)", nothing_to_read,
         [](const LinkChoice&, Clock&, const MachinePorts& machine) -> Made {
             if (!machine) return Failure{"no parallel ports on this machine"};
             return machine();
         }},
        {Kind::gpio, "gpio", false, true, "gpio:CHIP:clock=N,data=N,strobe=N,lock=N", "GPIO lines",
         "lines of a GPIO chip, shown as printer port #1 at\n"
         "0x378; CHIP is a path or a chip label, as in\n"
         "gpio:/dev/gpiochip0:clock=17,data=27,strobe=22,lock=23",
         [](std::string_view text, LinkChoice& choice) {
             return read_wiring(parse_gpio_wiring(text), text, choice.gpio);
         },
         [](const LinkChoice& choice, Clock&, const MachinePorts&) -> Made {
             return std::unique_ptr<PortIo>(std::make_unique<GpioPort>(choice.gpio));
         }},
        {Kind::ftdi, "ftdi", true, true, "ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn]",
         "FTDI adapter",
         "pins of an FTDI USB adapter in bit-bang mode, shown\n"
         "as printer port #1 at 0x378; DEVICE is\n"
         "s:VID:PID:SERIAL, i:VID:PID or d:BUS/ADDRESS (without\n"
         "it, the only adapter plugged in); pins D0-D7, by\n"
         "default clock=D0,data=D1,strobe=D2,lock=D6",
         [](std::string_view text, LinkChoice& choice) {
             return read_wiring(parse_ftdi_wiring(text), text, choice.ftdi);
         },
         ftdi_adapter},
        {Kind::simulated, "sim", true, false, "sim", "simulated port",
         "the simulated board on a simulated port at 0x378", nothing_to_read, simulated_board},
    }};
    return table;
}

}  // namespace

std::span<const LinkRow> link_table() {
    return rows();
}

const LinkRow& link_row(Kind kind) {
    for (const LinkRow& row : rows()) {
        if (row.kind == kind) return row;
    }
    return rows().front();
}

// A form that fits beside its description shares its first line.
std::string link_help() {
    constexpr std::size_t form_column = 18;
    constexpr std::size_t text_column = 25;
    std::string out;
    for (const LinkRow& row : rows()) {
        out.append(form_column, ' ');
        out += row.form;
        std::string_view text = row.description;
        if (form_column + row.form.size() < text_column - 1) {
            out.append(text_column - form_column - row.form.size(), ' ');
        } else {
            out += '\n';
            out.append(text_column, ' ');
        }
        for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
            out += text.substr(0, end + 1);
            out.append(text_column, ' ');
            text.remove_prefix(end + 1);
        }
        out += text;
        out += '\n';
    }
    return out;
}

}  // namespace zrn
