// The text of a GPIO link.
#include <charconv>

#include "platform/links/gpio/gpio_port.h"
#include "platform/links/wiring_text.h"

namespace zrn {

Result<GpioWiring> parse_gpio_wiring(std::string_view text) {
    constexpr std::string_view form = "gpio:CHIP:clock=N,data=N,strobe=N,lock=N";
    if (!text.starts_with("gpio:")) return Failure{cat("a GPIO link is written ", form)};
    const std::string_view rest = text.substr(5);
    // The last colon divides the chip from its lines, so a chip name may itself hold colons:
    // gpio:a:b:clock=1 gives the chip a:b and the list clock=1.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        return Failure{cat("\"", text, "\" needs a chip and its lines: write ", form)};
    GpioWiring wiring;
    wiring.chip = std::string(rest.substr(0, colon));
    if (wiring.chip.empty()) return Failure{cat("no GPIO chip in \"", text, "\"")};

    const auto offset = [](std::string_view value) -> std::optional<uint32_t> {
        uint32_t n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be one decimal number that fits 32 bits: from_chars stops at the
        // first other character, so for 12x end falls short of the value's end, while -1 and
        // 4294967296 come back with an error code.
        if (value.empty() || ec != std::errc() || end != value.data() + value.size())
            return std::nullopt;
        return n;
    };
    auto named = parse_line_list<uint32_t>(rest.substr(colon + 1), form, "a line number", offset);
    if (!named) return named.error();
    const auto& given = *named;
    std::array<uint32_t, line_roles.size()> lines{};
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!given[i])
            return Failure{cat("the GPIO link needs clock, data, strobe and lock lines; ",
                               line_roles[i], " is missing")};
        lines[i] = *given[i];
        // Tested as soon as lines[i] is stored, so the message can name both roles. Entries after
        // i still hold their initial 0, which is also a line number that offset accepts.
        if (const auto j = shared_with(lines, i))
            return Failure{cat("line ", std::to_string(lines[i]), " is given to both ",
                               line_roles[*j], " and ", line_roles[i])};
    }
    wiring.lines = GpioLines::from(lines);
    return wiring;
}

}  // namespace zrn
