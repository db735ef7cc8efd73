/*
 * Sets up the link stack from the options, checks a port before it is driven and takes the link
 * down again. A successful open must come before check_port, which goes straight to the stack,
 * while release accepts a link never opened. A refused port is reported with the port table read
 * through the same link.
 */
#include "app/synth/port_link.h"

#include <fcntl.h>

#include <cstdio>
#include <filesystem>

#include "app/link_table.h"

namespace zrn::synth {
namespace {

// "0x378".
std::string hex_address(uint16_t a) {
    // 0x, four digits at most and the terminating null take 7 of these bytes.
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(a));
    return text;
}

}  // namespace

Result<> PortLink::open(CliContext& c, LinkChoice choice) {
    UniqueFd trace_to;
    if (choice.trace == "-") {
        // A descriptor of our own, so that the trace may close it.
        if (c.out_fd >= 0) trace_to = UniqueFd(::fcntl(c.out_fd, F_DUPFD_CLOEXEC, 3));
        if (!trace_to) return Failure{"--trace -: standard output cannot take the trace"};
    } else if (!choice.trace.empty() && !c.dir.empty() &&
               !std::filesystem::path(choice.trace).is_absolute()) {
        choice.trace = (c.dir / choice.trace).string();
    }
    auto built = LinkStack::build(choice, c.clock, c.machine_port, std::move(trace_to));
    if (!built) return Failure{built.reason()};
    // Assigned only once the build has succeeded, so a failed open leaves the members as they
    // were.
    stack_ = std::move(*built);
    kind_ = choice.kind;
    return {};
}

Result<> PortLink::release() {
    if (!stack_) return {};
    stack_->release();
    // Asked only after the release, whose own writes belong to the trace; the stack object stays,
    // so io() still works here.
    if (auto e = io().take_trace_error()) return Failure{std::move(*e)};
    return {};
}

std::string PortLink::table() {
    std::string out;
    for (std::size_t i = 0; i < port_table_offsets.size(); ++i) {
        const uint16_t a = io().read_bios_word(port_table_offsets[i]);
        if (i > 0) out += ", ";
        out += '#';
        out += std::to_string(i + 1);
        out += ' ';
        out += a == 0 ? std::string("none") : hex_address(a);
    }
    return out;
}

Result<> PortLink::check_port(uint16_t port) {
    // Asked first, so that the table is read only for a port that is refused.
    if (io().reaches(port)) return {};
    if (port == 0) return Failure{"names no printer port (address 0); nothing was sent"};
    std::string reason = "names port " + hex_address(port) +
                         ", which is not in the printer-port table (" + table() +
                         "); nothing was sent";
    if (machine_without_ports(kind_, io())) {
        reason += ". ";
        reason += no_parallel_port_advice;
    }
    return Failure{std::move(reason)};
}

}  // namespace zrn::synth
