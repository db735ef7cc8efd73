// What the server's tests share: a link that records what it was asked to
// send, and one client served on pipes by the event loop.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/server/event_loop.h"
#include "app/server/instrument.h"
#include "app/server/instrument_link.h"
#include "core/words.h"
#include "platform/clock.h"

namespace zrn::server::test_support {

// Records what it sends; its lock line rises settle_us after the strobe of
// the last word, on the test's clock.
class RecordingLink final : public InstrumentLink {
  public:
    explicit RecordingLink(const Clock& clock) : clock_(clock) {}
    Result<> check_port(const State&) override { return {}; }
    Result<> send(State& s, Words words) override {
        strobe_.reset();
        if (fail) return Failure{"the port went away"};
        sends.push_back(words);
        sent_at.push_back(clock_.now_us());
        sent_mhz.push_back(s.pll1vcofreq);
        last_words = assembled_words(s);
        strobe_ = clock_.now_us();
        return {};
    }
    Result<bool> locked(const State&) override {
        ++readings;
        if (read_fails) return Failure{"the status lines cannot be read"};
        if (unlock_at_us && clock_.now_us() >= *unlock_at_us) return false;
        return lock && (!strobe_ || clock_.now_us() >= *strobe_ + settle_us);
    }
    std::optional<int64_t> strobe_us() const override {
        return strobe_untold ? std::nullopt : strobe_;
    }
    int lock_event_fd(const State&) override { return event_fd; }
    void take_lock_events(const State&) override {
        uint64_t n = 0;
        if (event_fd >= 0 && ::read(event_fd, &n, sizeof n) < 0) n = 0;
    }
    std::string name() const override { return "simulated port"; }
    std::optional<std::string> take_trace_error() override {
        auto e = std::move(trace_error);
        trace_error.reset();
        return e;
    }
    Result<> release() override { return {}; }

    std::vector<Words> sends;
    std::vector<int64_t> sent_at;  // when each send began, on the clock
    std::vector<double> sent_mhz;  // the main loop's frequency each send programs
    std::vector<AssembledWord> last_words;
    bool lock = true;
    bool fail = false;
    bool read_fails = false;
    int64_t settle_us = 20'049;
    std::optional<int64_t> unlock_at_us;  // the line falls then of itself
    bool strobe_untold = false;           // no lock watch after a send
    int event_fd = -1;                    // tells of the line's changes
    int readings = 0;
    std::optional<std::string> trace_error;  // taken after the next send

  private:
    const Clock& clock_;
    std::optional<int64_t> strobe_;
};

// The event loop, one client on pipes, on the given clock: what it
// answered and how long it took.
struct Served {
    std::string output;
    double ms = 0;
};

inline Served serve_lines(Instrument& instrument, Clock& clock, const std::string& input) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    const int64_t start = clock.now_us();
    {
        EventLoop loop(instrument, clock);
        EXPECT_TRUE(loop.serve_stdio(in[0], out[1]));
        EXPECT_TRUE(loop.run());
    }
    Served served;
    served.ms = static_cast<double>(clock.now_us() - start) / 1000.0;
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        served.output.append(buffer, static_cast<std::size_t>(n));
    ::close(in[0]);
    ::close(out[0]);
    return served;
}

}  // namespace zrn::server::test_support
