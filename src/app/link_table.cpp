/*
 * Keeps one constant table with a row for each kind of link, and answers the questions about links
 * from it. A row carries the words that name the link and three functions: parse fills a
 * LinkChoice from text, make turns that choice into a PortIo, and list reports what the machine
 * offers. The table is built on first use and stays constant, so pointers and references to its
 * rows hold for the rest of the run. The help text and the list of forms are generated from the
 * same rows, so their wording and order follow the table.
 */
#include "app/link_table.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/links/access_hint.h"
#include "platform/links/gpio/gpio_port.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "sim/sim_board.h"
#include "sim/sim_port.h"

namespace zrn {
namespace {

using Kind = LinkChoice::Kind;
using Made = Result<std::unique_ptr<PortIo>>;

// A wiring parser's reason, as --link says it: "--link TEXT: REASON".
template <class Wiring>
Result<> read_wiring(Result<Wiring> parsed, std::string_view text, Wiring& into) {
    // A parser's failure leaves the target wiring as it was; it is assigned only from a parsed
    // result.
    if (!parsed) {
        std::string said = "--link ";
        said += text;
        said += ": ";
        said += parsed.reason();
        return Failure{std::move(said)};
    }
    into = std::move(*parsed);
    return {};
}

// For rows named by their word alone there are no settings to read, so the choice is left as it
// came. Like the other rows' parsers, this does not set choice.kind; that is up to the caller.
Result<> nothing_to_read(std::string_view, LinkChoice&) {
    return {};
}

Made simulated_board(const LinkChoice&, Clock& clock, const MachinePorts&) {
    auto port = std::make_unique<SimulatedPort>(clock);
    auto board = std::make_unique<SimBoard>();
    // A knock the user gives the board through a file (sim_board.h).
    if (const char* knock = std::getenv("ZRN5130_SIM_KNOCK"); knock != nullptr && *knock != '\0')
        board->set_knock_file(knock);
    // Ownership of the board passes to the port here and the local pointer is null afterwards, so
    // anything to be set on the board, such as the knock file, has to come before this line.
    port->attach_owned(std::move(board));
    return std::unique_ptr<PortIo>(std::move(port));
}

// The choice is read only in the branch with FTDI support, hence the maybe_unused.
Made ftdi_adapter([[maybe_unused]] const LinkChoice& choice, Clock&, const MachinePorts&) {
#if ZRN_HAVE_FTDI
    return std::unique_ptr<PortIo>(std::make_unique<FtdiPort>(choice.ftdi));
#else
    return Failure{
        "--link ftdi: this build has no FTDI support (libftdi1 was not found when it was "
        "built; install libftdi1-dev and build again)"};
#endif
}

// A fact that may be empty: null in the JSON when it is.
LinkOffer::Fact or_null(const std::string& text) {
    if (text.empty()) return nullptr;
    return text;
}

std::string hex_address(uint32_t address) {
    // The longest result is "0x", eight digits and the terminator, 11 bytes in all. An address of
    // 888 gives "0x378".
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(address));
    return text;
}

// Both numbers are padded to four lower-case hex digits: 0x403 and 0x6001 give "0403:6001". Only
// the FTDI branch below calls this, so a build without it would otherwise warn.
[[maybe_unused]] std::string usb_ids(uint16_t vendor, uint16_t product) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(vendor),
                  static_cast<unsigned>(product));
    return text;
}

// The ports are chosen by the address in the settings file (or --port),
// so each one's line says which address reaches it.
}  // namespace

bool machine_without_ports(LinkChoice::Kind kind, PortIo& io) {
    // For another kind of link this starts false, and the && then keeps io from being read at all.
    // For the machine's ports, a single non-zero word is enough to say that there is a port.
    bool none = kind == Kind::machine;
    for (uint16_t offset : port_table_offsets)
        none = none && io.read_bios_word(offset) == 0;
    return none;
}

namespace {

LinkListing parallel_ports(const LinkPlaces& places) {
    LinkListing listing;
    for (const PpdevPresent& p : ppdev_ports_present(places.parport_proc, places.parport_prefix)) {
        LinkOffer offer{"ppdev", {}, {}};
        offer.text = "parport" + std::to_string(p.number) + " (" + p.device + "), port " +
                     hex_address(p.shown) + " in the settings";
        // The kernel's address is added only where it differs from the one the settings use, so
        // the user is not shown the same number twice.
        if (p.shown != p.kernel_base) offer.text += " (at " + hex_address(p.kernel_base) + ")";
        // A missing device is tested before the permission, because its remedy is loading a module
        // and not changing the user's access.
        if (!p.device_exists) {
            offer.text += ": " + p.device + " is missing (load ppdev: sudo modprobe ppdev)";
        } else if (p.may_open) {
            offer.text += ": usable";
        } else {
            offer.text +=
                ": this user may not open it (" + access_hint(p.device, parport_no_group) + ")";
        }
        offer.facts = {{"number", static_cast<long long>(p.number)},
                       {"device", p.device},
                       {"address", hex_address(p.shown)},
                       {"kernel_address", hex_address(p.kernel_base)},
                       {"device_present", p.device_exists},
                       {"may_open", p.may_open}};
        offer.facts.emplace_back("group", or_null(p.group));
        listing.offers.push_back(std::move(offer));
    }
    // Set whether or not ports were found; it has a meaning only while offers is empty.
    listing.none =
        "no parallel port (load the kernel modules parport_pc and ppdev: sudo modprobe "
        "parport_pc ppdev)";
    return listing;
}

LinkListing gpio_chips(const LinkPlaces& places) {
    LinkListing listing;
    for (const GpioChipPresent& chip : gpio_chips_present(places.device_dir)) {
        // Only the chip's path is filled in. The four N stay as placeholders, so this text has to
        // be completed before --link can use it.
        LinkOffer offer{"gpio:" + chip.path + ":clock=N,data=N,strobe=N,lock=N", {}, {}};
        // A chip with a problem is still listed, with the problem as its whole line and may_open
        // false, so that the user sees why it cannot be used.
        if (chip.problem.empty()) {
            offer.text = chip.name + " \"" + chip.label + "\", " + std::to_string(chip.lines) +
                         " lines (N: the line offsets wired to the board)";
        } else {
            offer.text = chip.problem;
        }
        offer.facts = {{"path", chip.path},
                       {"name", chip.name},
                       {"label", chip.label},
                       {"lines", static_cast<long long>(chip.lines)},
                       {"may_open", chip.problem.empty()}};
        offer.facts.emplace_back("problem", or_null(chip.problem));
        listing.offers.push_back(std::move(offer));
    }
    listing.none = "no GPIO chips in " + places.device_dir;
    return listing;
}

LinkListing ftdi_adapters(const LinkPlaces&) {
    LinkListing listing;
#if ZRN_HAVE_FTDI
    auto present = ftdi_adapters_present();
    // A search that fails is not the same as one that finds nothing: its own reason becomes the
    // text for the empty listing.
    if (!present) {
        listing.none = present.reason();
        return listing;
    }
    for (const FtdiPresent& a : *present) {
        FtdiDevice place;
        place.by = FtdiDevice::By::place;
        place.bus = a.bus;
        place.address = a.address;
        // By serial where it has one that --link can carry: that stays
        // when the adapter is plugged in elsewhere.
        std::string link = "ftdi:" + place.open_string();
        if (!a.serial.empty()) {
            const std::string by_serial =
                "ftdi:s:" + usb_ids(a.vendor, a.product) + ":" + a.serial;
            // The serial form is tried on the parser for FTDI links first. If that refuses it, the
            // link by bus and address stays, so the user is not offered a serial text that would
            // be turned down.
            if (parse_ftdi_wiring(by_serial).ok()) link = by_serial;
        }
        LinkOffer offer{std::move(link), {}, {}};
        offer.text = place.open_string() + " " + usb_ids(a.vendor, a.product);
        if (a.problem.empty()) {
            offer.text += " serial " + (a.serial.empty() ? std::string("none") : a.serial) +
                          " \"" + a.description + "\"";
        } else {
            offer.text += " (" + a.problem + ")";
        }
        offer.text += a.may_open ? std::string(": usable")
                                 : ": this user may not open it (" +
                                       access_hint(a.node, ftdi_no_group) + ")";
        char place_text[16];
        // The remainders keep each number to three digits, so the text fits the buffer: bus 1 and
        // address 4 give "001/004", 8 bytes with the terminator.
        std::snprintf(place_text, sizeof place_text, "%03u/%03u", a.bus % 1000, a.address % 1000);
        offer.facts = {{"bus_address", std::string(place_text)},
                       {"vid_pid", usb_ids(a.vendor, a.product)},
                       {"serial", or_null(a.serial)},
                       {"description", or_null(a.description)},
                       {"may_open", a.may_open}};
        offer.facts.emplace_back("problem", or_null(a.problem));
        listing.offers.push_back(std::move(offer));
    }
    listing.none = "no FTDI adapter plugged in";
#else
    listing.none =
        "this build has no FTDI support (libftdi1 was not found when it was built; install "
        "libftdi1-dev and build again)";
#endif
    return listing;
}

LinkListing simulated_offer(const LinkPlaces&) {
    LinkListing listing;
    // There is one offer on every machine, so the reason for an empty listing is left blank.
    listing.offers.push_back(
        {"sim", "the simulated board on a simulated port at 0x378 (or --simulate)", {}});
    return listing;
}

// The fields are given by position, in the order LinkRow declares them; the two bools are alone
// and then with_parameters, and swapping them would compile but change which texts names()
// accepts. The order of the rows matters too: help and lists follow it, and link_row falls back on
// the first.
const std::array<LinkRow, 4>& rows() {
    static const std::array<LinkRow, 4> table{{
        {Kind::machine, "ppdev", true, false, "ppdev", "parallel port",
         "the machine's parallel ports (the default)", nothing_to_read,
         [](const LinkChoice&, Clock&, const MachinePorts& machine) -> Made {
             // Calling an empty std::function would throw, so a caller that supplies no maker of
             // machine ports gets a reason instead.
             if (!machine) return Failure{"no parallel ports on this machine"};
             return machine();
         },
         parallel_ports},
        {Kind::gpio, "gpio", false, true, "gpio:CHIP:clock=N,data=N,strobe=N,lock=N", "GPIO lines",
         "lines of a GPIO chip, shown as printer port #1 at\n"
         "0x378; CHIP is a path, a number or a chip label,\n"
         "N a line offset or the chip's name for the line\n"
         "(GPIO17), as in\n"
         "gpio:/dev/gpiochip0:clock=17,data=27,strobe=22,lock=23",
         [](std::string_view text, LinkChoice& choice) {
             return read_wiring(parse_gpio_wiring(text), text, choice.gpio);
         },
         [](const LinkChoice& choice, Clock&, const MachinePorts&) -> Made {
             return std::unique_ptr<PortIo>(std::make_unique<GpioPort>(choice.gpio));
         },
         gpio_chips},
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
         ftdi_adapter, ftdi_adapters},
        {Kind::simulated, "sim", true, false, "sim", "simulated port",
         "the simulated board on a simulated port at 0x378", nothing_to_read, simulated_board,
         simulated_offer},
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
    // Each enumerator has a row, so this is reached only by a value outside the enum; it gets the
    // first row, ppdev.
    return rows().front();
}

// Each row gets an entry even when it has no offers, so the caller can show the reason for that
// kind.
std::vector<std::pair<const LinkRow*, LinkListing>> links_present(const LinkPlaces& places) {
    std::vector<std::pair<const LinkRow*, LinkListing>> present;
    for (const LinkRow& row : rows())
        present.emplace_back(&row, row.list(places));
    return present;
}

// A form that fits beside its description shares its first line.
std::string link_help(std::size_t form_column) {
    // With the default column of 18 the descriptions start at 25. A form shares the line only if
    // at least two spaces remain before its description: "ppdev" ends at 23 and gets two, while a
    // form of six characters would go on a line of its own.
    const std::size_t text_column = form_column + 7;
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
        // Each line is copied with its break and the next is indented to the text column. The last
        // line is added after the loop, so a description must not end in a break of its own.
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

std::string link_list() {
    std::string out;
    const auto table = rows();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) out += i + 1 == table.size() ? " or " : ", ";
        out += table[i].form;
        // The mark follows the initial kind in LinkChoice, not the position of the row, so
        // changing that default moves it.
        if (table[i].kind == LinkChoice{}.kind) out += " (the default)";
    }
    return out;
}

}  // namespace zrn
