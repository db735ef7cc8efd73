// The link to the chip that send, sweep and serve drive: the port the
// options choose, optionally traced, and the checks before anything is
// driven on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/cli.h"
#include "app/link_stack.h"
#include "core/result.h"

namespace zrn::synth {

// The link a command drives, optionally traced; the lines are driven low
// when it goes.
class PortLink {
  public:
    // Sets the link up; the reason it cannot be, if so.  A trace named "-"
    // goes to the context's output stream; another name not absolute is
    // taken from the context's directory.
    Result<> open(CliContext& c, LinkChoice choice);

    PortIo& io() { return stack_->io(); }

    // Drives the lines low, lets the port go and completes the trace; why
    // the trace could not be written, if it could not.  Nothing for a link
    // never opened.
    Result<> release();

    // Why the port the file names cannot be driven, if it cannot; on a
    // machine without any parallel port, what to do instead.
    Result<> check_port(uint16_t port);

  private:
    // The table as text: "#1 0x378, #2 none, #3 none".
    std::string table();

    std::unique_ptr<LinkStack> stack_;
    LinkChoice::Kind kind_ = LinkChoice::Kind::machine;
};

}  // namespace zrn::synth
