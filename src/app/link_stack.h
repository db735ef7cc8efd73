// The port link of a run, built from the options: the machine's ppdev ports
// or the simulated board on its port, with the trace file around either.
// The only place that knows every kind of link.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/result.h"
#include "platform/clock.h"
#include "platform/port.h"

namespace zrn {

struct LinkChoice {
    bool simulate = false;  // the simulated board instead of the machine's ports
    std::string trace;      // VCD file to record the port lines in, if any
};

// The machine's printer ports, made when the link is built.
using MachinePorts = std::function<std::unique_ptr<PortIo>()>;

class LinkStack {
  public:
    // One kind of link at the bottom of the stack.
    class Base {
      public:
        virtual ~Base() = default;
        virtual PortIo& io() = 0;
    };

    // The link the choice names, or why it cannot be built (a trace file
    // that cannot be created, no ports on this machine).
    static Result<std::unique_ptr<LinkStack>> build(const LinkChoice& choice, Clock& clock,
                                                    const MachinePorts& machine);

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
    std::unique_ptr<Base> base_;
    std::unique_ptr<PortIo> trace_;
    PortIo* top_ = nullptr;
    bool released_ = false;
};

}  // namespace zrn
