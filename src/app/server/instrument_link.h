// What the server needs of the link to the chip: words sent, the lock line
// read.  One implementation drives the program's port link (server_link.cpp);
// the tests give their own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/state.h"

namespace zrn::server {

class InstrumentLink {
  public:
    virtual ~InstrumentLink() = default;

    // Why the port the settings name cannot be driven, if it cannot.
    virtual Result<> check_port(const State& s) = 0;

    // Which words a send puts on the wire.
    enum class Words {
        sequence,  // D, C, B, A as F10 sends them with Enter alone (D and A1 in 32-bit mode)
        a,         // the A word alone (A0, or A1)
        b,
        c,
        d,
        e,
    };
    // Sends words from the map of s (already assembled), all lines low
    // first; why the port failed, if it did.
    virtual Result<> send(State& s, Words words) = 0;
    // The lock-detect line now: true high.  Why it could not be read, if not.
    virtual Result<bool> locked(const State& s) = 0;
    // Waits until the lock line is high, at most until ms milliseconds after
    // the rising strobe edge of the last word sent; the time from that edge
    // to the first reading high, in microseconds, or nothing when it did not
    // rise in time (or nothing was sent yet).
    virtual Result<std::optional<int64_t>> lock_time_us(const State& s, int ms) = 0;
    // The link in *IDN?: "simulated port", "parallel port" ...
    virtual std::string name() const = 0;
    // Drives the lines low and lets the port go; why the trace could not be
    // completed, if so.
    virtual Result<> release() = 0;
};

}  // namespace zrn::server
