/*
 * Runs a four-line link through the kernel's GPIO character device and presents it as a printer
 * port: a byte written at base sets the three outputs, a byte read one address higher gives the
 * lock input. parse_gpio_wiring() turns text into a chip and four line numbers. The first access
 * goes through use() to find_chip() and request_lines(), whose descriptor, request_fd_, then
 * serves the later writes, reads and edge events. A failed request, write or read ends in
 * give_up(), which keeps a reason for take_error() and blocks new tries until forget_failures().
 * let_go() is the one way the lines are given back.
 */
#include "platform/gpio_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/fatal_signals.h"
#include "platform/files/regular_file.h"

namespace zrn {
namespace {

// The lines in the order of the request: bit i of its values is line i.
constexpr std::array<const char*, 4> line_names{"clock", "data", "strobe", "lock"};
constexpr uint64_t output_mask = 0b0111;
constexpr uint64_t lock_mask = 0b1000;

// Text from parts, appended one after the other.
template <class... Parts>
std::string cat(const Parts&... parts) {
    // Each part is appended with +=, which would take a bare number as a character code, so
    // callers pass numbers through std::to_string first.
    std::string out;
    ((out += parts), ...);
    return out;
}

// Must keep the order of line_names and of the two masks; a different order here would drive the
// wrong wires without any error.
std::array<uint32_t, 4> in_request_order(const GpioLines& l) {
    return {l.clock, l.data, l.strobe, l.lock};
}

// "line 22 (strobe)"
std::string line_text(uint32_t offset, std::size_t index) {
    return cat("line ", std::to_string(offset), " (", line_names[index], ")");
}

// A name of the kernel's, which fills its array without a terminator when long.
std::string quoted(const char* text, std::size_t size) {
    return cat("\"", std::string_view(text, strnlen(text, size)), "\"");
}

// error is passed in rather than read from errno, because building the text can change errno
// before strerror sees it.
std::string open_failure(const std::string& path, int error) {
    std::string reason = cat(path, " cannot be opened: ", std::strerror(error));
    if (error == EACCES || error == EPERM)
        reason += " (is your user in the gpio group, or does a udev rule give it access?)";
    return reason;
}

// The devices gpiochipN of dir, by number.
std::vector<std::string> chip_names(const std::string& dir) {
    // The number comes first in the pair so that the sort is numeric: gpiochip2 goes before
    // gpiochip10, which a sort by name would reverse.
    std::vector<std::pair<unsigned long, std::string>> found;
    // A directory that cannot be opened gives an empty list, which listing() words as no chips
    // there.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (!name.starts_with("gpiochip")) continue;
            const std::string_view digits = name.substr(8);
            unsigned long number = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            // The whole rest of the name must be a number that fits: "gpiochip", "gpiochip1a" and
            // an overflowing number are passed over.
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
                continue;
            found.emplace_back(number, std::string(name));
        }
        ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found)
        names.push_back(std::move(f.second));
    return names;
}

// "chips: gpiochip0, gpiochip1", or that there are none.
std::string listing(const std::vector<std::string>& chips, const std::string& dir) {
    if (chips.empty()) return cat("no GPIO chips in ", dir);
    std::string out = "chips: ";
    for (std::size_t i = 0; i < chips.size(); ++i)
        out += cat(i > 0 ? ", " : "", chips[i]);
    return out;
}

// A GPIO chip opened for its lines.  The open never waits, whatever the
// path turns out to be.
struct Chip {
    UniqueFd fd;
    std::string path;
    gpiochip_info info{};
};

UniqueFd open_device(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// Also the test of whether the opened path is a GPIO chip at all, since anything else refuses this
// ioctl. On false, errno is still the ioctl's for the caller to report.
bool read_info(Chip& chip) {
    return ::ioctl(chip.fd.get(), GPIO_GET_CHIPINFO_IOCTL, &chip.info) == 0;
}

// The chip that wanted names, or why there is none.
std::variant<Chip, std::string> find_chip(const std::string& wanted, const std::string& dir) {
    // A leading slash means a path, opened as it is with no search; anything else is compared with
    // the label and the device name of each chip in dir.
    if (wanted.starts_with('/')) {
        UniqueFd fd = open_device(wanted);
        if (!fd) {
            const int error = errno;
            // Only a missing path gets the list of chips that do exist; any other error means
            // something is there, and that error is the useful answer.
            if (error != ENOENT) return open_failure(wanted, error);
            return cat("no GPIO chip at ", wanted, " (", listing(chip_names(dir), dir), ")");
        }
        Chip chip{std::move(fd), wanted, {}};
        if (!read_info(chip)) {
            const int error = errno;
            return cat(wanted, " is not a GPIO chip (", std::strerror(error), ")");
        }
        return chip;
    }
    std::vector<std::string> seen;
    std::optional<std::string> unopened;  // the first chip that could not be looked at
    for (const std::string& name : chip_names(dir)) {
        const std::string path = cat(dir, "/", name);
        UniqueFd fd = open_device(path);
        if (!fd) {
            const int error = errno;
            if (!unopened) unopened = open_failure(path, error);
            // One chip that cannot be opened does not end the search, as the wanted one may come
            // later; its error is told only if nothing matches.
            continue;
        }
        Chip chip{std::move(fd), path, {}};
        if (!read_info(chip)) continue;
        const std::string_view label(chip.info.label,
                                     strnlen(chip.info.label, sizeof chip.info.label));
        // Chips come in order of number, so where two share a label the lowest number wins.
        if (label == wanted || name == wanted) return chip;
        seen.push_back(cat(name, " ", quoted(chip.info.label, sizeof chip.info.label)));
    }
    std::string reason = cat("no GPIO chip is labelled \"", wanted, "\"");
    // The list is left out when no chip could be read and one failed to open: "no GPIO chips"
    // would then contradict the failure added next.
    if (!seen.empty() || !unopened) reason += cat(" (", listing(seen, dir), ")");
    if (unopened) reason += cat("; ", *unopened);
    return reason;
}

// Why a request the kernel refused as busy was: every line of it that
// another consumer holds, by that consumer's name.
std::string busy_reason(const Chip& chip, const GpioLines& lines) {
    // The lines are queried after the refusal, so a holder may have let go by now, and a query can
    // itself fail; out then stays empty and the general wording below is used.
    std::string out;
    const auto offsets = in_request_order(lines);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        gpio_v2_line_info info{};
        info.offset = offsets[i];
        if (::ioctl(chip.fd.get(), GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) continue;
        if ((info.flags & GPIO_V2_LINE_FLAG_USED) == 0) continue;
        out += cat(out.empty() ? "" : ", ", line_text(offsets[i], i), " is in use");
        if (info.consumer[0] != '\0')
            out += cat(" by ", quoted(info.consumer, sizeof info.consumer));
    }
    if (out.empty()) out = "the lines are in use";
    return cat(chip.path, ": ", out);
}

}  // namespace

std::variant<GpioWiring, std::string> parse_gpio_wiring(std::string_view text) {
    constexpr std::string_view form = "gpio:CHIP:clock=N,data=N,strobe=N,lock=N";
    if (!text.starts_with("gpio:")) return cat("a GPIO link is written ", form);
    const std::string_view rest = text.substr(5);
    // Split at the last colon, so a chip's label may contain colons: "gpio:a:b:clock=1,..." gives
    // the chip "a:b".
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        return cat("\"", text, "\" needs a chip and its lines: write ", form);
    GpioWiring wiring;
    wiring.chip = std::string(rest.substr(0, colon));
    if (wiring.chip.empty()) return cat("no GPIO chip in \"", text, "\"");

    std::array<std::optional<uint32_t>, 4> given;
    std::string_view list = rest.substr(colon + 1);
    // more is set from the comma, not from what is left of the list, so a trailing comma still
    // yields one empty item, which is refused below.
    bool more = true;
    while (more) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        more = comma != std::string_view::npos;
        if (more) list.remove_prefix(comma + 1);
        const std::size_t equals = item.find('=');
        const auto at = std::find(line_names.begin(), line_names.end(), item.substr(0, equals));
        // The second test catches a bare "clock": without an equals sign the whole item is
        // compared and matches a name, yet there is no value to read.
        if (at == line_names.end() || equals == std::string_view::npos)
            return cat("\"", item, "\" names no line of the link: write ", form);
        const std::string_view name = *at;
        const std::string_view value = item.substr(equals + 1);
        uint32_t offset = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), offset);
        // from_chars takes no sign and stops at the first character it cannot use, so "-1", "17x"
        // and numbers beyond 32 bits are all refused here.
        if (value.empty() || ec != std::errc() || end != value.data() + value.size())
            return cat("the ", name, " line needs a line number, not \"", value, "\"");
        auto& slot = given[static_cast<std::size_t>(at - line_names.begin())];
        if (slot) return cat("the ", name, " line is given twice");
        slot = offset;
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!given[i])
            return cat("the GPIO link needs clock, data, strobe and lock lines; ", line_names[i],
                       " is missing");
        // Only earlier entries are compared, and those have already passed the check for a missing
        // line, so both optionals hold a value.
        for (std::size_t j = 0; j < i; ++j) {
            if (*given[j] == *given[i])
                return cat("line ", std::to_string(*given[i]), " is given to both ", line_names[j],
                           " and ", line_names[i]);
        }
    }
    wiring.lines = {*given[0], *given[1], *given[2], *given[3]};
    return wiring;
}

GpioPort::GpioPort(GpioWiring wiring, std::string device_dir)
    : wiring_(std::move(wiring)), device_dir_(std::move(device_dir)) {}

GpioPort::~GpioPort() {
    release();
}

// The lines for an access at address: requested on first use of the port,
// let go when the program turns elsewhere.
bool GpioPort::use(uint16_t address) {
    // Callers pass the base address of the port they mean, so any other value says the program has
    // moved to another port.
    if (address != base) {
        let_go();
        return false;
    }
    // Lines already held are used again without a new request; after a failure nothing is tried,
    // so a missing chip is not searched for on every byte.
    return request_fd_ >= 0 || (!failed_ && request_lines());
}

bool GpioPort::request_lines() {
    auto found = find_chip(wiring_.chip, device_dir_);
    if (auto* reason = std::get_if<std::string>(&found)) {
        give_up(std::move(*reason));
        return false;
    }
    Chip& chip = std::get<Chip>(found);
    chip_path_ = chip.path;
    const auto offsets = in_request_order(wiring_.lines);
    // Checked before the request so that the message can name the line: on a chip of 54 lines, 54
    // is refused with the range 0-53.
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (offsets[i] < chip.info.lines) continue;
        const uint32_t n = chip.info.lines;
        give_up(cat(chip.path, " has ", std::to_string(n), n == 1 ? " line" : " lines",
                    n > 1 ? cat(" (0-", std::to_string(n - 1), ")") : "", ": ",
                    line_text(offsets[i], i), " is not one of them"));
        return false;
    }

    gpio_v2_line_request request{};
    std::copy(offsets.begin(), offsets.end(), request.offsets);
    request.num_lines = static_cast<uint32_t>(offsets.size());
    // At most one byte less than the field is copied; the zeroed request supplies the terminator.
    std::memcpy(request.consumer, consumer,
                std::min(std::strlen(consumer), sizeof request.consumer - 1));
    // These flags are the default for all four lines; the second attribute below replaces them for
    // the lock line alone.
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    request.config.num_attrs = 2;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = 0;  // the outputs start low
    request.config.attrs[0].mask = output_mask;
    request.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    // Watching both edges makes the kernel queue an event for each change, which take_lock_edges()
    // reads.
    request.config.attrs[1].attr.flags =
        GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    request.config.attrs[1].mask = lock_mask;
    if (::ioctl(chip.fd.get(), GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
        const int error = errno;
        if (error == EBUSY) {
            give_up(busy_reason(chip, wiring_.lines));
        } else {
            std::string reason =
                cat(chip.path, ": the lines cannot be requested: ", std::strerror(error));
            if (error == ENXIO || error == EOPNOTSUPP)
                reason +=
                    cat(" (can the chip watch ", line_text(wiring_.lines.lock, 3), " for edges?)");
            give_up(std::move(reason));
        }
        return false;
    }
    // The request has a descriptor of its own, so the lines stay held when the chip's descriptor
    // closes at the end of this function.
    request_fd_ = request.fd;
    // Bits left at zero under output_mask mean low for the three outputs; the lock line, an input,
    // stays outside the mask.
    gpio_v2_line_values low{};
    low.mask = output_mask;
    fatal_slot_ =
        fatal::add_line_reset(request_fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &low, sizeof low);
    return true;
}

// Lets the lines go, not to be requested again until failures are
// forgotten; the first reason is the one reported.
void GpioPort::give_up(std::string reason) {
    let_go();
    failed_ = true;
    if (!error_) error_ = std::move(reason);
}

// Drives the outputs low and gives the lines back.
void GpioPort::let_go() {
    // With nothing held this does nothing, so it can be called again after a release or after a
    // request that failed.
    if (request_fd_ < 0) return;
    // The guard's entry goes before the close: the descriptor's number may be reused afterwards,
    // and a fault would then send the ioctl to some other file.
    fatal::remove_line_reset(fatal_slot_);
    fatal_slot_ = -1;
    gpio_v2_line_values low{};
    low.mask = output_mask;
    ::ioctl(request_fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &low);
    ::close(request_fd_);
    request_fd_ = -1;
}

void GpioPort::write_io_byte(uint16_t address, uint8_t value) {
    if (!use(address)) return;
    gpio_v2_line_values values{};
    values.mask = output_mask;
    // Moves the port's bits to their places in the request; all three outputs go in one call, so
    // clock and strobe without data gives 0b101.
    values.bits = ((value & line::clock) != 0 ? 0b001u : 0u) |
                  ((value & line::data) != 0 ? 0b010u : 0u) |
                  ((value & line::strobe) != 0 ? 0b100u : 0u);
    if (::ioctl(request_fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) != 0) {
        const int error = errno;
        give_up(cat(chip_path_, ": setting the output lines failed: ", std::strerror(error)));
    }
}

uint8_t GpioPort::read_io_byte(uint16_t address) {
    // The status byte is one above base, so one is taken off before use() compares. Address 0 is
    // answered first, as the subtraction would wrap round.
    if (address == 0 || !use(static_cast<uint16_t>(address - 1))) return 0;
    gpio_v2_line_values values{};
    values.mask = lock_mask;
    if (::ioctl(request_fd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) {
        const int error = errno;
        give_up(cat(chip_path_, ": reading the lock line failed: ", std::strerror(error)));
        return 0;
    }
    return (values.bits & lock_mask) != 0 ? line::lock : 0;
}

uint16_t GpioPort::read_bios_word(uint16_t offset) {
    // Only the first entry of the port table holds an address; the others read as 0, no port.
    return offset == port_table_offsets[0] ? base : 0;
}

std::optional<std::string> GpioPort::take_error() {
    // A moved-from optional still counts as holding a value, so without the reset the next call
    // would return a leftover string instead of nothing.
    auto e = std::move(error_);
    error_.reset();
    return e;
}

void GpioPort::forget_failures() {
    // A reason not yet taken stays in error_, and would be reported in place of a later one.
    failed_ = false;
}

bool GpioPort::failed(uint16_t address) {
    return address == base && failed_;
}

void GpioPort::release() {
    let_go();
}

std::vector<GpioPort::LockEdge> GpioPort::take_lock_edges() {
    std::vector<LockEdge> edges;
    while (request_fd_ >= 0) {
        // A timeout of 0 only asks whether events are queued; reading without asking could wait
        // for the next edge.
        pollfd ready{request_fd_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 0);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0 || (ready.revents & POLLIN) == 0) break;
        std::array<gpio_v2_line_event, 16> events{};
        const ssize_t got = ::read(request_fd_, events.data(), sizeof events);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // The kernel hands over whole events of 48 bytes, so 96 bytes read are 2 events; the loop
        // then polls again until the queue is empty.
        const auto whole = static_cast<std::size_t>(got) / sizeof(gpio_v2_line_event);
        for (std::size_t i = 0; i < whole; ++i) {
            // An event carries the chip's line number, not the place in the request, so it is
            // compared with the wiring and not with bit 3.
            if (events[i].offset != wiring_.lines.lock) continue;
            edges.push_back({events[i].id == GPIO_V2_LINE_EVENT_RISING_EDGE,
                             static_cast<uint64_t>(events[i].timestamp_ns)});
        }
    }
    return edges;
}

}  // namespace zrn
