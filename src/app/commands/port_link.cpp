#include "app/commands/port_link.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "app/commands/command.h"
#include "app/link_table.h"
#include "core/wire.h"

namespace zrn::commands {

Result<LinkChoice> chosen_link(const Arguments& a) {
    std::vector<std::string_view> named;
    if (a.has("--simulate")) named.push_back("sim");
    if (const auto link = a.value("--link")) named.push_back(*link);
    auto choice = choose_link(named);
    if (!choice) return choice;
    if (a.has("--trace")) {
        choice->trace = std::string(a.value("--trace").value_or(""));
        if (choice->trace.empty()) return Failure{"--trace needs a file name"};
    }
    return choice;
}

Result<int> bit_period(const Arguments& a) {
    const auto text = a.value("--bit-period");
    if (!text) return default_bit_period_us;
    const auto us = parse_real(*text);
    if (!us || *us < 1 || *us > 1'000'000 || *us != std::floor(*us))
        return Failure{"--bit-period needs whole microseconds from 1 to 1000000, not " +
                       std::string(*text)};
    return static_cast<int>(*us);
}

Result<> PortLink::open(CliContext& c, LinkChoice choice) {
    UniqueFd trace_to;
    if (choice.trace == standard_stream) {
        // A descriptor of our own, so that the trace may close it.
        if (c.out_fd >= 0) trace_to = UniqueFd(::fcntl(c.out_fd, F_DUPFD_CLOEXEC, 3));
        if (!trace_to) return Failure{"--trace -: standard output cannot take the trace"};
    } else if (!choice.trace.empty()) {
        choice.trace = file_path(c, choice.trace);
    }
    auto built = LinkStack::build(choice, c.clock, c.machine_port, std::move(trace_to));
    if (!built) return Failure{built.reason()};
    stack_ = std::move(*built);
    kind_ = choice.kind;
    return {};
}

Result<> PortLink::release() {
    if (!stack_) return {};
    stack_->release();
    if (auto e = io().take_trace_error()) return Failure{std::move(*e)};
    return {};
}

std::string PortLink::table() {
    std::string out;
    for (std::size_t i = 0; i < port_table_offsets.size(); ++i) {
        const uint16_t a = io().read_bios_word(port_table_offsets[i]);
        if (i > 0) out += ", ";
        out += format("#%d ", static_cast<int>(i + 1)) +
               (a == 0 ? std::string("none") : format("0x%X", static_cast<unsigned>(a)));
    }
    return out;
}

Result<> PortLink::check_port(uint16_t port) {
    if (io().reaches(port)) return {};
    if (port == 0) return Failure{"names no printer port (address 0); nothing was sent"};
    std::string reason = format(
        "names port 0x%X, which is not in the printer-port table (%s); nothing was "
        "sent",
        static_cast<unsigned>(port), table().c_str());
    bool no_port = kind_ == LinkChoice::Kind::machine;
    for (uint16_t offset : port_table_offsets)
        no_port = no_port && io().read_bios_word(offset) == 0;
    if (no_port) {
        reason += ". ";
        reason += no_parallel_port_advice;
    }
    return Failure{std::move(reason)};
}

PortLink::LockWatch PortLink::wait_for_lock(Clock& clock, uint16_t port, int ms) {
    const int64_t end = clock.now_us() + int64_t{ms} * 1000;
    for (;;) {
        // Taken as the reading begins, as a trace stamps it: the time a trace
        // takes to write what the reading showed is not in the lock time.
        const int64_t now = clock.now_us();
        const uint8_t status = io().read_io_byte(static_cast<uint16_t>(port + 1));
        if (auto e = io().take_error()) return {std::nullopt, std::move(e)};
        if ((status & line::lock) != 0) return {now, std::nullopt};
        if (now >= end) return {};
        // Readings 0.1 ms apart, the step of the lock time shown.
        clock.wait_microseconds(std::min<int64_t>(100, end - now));
    }
}

void UnattendedTransfer::write(uint8_t value) {
    const bool rising = (value & line::strobe) != 0 && (lines_ & line::strobe) == 0;
    const int64_t now = clock_.now_us();
    io_.write_io_byte(port_, value);
    lines_ = value;
    if (rising && !io_.failed(port_)) {
        strobe_rose_us_ = now;
        ++latched_;
    }
}

int64_t lock_tenths(int64_t us) {
    return (std::max<int64_t>(us, 0) + 50) / 100;
}

std::string lock_ms_text(int64_t us) {
    const int64_t tenths = lock_tenths(us);
    return format("%lld.%lld", static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10));
}

namespace {

// "D", "D and C", "D, C and B".
std::string listed(std::span<const std::string> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
        out += words[i];
    }
    return out;
}

}  // namespace

std::string words_reached(const std::vector<std::string>& words, int latched) {
    const std::size_t k = std::min(words.size(), static_cast<std::size_t>(std::max(latched, 0)));
    const std::span<const std::string> all(words);
    if (k == 0) {
        return words.size() == 1 ? words.front() + " did not reach the chip"
                                 : "none of " + listed(all) + " reached the chip";
    }
    if (k == words.size()) return listed(all) + " reached the chip";
    return listed(all.first(k)) + " reached the chip; " + listed(all.subspan(k)) + " did not";
}

void UnattendedTransfer::speed_up_wait() {
    // Nobody can press the key that ends it: the strobe is held for the
    // pause the B word gets with the same strobe setting.
    const wire::Pause others = wire::short_word_pause(1, 0, 0);
    clock_.busy_wait(others.counts);
}

}  // namespace zrn::commands
