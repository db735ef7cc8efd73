// The text of an FTDI link, in every build: a build without libftdi1 still
// reads it, so that it can say what it cannot do.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "platform/links/ftdi/ftdi_port.h"
#include "platform/links/wiring_text.h"

namespace zrn {
namespace {

constexpr std::string_view form = "ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn]";
constexpr std::string_view device_forms = "s:VID:PID:SERIAL, i:VID:PID[:INDEX] or d:BUS/ADDRESS";

// A number that is the whole of text, in base.
template <class T>
std::optional<T> whole_number(std::string_view text, int base) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops quietly at the first character it cannot use, so the end check is what
    // refuses "12x". A value too big for T sets ec, and a minus sign is refused for the unsigned
    // types used here.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A USB id as lsusb shows it: 1 to 4 hexadecimal digits, "0x" allowed.
std::optional<uint16_t> usb_id(std::string_view text) {
    // from_chars does not take a "0x" prefix in base 16, so it is removed first. A bare "0x"
    // leaves an empty text, which whole_number refuses.
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF") != text.npos)
        return std::nullopt;
    return whole_number<uint16_t>(text, 16);
}

Result<FtdiDevice> parse_device(std::string_view text) {
    FtdiDevice d;
    // Stores both ids in d and returns nothing on success; a returned string is the reason for
    // failure, so the caller's test reads the opposite way to usual.
    const auto ids = [&](std::string_view v, std::string_view p) -> std::optional<std::string> {
        const auto vendor = usb_id(v);
        if (!vendor) return cat("the vendor id needs 1 to 4 hexadecimal digits, not \"", v, "\"");
        const auto product = usb_id(p);
        if (!product) return cat("the product id needs 1 to 4 hexadecimal digits, not \"", p, "\"");
        d.vendor = *vendor;
        d.product = *product;
        return std::nullopt;
    };
    // substr(2) throws on a text shorter than two characters, hence the size test before the
    // prefix is known to be there.
    const std::string_view rest = text.size() >= 2 ? text.substr(2) : std::string_view();
    if (text.starts_with("s:") || text.starts_with("i:")) {
        const std::size_t first = rest.find(':');
        if (first == rest.npos)
            return Failure{
                cat("\"", text, "\" needs a vendor and a product id: write ", device_forms)};
        const std::string_view vendor = rest.substr(0, first);
        std::string_view after = rest.substr(first + 1);
        // With no second colon, substr(0, npos) makes all of the remainder the product id and tail
        // stays empty.
        const std::size_t second = after.find(':');
        const std::string_view product = after.substr(0, second);
        const std::string_view tail =
            second == after.npos ? std::string_view() : after.substr(second + 1);
        if (auto reason = ids(vendor, product)) return Failure{std::move(*reason)};
        if (text[0] == 's') {
            d.by = FtdiDevice::By::serial;
            if (tail.empty())
                return Failure{cat("\"", text, "\" needs a serial number after the ids")};
            // tail runs to the end of the text, so a serial may itself contain colons. Spaces,
            // control characters and bytes beyond ASCII are refused.
            if (std::any_of(tail.begin(), tail.end(), [](char c) { return c <= ' ' || c > '~'; }))
                return Failure{
                    cat("the serial number \"", tail, "\" has a character no serial has")};
            d.serial = std::string(tail);
            return d;
        }
        d.by = FtdiDevice::By::ids;
        // The colon is tested, not tail: "i:0403:6014" leaves index at 0, but "i:0403:6014:"
        // promises a number and is refused.
        if (second != after.npos) {
            const auto index = whole_number<unsigned>(tail, 10);
            if (!index || *index > 255)
                return Failure{cat("the index after the ids needs a number from 0 to 255, not \"",
                                   tail, "\"")};
            d.index = *index;
        }
        return d;
    }
    if (text.starts_with("d:")) {
        d.by = FtdiDevice::By::place;
        const std::size_t slash = rest.find('/');
        const auto bus = whole_number<unsigned>(rest.substr(0, slash), 10);
        // Without a slash there is no address. The test must come first, since npos + 1 wraps to 0
        // and the whole of rest would be read as the address.
        const auto address =
            slash == rest.npos ? std::nullopt : whole_number<unsigned>(rest.substr(slash + 1), 10);
        if (!bus || !address || *bus < 1 || *bus > 255 || *address < 1 || *address > 127)
            return Failure{
                cat("\"", text,
                    "\" needs a bus (1-255) and a device address (1-127), as lsusb shows "
                    "them: d:BUS/ADDRESS")};
        d.bus = *bus;
        d.address = *address;
        return d;
    }
    return Failure{cat("\"", text, "\" names no FTDI adapter: write ", device_forms)};
}

// "clock=D0,lock=D7" over the default pins.
Result<FtdiPins> parse_pins(std::string_view list) {
    // Exactly one digit from 0 to 7 may follow the D, which keeps the result within the eight pins
    // of the port.
    const auto pin = [](std::string_view value) -> std::optional<uint8_t> {
        if (value.size() != 2 || (value[0] != 'D' && value[0] != 'd') || value[1] < '0' ||
            value[1] > '7')
            return std::nullopt;
        return static_cast<uint8_t>(value[1] - '0');
    };
    auto named = parse_line_list<uint8_t>(list, form, "a pin D0 to D7", pin);
    if (!named) return named.error();
    const auto& given = *named;
    // Start from the defaults and replace only the roles that were named; given and pins share one
    // role order, so the same index serves both.
    auto pins = FtdiPins{}.in_order();
    for (std::size_t i = 0; i < pins.size(); ++i)
        pins[i] = given[i].value_or(pins[i]);
    // Clashes are looked for after the merge because a default can cause one: "clock=D1" alone
    // collides with data, which is still on D1. The reason then mentions the defaults, as the user
    // never typed the second pin.
    for (std::size_t i = 0; i < pins.size(); ++i) {
        const auto j = shared_with(pins, i);
        if (!j) continue;
        std::string reason = cat("pin D", std::to_string(pins[i]), " is given to both ",
                                 line_roles[*j], " and ", line_roles[i]);
        if (!given[i] || !given[*j]) reason += " (the pins not named keep D0, D1, D2 and D6)";
        return Failure{std::move(reason)};
    }
    return FtdiPins::from(pins);
}

std::string hex4(uint16_t id) {
    char text[8];
    // "0x", four digits and the terminating null take 7 of the 8 bytes.
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(id));
    return text;
}

}  // namespace

std::string FtdiDevice::open_string() const {
    switch (by) {
        case By::serial:
            return cat("s:", hex4(vendor), ":", hex4(product), ":", serial);
        case By::ids: {
            std::string out = cat("i:", hex4(vendor), ":", hex4(product));
            // Index 0 is left out, being the first match anyway; index 2 gives
            // "i:0x0403:0x6014:2".
            if (index > 0) out += cat(":", std::to_string(index));
            return out;
        }
        case By::place: {
            char text[16];
            // The remainders cap each number at three digits, so the text always fits the buffer.
            // Parsed values, at most 255 and 127, pass unchanged.
            std::snprintf(text, sizeof text, "d:%03u/%03u", bus % 1000, address % 1000);
            return text;
        }
        case By::only:
            break;
    }
    return {};
}

// Splits the text into device and pins and hands each to its own parser; a part left out keeps its
// default, so plain "ftdi" means the only adapter with the default pins.
Result<FtdiWiring> parse_ftdi_wiring(std::string_view text) {
    if (text != "ftdi" && !text.starts_with("ftdi:"))
        return Failure{cat("an FTDI link is written ", form)};
    FtdiWiring wiring;
    if (text == "ftdi") return wiring;
    const std::string_view rest = text.substr(5);
    if (rest.empty())
        return Failure{cat("\"", text, "\" names no adapter and no pins: write ", form)};

    // The pins, if given, are the last part: the only one with '=' in it.
    const std::size_t colon = rest.rfind(':');
    // For "ftdi:i:0403:6014:clock=D3" last is "clock=D3" and device becomes "i:0403:6014". For
    // "ftdi:lock=D7" rest has no colon, so all of it is pins and device is emptied.
    const std::string_view last = colon == rest.npos ? rest : rest.substr(colon + 1);
    std::string_view device = rest;
    if (last.find('=') != last.npos) {
        auto pins = parse_pins(last);
        if (!pins) return pins.error();
        wiring.pins = *pins;
        device = colon == rest.npos ? std::string_view() : rest.substr(0, colon);
        // An empty device is fine when pins directly follow "ftdi:", but in "ftdi::clock=D3" the
        // extra colon announces a device that is not there.
        if (colon != rest.npos && device.empty())
            return Failure{cat("no adapter in \"", text, "\": write ", form)};
    }
    if (!device.empty()) {
        auto parsed = parse_device(device);
        if (!parsed) return parsed.error();
        wiring.device = std::move(*parsed);
    }
    return wiring;
}

}  // namespace zrn
