// The server's one use of the port link: open it, send words, read lock.
#include "app/server/server_link.h"

#include "app/commands/port_link.h"
#include "core/transfer.h"

namespace zrn::server {
namespace {

// Carries the server's sends and lock reads over one PortLink, behind the InstrumentLink
// interface. open_port_link builds the object and hands it out only once open has succeeded. A
// send checks the port, clocks the words out, keeps the strobe time for strobe_us and then
// collects any I/O failure. The lock calls work on the address one above the state's port.
class PortInstrumentLink final : public InstrumentLink {
  public:
    PortInstrumentLink(CliContext& c, const LinkChoice& choice, int bit_period_us)
        : c_(c), name_(link_name(choice)), bit_period_us_(bit_period_us) {}

    Result<> open(const LinkChoice& choice) { return link_.open(c_, choice); }

    Result<> check_port(const State& s) override { return link_.check_port(s.port); }

    Result<> send(State& s, Words words) override {
        // Cleared first, so that a send refused by the port check leaves no strobe time from the
        // one before.
        strobe_us_.reset();
        if (auto r = link_.check_port(s.port); !r) return r;
        // Failures left from earlier calls would otherwise count against this send in take_error
        // below.
        link_.io().forget_failures();
        {
            commands::UnattendedTransfer t(link_.io(), c_.clock, s.port, bit_period_us_);
            switch (words) {
                case Words::sequence:
                    s.sendflag = 1;
                    transfer::run(s, t);
                    s.sendflag = 0;
                    break;
                case Words::a:
                    t.write(0);
                    transfer::send_a_word(s, t);
                    break;
                default:
                    t.write(0);
                    // The word's number is the enumerator's value less one, so renumbering Words
                    // changes what is sent: value 3 sends word 2.
                    transfer::send_short_word(s, static_cast<int>(words) - 1, t);
                    break;
            }
            // Read while t still exists, and kept even when the error check below fails the send.
            strobe_us_ = t.strobe_rose_us();
        }
        if (auto e = link_.io().take_error()) return Failure{*e};
        return {};
    }

    Result<bool> locked(const State& s) override {
        const uint8_t status = link_.io().read_io_byte(static_cast<uint16_t>(s.port + 1));
        // A failed read ends here, or its byte would pass for a lock state.
        if (auto e = link_.io().take_error()) return Failure{*e};
        return (status & line::lock) != 0;
    }

    std::optional<int64_t> strobe_us() const override { return strobe_us_; }

    int lock_event_fd(const State& s) override {
        return link_.io().lock_event_fd(static_cast<uint16_t>(s.port + 1));
    }
    void take_lock_events(const State& s) override {
        link_.io().take_lock_events(static_cast<uint16_t>(s.port + 1));
    }
    bool lock_line_still(const State& s) override {
        return link_.io().lock_line_still(static_cast<uint16_t>(s.port + 1));
    }

    std::string name() const override { return std::string(name_); }

    Result<> release() override { return link_.release(); }

  private:
    // Held by reference, so the context must outlive the link.
    CliContext& c_;
    std::string_view name_;
    int bit_period_us_;
    commands::PortLink link_;
    std::optional<int64_t> strobe_us_;
};

}  // namespace

Result<std::unique_ptr<InstrumentLink>> open_port_link(CliContext& c, const LinkChoice& choice,
                                                       int bit_period_us) {
    auto link = std::make_unique<PortInstrumentLink>(c, choice, bit_period_us);
    if (auto r = link->open(choice); !r) return Failure{r.reason()};
    return std::unique_ptr<InstrumentLink>(std::move(link));
}

}  // namespace zrn::server
