/*
 * Turns the link, bit-period and port arguments into checked values, or into a Failure whose text
 * the caller prints as bad usage. Nothing is opened here, so a command can refuse its arguments
 * before it touches a port.
 */
#include "app/commands/port_link.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "app/commands/command.h"

namespace zrn::commands {

Result<LinkChoice> chosen_link(const Arguments& a) {
    std::vector<std::string_view> named;
    if (a.has("--simulate")) named.push_back("sim");
    if (const auto link = a.value("--link")) named.push_back(*link);
    auto choice = choose_link(named);
    if (!choice) return choice;
    if (a.has("--trace")) {
        // A missing value and an empty one both end as an empty name and are refused alike.
        choice->trace = std::string(a.value("--trace").value_or(""));
        if (choice->trace.empty()) return Failure{"--trace needs a file name"};
    }
    return choice;
}

Result<int> bit_period(const Arguments& a) {
    const auto text = a.value("--bit-period");
    if (!text) return synth::default_bit_period_us;
    const auto us = parse_real(*text);
    // The range is tested before the cast, so the conversion to int cannot overflow; 2.5 and a NaN
    // fail the floor comparison.
    if (!us || *us < 1 || *us > 1'000'000 || *us != std::floor(*us))
        return Failure{"--bit-period needs whole microseconds from 1 to 1000000, not " +
                       std::string(*text)};
    return static_cast<int>(*us);
}

Result<std::optional<uint16_t>> port_option(const Arguments& a) {
    const auto given = a.value("--port");
    if (!given) return std::optional<uint16_t>();
    std::string_view text = *given;
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2), base = 16;
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    // "0x378" loses its prefix and gives 888; "0x" alone leaves nothing to parse, and "378h" stops
    // short of end.
    if (text.empty() || ec != std::errc() || ptr != end || value == 0 || value > 0xFFFF)
        return Failure{"--port needs a port address from 1 to 0xFFFF, not " + printable(*given)};
    return std::optional<uint16_t>(static_cast<uint16_t>(value));
}

int trace_failed(Command& cmd, const LinkChoice& choice, const std::string& said) {
    if (choice.trace == standard_stream && cmd.reader_gone()) return exit_code::reader_gone;
    return cmd.bad_input(said);
}

}  // namespace zrn::commands
