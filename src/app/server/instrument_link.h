// What the server needs of the link to the chip: words sent, the lock line
// read.  One implementation drives the program's port link (server_link.cpp);
// the tests give their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/synth/lock_watch.h"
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
    // When the strobe of the last word the last send latched rose, on the
    // link's clock; nothing when that send latched no word.
    virtual std::optional<int64_t> strobe_us() const = 0;
    // A descriptor that turns readable when the lock line may have changed,
    // or -1 where the link cannot tell (it is polled then); the events are
    // taken before the line is read again.
    virtual int lock_event_fd(const State& /*s*/) { return -1; }
    virtual void take_lock_events(const State& /*s*/) {}
    // True when nothing but our own writes can move the lock line (no
    // device behind the port, or a port that failed): it is not watched.
    virtual bool lock_line_still(const State& /*s*/) { return false; }
    // Why the trace of the wires stopped being written, once: the link goes
    // on without it.
    virtual std::optional<std::string> take_trace_error() { return std::nullopt; }
    // The link by kind: "simulated port", "parallel port" ...
    virtual std::string name() const = 0;
    // What tells this board from another on another link, the same from
    // run to run (the serial of *IDN?): by default the link's kind.
    virtual std::string serial(const State& /*s*/) const { return name(); }
    // Drives the lines low and lets the port go; why the trace could not be
    // completed, if so.
    virtual Result<> release() = 0;
};

// The lock line as the link reads it for the settings now, for the lock
// watch that follows a transfer.
class LinkLockLine final : public synth::LockLine {
  public:
    LinkLockLine(InstrumentLink& link, const State& s) : link_(link), s_(s) {}
    Result<bool> read() override { return link_.locked(s_); }
    int event_fd() override { return link_.lock_event_fd(s_); }
    void take_events() override { link_.take_lock_events(s_); }
    bool still() override { return link_.lock_line_still(s_); }

  private:
    InstrumentLink& link_;
    const State& s_;
};

}  // namespace zrn::server
