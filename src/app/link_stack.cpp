#include "app/link_stack.h"

#include <exception>

#include "platform/trace_port.h"
#include "sim/sim_board.h"
#include "sim/sim_port.h"

namespace zrn {
namespace {

// The machine's ppdev ports.
class MachineLink final : public LinkStack::Base {
  public:
    explicit MachineLink(std::unique_ptr<PortIo> port) : port_(std::move(port)) {}
    PortIo& io() override { return *port_; }

  private:
    std::unique_ptr<PortIo> port_;
};

// The lines of a GPIO chip.
class GpioLink final : public LinkStack::Base {
  public:
    explicit GpioLink(const GpioWiring& wiring) : port_(wiring) {}
    PortIo& io() override { return port_; }

  private:
    GpioPort port_;
};

#if ZRN_HAVE_FTDI
// The pins of an FTDI adapter.
class FtdiLink final : public LinkStack::Base {
  public:
    explicit FtdiLink(const FtdiWiring& wiring) : port_(wiring) {}
    PortIo& io() override { return port_; }

  private:
    FtdiPort port_;
};
#endif

// The simulated board on a simulated port.
class SimulatedLink final : public LinkStack::Base {
  public:
    explicit SimulatedLink(Clock& clock) : port_(clock) { port_.attach(&board_); }
    PortIo& io() override { return port_; }

  private:
    // The board outlives the port it is wired to.
    SimBoard board_;
    SimulatedPort port_;
};

Result<std::unique_ptr<LinkStack::Base>> base_link(const LinkChoice& choice, Clock& clock,
                                                   const MachinePorts& machine) {
    switch (choice.kind) {
        case LinkChoice::Kind::simulated:
            return std::unique_ptr<LinkStack::Base>(std::make_unique<SimulatedLink>(clock));
        case LinkChoice::Kind::gpio:
            return std::unique_ptr<LinkStack::Base>(std::make_unique<GpioLink>(choice.gpio));
        case LinkChoice::Kind::ftdi:
#if ZRN_HAVE_FTDI
            return std::unique_ptr<LinkStack::Base>(std::make_unique<FtdiLink>(choice.ftdi));
#else
            return Failure{
                "--link ftdi: this build has no FTDI support (libftdi1 was not found when it "
                "was built; install libftdi1-dev and build again)"};
#endif
        case LinkChoice::Kind::machine:
            break;
    }
    if (!machine) return Failure{"no parallel ports on this machine"};
    return std::unique_ptr<LinkStack::Base>(std::make_unique<MachineLink>(machine()));
}

// "--link TEXT: REASON".
Failure bad_link(std::string_view text, const std::string& reason) {
    std::string said = "--link ";
    said += text;
    said += ": ";
    said += reason;
    return Failure{std::move(said)};
}

Result<LinkChoice> parse_link(std::string_view text) {
    LinkChoice choice;
    if (text == "ppdev") return choice;
    if (text == "sim") {
        choice.kind = LinkChoice::Kind::simulated;
        return choice;
    }
    if (text.starts_with("gpio:")) {
        auto parsed = parse_gpio_wiring(text);
        if (const auto* reason = std::get_if<std::string>(&parsed)) {
            return bad_link(text, *reason);
        }
        choice.kind = LinkChoice::Kind::gpio;
        choice.gpio = std::move(std::get<GpioWiring>(parsed));
        return choice;
    }
    if (text == "ftdi" || text.starts_with("ftdi:")) {
        auto parsed = parse_ftdi_wiring(text);
        if (const auto* reason = std::get_if<std::string>(&parsed)) {
            return bad_link(text, *reason);
        }
        choice.kind = LinkChoice::Kind::ftdi;
        choice.ftdi = std::move(std::get<FtdiWiring>(parsed));
        return choice;
    }
    std::string reason = "--link takes ";
    reason += link_forms;
    reason += ", not \"";
    reason += text;
    reason += "\"";
    return Failure{std::move(reason)};
}

}  // namespace

Result<LinkChoice> choose_link(std::span<const std::string_view> named) {
    std::optional<LinkChoice> chosen;
    for (std::size_t i = 0; i < named.size(); ++i) {
        auto choice = parse_link(named[i]);
        if (!choice) return Failure{choice.reason()};
        if (chosen && *chosen != *choice) {
            std::string reason = "two different links are chosen: ";
            reason += named[0];
            reason += " and ";
            reason += named[i];
            return Failure{std::move(reason)};
        }
        chosen = std::move(*choice);
    }
    return chosen.value_or(LinkChoice{});
}

std::string_view link_name(const LinkChoice& choice) {
    switch (choice.kind) {
        case LinkChoice::Kind::gpio:
            return "GPIO lines";
        case LinkChoice::Kind::ftdi:
            return "FTDI adapter";
        case LinkChoice::Kind::simulated:
            return "simulated port";
        case LinkChoice::Kind::machine:
            break;
    }
    return "parallel port";
}

Result<std::unique_ptr<LinkStack>> LinkStack::build(const LinkChoice& choice, Clock& clock,
                                                    const MachinePorts& machine,
                                                    UniqueFd trace_to) {
    std::unique_ptr<LinkStack> stack(new LinkStack());
    auto base = base_link(choice, clock, machine);
    if (!base) return Failure{base.reason()};
    stack->base_ = std::move(*base);
    stack->top_ = &stack->base_->io();
    if (!choice.trace.empty()) {
        try {
            stack->trace_ =
                trace_to ? std::make_unique<TracePort>(*stack->top_, clock, std::move(trace_to),
                                                       "on standard output")
                         : std::make_unique<TracePort>(*stack->top_, clock, choice.trace);
        } catch (const std::exception& e) {
            // Nothing was driven yet: the stack goes without touching the lines.
            stack->released_ = true;
            return Failure{e.what()};
        }
        stack->top_ = stack->trace_.get();
    }
    return stack;
}

LinkStack::~LinkStack() {
    try {
        release();
    } catch (...) {
        // Going anyway; the port's own destructor tries again.
    }
}

void LinkStack::release() {
    if (released_ || top_ == nullptr) return;
    released_ = true;
    top_->release();
}

}  // namespace zrn
