// Every kind of link the program can drive, one row each: how --link names
// it, how its text is read, how it is made, and how it is described.
// Adding a link means a driver under platform/links and a row here.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/link_stack.h"

namespace zrn {

// Where the machine's devices are looked for.
struct LinkPlaces {
    std::string parport_proc = "/proc/sys/dev/parport";
    std::string parport_prefix = "/dev/parport";
    std::string device_dir = "/dev";
};

// One link this machine offers, as `zrn5130 links` shows it.
struct LinkOffer {
    std::string link;  // the --link text that selects it
    std::string text;  // what it is, in a line, for the bench
    // The same facts for --json, by name; one a kind has that this link
    // does not (no group to join, no problem) is there as null.
    using Fact = std::variant<std::nullptr_t, std::string, long long, bool>;
    std::vector<std::pair<std::string, Fact>> facts;
};

// What a kind of link finds here: its offers, or why there are none.
struct LinkListing {
    std::vector<LinkOffer> offers;
    std::string none;  // said when there are no offers
};

struct LinkRow {
    LinkChoice::Kind kind;
    // --link PREFIX, or --link PREFIX:..., as the row takes it.
    std::string_view prefix;
    bool alone = false;            // the prefix by itself names the link
    bool with_parameters = false;  // PREFIX:... names it, with its settings
    // What --link takes for it, for usage texts.
    std::string_view form;
    // What the full-screen program calls it ("The %s cannot be used:").
    std::string_view name;
    // What it is, as --help shows it: lines broken where --help breaks them.
    std::string_view description;
    // Fills the choice from the link's text; why the text is no such link.
    std::function<Result<>(std::string_view text, LinkChoice& choice)> parse;
    // The link the choice names, or why it cannot be made.
    std::function<Result<std::unique_ptr<PortIo>>(const LinkChoice& choice, Clock& clock,
                                                  const MachinePorts& machine)>
        make;
    // What this machine offers of the link; nothing is opened for its lines,
    // claimed or driven.
    std::function<LinkListing(const LinkPlaces& places)> list;

    bool names(std::string_view text) const {
        return (alone && text == prefix) ||
               (with_parameters && text.size() > prefix.size() && text.starts_with(prefix) &&
                text[prefix.size()] == ':');
    }
};

// The rows, in the order --help lists them.
std::span<const LinkRow> link_table();
// The row of a kind of link.
const LinkRow& link_row(LinkChoice::Kind kind);
// What to do on a machine without a parallel port, where a command needed one.
inline constexpr std::string_view no_parallel_port_advice =
    "This machine has no parallel port: load the kernel modules parport_pc and ppdev "
    "(sudo modprobe parport_pc ppdev), or use --link gpio:CHIP:clock=N,data=N,strobe=N,lock=N, "
    "--link ftdi or --simulate; 'zrn5130 links' lists what is here";
// True where the link is the machine's own parallel ports and the machine
// has none: the advice above is then what the user needs.
bool machine_without_ports(LinkChoice::Kind kind, PortIo& io);

// Every link this machine offers, row by row.
std::vector<std::pair<const LinkRow*, LinkListing>> links_present(const LinkPlaces& places);
// The --link lines of a usage text, from the rows: each form from
// FORM_COLUMN, its description 7 columns further on.
std::string link_help(std::size_t form_column = 18);
// The forms in the rows' order, the default one said to be it: "ppdev (the
// default), gpio:..., ftdi... or sim".
std::string link_list();

}  // namespace zrn
