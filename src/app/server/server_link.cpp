// The server's one use of the port link: open it, send words, read lock.
#include "app/server/server_link.h"

#include "app/synth/port_link.h"
#include "app/synth/transfer.h"
#include "core/transfer.h"

namespace zrn::server {
namespace {

// Works out the port on each call from the State passed in, unless port_ fixes it, so changed
// settings take effect at the next call. It keeps a reference to the context, which must outlive
// the object.
class PortInstrumentLink final : public InstrumentLink {
  public:
    PortInstrumentLink(CliContext& c, const LinkChoice& choice, int bit_period_us,
                       std::optional<uint16_t> port)
        : c_(c), name_(link_name(choice)), bit_period_us_(bit_period_us), port_(port) {}

    // Apart from the constructor because opening can fail and the reason must be returned; call it
    // before any other use of the link.
    Result<> open(const LinkChoice& choice) { return link_.open(c_, choice); }

    Result<> check_port(const State& s) override { return link_.check_port(port(s)); }

    Result<> send(State& s, Words words) override {
        // Cleared first, so that a send refused by the port check does not leave the previous
        // transfer's time to be read.
        strobe_us_.reset();
        if (auto r = link_.check_port(port(s)); !r) return r;
        link_.io().forget_failures();
        synth::Transfer t(link_.io(), c_.clock, port(s), bit_period_us_);
        auto sent = t.send([&](transfer::Link& wire) {
            switch (words) {
                case Words::sequence:
                    // The flag is set in the caller's State just for the run and is 0 afterwards,
                    // whatever it held before.
                    s.sendflag = 1;
                    transfer::run(s, wire);
                    s.sendflag = 0;
                    break;
                case Words::a:
                    wire.write(0);
                    transfer::send_a_word(s, wire);
                    break;
                default:
                    wire.write(0);
                    // The short word's number is the enumerator's value less one, so the order of
                    // Words matters here.
                    transfer::send_short_word(s, static_cast<int>(words) - 1, wire);
                    break;
            }
        });
        // Taken whether or not the send succeeded; the result itself is returned unchanged.
        strobe_us_ = t.strobe_us();
        return sent;
    }

    Result<bool> locked(const State& s) override { return line(s).read(); }

    std::optional<int64_t> strobe_us() const override { return strobe_us_; }

    int lock_event_fd(const State& s) override { return line(s).event_fd(); }
    void take_lock_events(const State& s) override { line(s).take_events(); }
    bool lock_line_still(const State& s) override { return line(s).still(); }

    std::optional<std::string> take_trace_error() override { return link_.io().take_trace_error(); }

    std::string name() const override { return std::string(name_); }

    Result<> release() override { return link_.release(); }

  private:
    // Built afresh for each call, so it follows the port in use and keeps nothing between calls.
    synth::PortLockLine line(const State& s) { return {link_.io(), port(s)}; }
    // The port driven: the one --port names, else the settings'.
    uint16_t port(const State& s) const { return port_.value_or(s.port); }

    CliContext& c_;
    // A view, so the text link_name returns must outlive this object; name() hands out a copy.
    std::string_view name_;
    int bit_period_us_;
    std::optional<uint16_t> port_;
    synth::PortLink link_;
    std::optional<int64_t> strobe_us_;
};

}  // namespace

Result<std::unique_ptr<InstrumentLink>> open_port_link(CliContext& c, const LinkChoice& choice,
                                                       int bit_period_us,
                                                       std::optional<uint16_t> port) {
    auto link = std::make_unique<PortInstrumentLink>(c, choice, bit_period_us, port);
    // On failure the link is destroyed on return and only the reason goes to the caller.
    if (auto r = link->open(choice); !r) return Failure{r.reason()};
    return std::unique_ptr<InstrumentLink>(std::move(link));
}

}  // namespace zrn::server
