#include "app/commands/port_link.h"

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
        choice->trace = std::string(a.value("--trace").value_or(""));
        if (choice->trace.empty()) return Failure{"--trace needs a file name"};
    }
    return choice;
}

Result<int> bit_period(const Arguments& a) {
    const auto text = a.value("--bit-period");
    if (!text) return synth::default_bit_period_us;
    const auto us = parse_real(*text);
    if (!us || *us < 1 || *us > 1'000'000 || *us != std::floor(*us))
        return Failure{"--bit-period needs whole microseconds from 1 to 1000000, not " +
                       std::string(*text)};
    return static_cast<int>(*us);
}

}  // namespace zrn::commands
