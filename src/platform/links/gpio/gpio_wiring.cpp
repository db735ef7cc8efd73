// The text of a GPIO link.
#include <charconv>
#include <string>

#include "platform/links/gpio/gpio_port.h"
#include "platform/links/wiring_text.h"

namespace zrn {
namespace {

// A line as the text gives it: by offset, or by name.
struct GivenLine {
    uint32_t offset = 0;
    std::string name;  // empty: by offset
    // Compares both fields, so offset 0 and a line given by name differ even though a named line
    // also carries offset 0. Text alone cannot tell that "17" and "GPIO17" are one line.
    bool operator==(const GivenLine&) const = default;
    std::string text() const {
        return name.empty() ? std::to_string(offset) : cat("\"", name, "\"");
    }
};

// Signs count as the start of a number so that "-1" or "+5" is refused by the unsigned parse
// instead of passing as a line name.
bool is_number_start(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+';
}

}  // namespace

Result<GpioWiring> parse_gpio_wiring(std::string_view text) {
    constexpr std::string_view form = "gpio:CHIP:clock=N,data=N,strobe=N,lock=N";
    if (!text.starts_with("gpio:")) return Failure{cat("a GPIO link is written ", form)};
    const std::string_view rest = text.substr(5);
    // Splitting at the last colon means a line name cannot contain one: it would move the split
    // into the list.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        return Failure{cat("\"", text, "\" needs a chip and its lines: write ", form)};
    GpioWiring wiring;
    wiring.chip = std::string(rest.substr(0, colon));
    if (wiring.chip.empty()) return Failure{cat("no GPIO chip in \"", text, "\"")};

    // A number where it starts as one does; a name otherwise.
    const auto line = [](std::string_view value) -> std::optional<GivenLine> {
        if (value.empty()) return std::nullopt;
        if (!is_number_start(value.front())) return GivenLine{0, std::string(value)};
        uint32_t n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be used up: "17x" stops at the x and is refused, as is 4294967296,
        // which overflows 32 bits.
        if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
        return GivenLine{n, {}};
    };
    auto named = parse_line_list<GivenLine>(rest.substr(colon + 1), form, "a line number", line);
    if (!named) return named.error();
    const auto& given = *named;
    // Entries not yet reached hold offset 0 and no name, which equals a line given as "0"; only
    // those up to i are meaningful inside the loop.
    std::array<GivenLine, line_roles.size()> lines{};
    std::array<uint32_t, line_roles.size()> offsets{};
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!given[i])
            return Failure{cat("the GPIO link needs clock, data, strobe and lock lines; ",
                               line_roles[i], " is missing")};
        lines[i] = *given[i];
        offsets[i] = lines[i].offset;
        wiring.names[i] = lines[i].name;
        if (const auto j = shared_with(lines, i))
            return Failure{cat("line ", lines[i].text(), " is given to both ", line_roles[*j],
                               " and ", line_roles[i])};
    }
    // A role given by name has the placeholder 0 here, so its entry in names must be consulted
    // before its offset is used.
    wiring.lines = GpioLines::from(offsets);
    return wiring;
}

}  // namespace zrn
