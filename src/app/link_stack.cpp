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
    if (choice.simulate)
        return std::unique_ptr<LinkStack::Base>(std::make_unique<SimulatedLink>(clock));
    if (!machine) return Failure{"no parallel ports on this machine"};
    return std::unique_ptr<LinkStack::Base>(std::make_unique<MachineLink>(machine()));
}

}  // namespace

Result<std::unique_ptr<LinkStack>> LinkStack::build(const LinkChoice& choice, Clock& clock,
                                                    const MachinePorts& machine) {
    std::unique_ptr<LinkStack> stack(new LinkStack());
    auto base = base_link(choice, clock, machine);
    if (!base) return Failure{base.reason()};
    stack->base_ = std::move(*base);
    stack->top_ = &stack->base_->io();
    if (!choice.trace.empty()) {
        try {
            stack->trace_ = std::make_unique<TracePort>(*stack->top_, clock, choice.trace);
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
