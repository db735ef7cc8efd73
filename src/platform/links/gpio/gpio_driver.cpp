/*
 * Drives three output lines and reads the lock line of a Linux GPIO chip through version 2 of the
 * kernel's line interface. Opening finds the chip, resolves its lines, requests them together and
 * registers a low write with the fault resets. The request's descriptor then serves the writes,
 * reads and edges until close. One order, clock, data, strobe, lock, runs through offsets, masks
 * and value bits, so these must change together.
 */
#include "platform/links/gpio/gpio_driver.h"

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

#include "platform/files/regular_file.h"
#include "platform/links/access_hint.h"
#include "platform/links/wiring_text.h"

namespace zrn {
namespace {

// The lines in the order of the request, that of line_roles: bit i of its
// values is line i.
constexpr uint64_t output_mask = 0b0111;
constexpr uint64_t lock_mask = 0b1000;

// "line 22 (strobe)"
std::string line_text(uint32_t offset, std::size_t index) {
    // The index is the line's place in the request, not its offset on the chip; it picks the role.
    return cat("line ", std::to_string(offset), " (", line_roles[index], ")");
}

// A name of the kernel's, which fills its array without a terminator when long.
std::string quoted(const char* text, std::size_t size) {
    return cat("\"", std::string_view(text, strnlen(text, size)), "\"");
}

std::string open_failure(const std::string& path, int error) {
    std::string reason = cat(path, " cannot be opened: ", std::strerror(error));
    // A group to join helps only against a refusal, so other errors carry the system's reason
    // alone.
    if (error == EACCES || error == EPERM)
        reason += cat(" (", access_hint(path, gpio_no_group), ")");
    return reason;
}

// The devices gpiochipN of dir, by number.
std::vector<std::string> chip_names(const std::string& dir) {
    std::vector<std::pair<unsigned long, std::string>> found;
    // A directory that cannot be opened gives an empty list, just as one without chips does.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (!name.starts_with("gpiochip")) continue;
            const std::string_view digits = name.substr(8);
            unsigned long number = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            // The number must reach the end of the name: gpiochip1a stops at the a and is left
            // out, as are a bare gpiochip and a number too large for unsigned long.
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
                continue;
            found.emplace_back(number, std::string(name));
        }
        ::closedir(d);
    }
    // Pairs compare by number first, so gpiochip2 comes before gpiochip10; sorting the names as
    // text would reverse them.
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
    // The path may come from the user and be no chip at all: O_NONBLOCK keeps a FIFO or serial
    // port from holding the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// The request doubles as the test for a GPIO chip, since it fails on other devices. On failure
// errno is left for the caller to report.
bool read_info(Chip& chip) {
    return ::ioctl(chip.fd.get(), GPIO_GET_CHIPINFO_IOCTL, &chip.info) == 0;
}

// "0" for gpiochip0, as libgpiod takes a chip's number.
std::optional<std::string> chip_number(const std::string& wanted) {
    unsigned long number = 0;
    const char* end = wanted.data() + wanted.size();
    const auto [at, ec] = std::from_chars(wanted.data(), end, number);
    // The whole text must be a number: "007" gives gpiochip7, while "3a", an empty text or an
    // overflowing number gives nothing, and find_chip then takes the text as it stands.
    if (wanted.empty() || ec != std::errc() || at != end) return std::nullopt;
    return cat("gpiochip", std::to_string(number));
}

// The chip that wanted names, or why there is none: a path, a number, or
// the name or label of one chip alone.
Result<Chip> find_chip(const std::string& given, const std::string& dir) {
    const std::string wanted = chip_number(given).value_or(given);
    // A path opens just that device and skips the search, so it also reaches a chip outside dir or
    // one whose label is shared.
    if (wanted.starts_with('/')) {
        UniqueFd fd = open_device(wanted);
        if (!fd) {
            // Saved at once, because the calls that build the message may change errno.
            const int error = errno;
            if (error != ENOENT) return Failure{open_failure(wanted, error)};
            return Failure{
                cat("no GPIO chip at ", wanted, " (", listing(chip_names(dir), dir), ")")};
        }
        Chip chip{std::move(fd), wanted, {}};
        if (!read_info(chip)) {
            const int error = errno;
            return Failure{cat(wanted, " is not a GPIO chip (", std::strerror(error), ")")};
        }
        return chip;
    }
    std::vector<std::string> seen;
    std::vector<Chip> matching;
    std::vector<std::string> matches;     // the chips of matching, as the listing shows them
    std::optional<std::string> unopened;  // the first chip that could not be looked at
    for (const std::string& name : chip_names(dir)) {
        const std::string path = cat(dir, "/", name);
        UniqueFd fd = open_device(path);
        if (!fd) {
            const int error = errno;
            // One refused chip does not end the search, as the wanted one may still follow. The
            // refusal is reported only if nothing matches.
            if (!unopened) unopened = open_failure(path, error);
            continue;
        }
        Chip chip{std::move(fd), path, {}};
        if (!read_info(chip)) continue;
        const std::string_view label(chip.info.label,
                                     strnlen(chip.info.label, sizeof chip.info.label));
        std::string shown = cat(name, " ", quoted(chip.info.label, sizeof chip.info.label));
        // A chip whose name and label both match still counts once, so only separate chips make
        // the text ambiguous.
        if (label == wanted || name == wanted) {
            matching.push_back(std::move(chip));
            matches.push_back(std::move(shown));
            continue;
        }
        seen.push_back(std::move(shown));
    }
    // The descriptor opened by the search is handed on, so the chip that matched is the chip used,
    // with no second open in between.
    if (matching.size() == 1) return std::move(matching.front());
    if (matching.size() > 1) {
        return Failure{cat(std::to_string(matching.size()), " GPIO chips are labelled \"", wanted,
                           "\": name one by its path (", listing(matches, dir), ")")};
    }
    std::string reason = cat("no GPIO chip is labelled \"", wanted, "\"");
    // If nothing was seen but a chip refused to open, the listing is left out: it would claim that
    // dir has no chips.
    if (!seen.empty() || !unopened) reason += cat(" (", listing(seen, dir), ")");
    if (unopened) reason += cat("; ", *unopened);
    return Failure{std::move(reason)};
}

}  // namespace

std::vector<GpioChipPresent> gpio_chips_present(const std::string& device_dir) {
    std::vector<GpioChipPresent> present;
    for (const std::string& name : chip_names(device_dir)) {
        GpioChipPresent p;
        p.path = cat(device_dir, "/", name);
        // Stands until the kernel's own name replaces it below, so an entry with a problem still
        // has a name to show.
        p.name = name;
        Chip chip{open_device(p.path), p.path, {}};
        if (!chip.fd) {
            p.problem = open_failure(p.path, errno);
        } else if (!read_info(chip)) {
            p.problem = cat(p.path, " is not a GPIO chip (", std::strerror(errno), ")");
        } else {
            p.name.assign(chip.info.name, strnlen(chip.info.name, sizeof chip.info.name));
            p.label.assign(chip.info.label, strnlen(chip.info.label, sizeof chip.info.label));
            p.lines = chip.info.lines;
        }
        present.push_back(std::move(p));
    }
    return present;
}

namespace {

// Why a request the kernel refused as busy was: every line of it that
// another consumer holds, by that consumer's name.
std::string busy_reason(const Chip& chip, const GpioLines& lines) {
    std::string out;
    const auto offsets = lines.in_order();
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        gpio_v2_line_info info{};
        info.offset = offsets[i];
        // A line that cannot be queried is passed over, since this only fills in a message.
        if (::ioctl(chip.fd.get(), GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) continue;
        if ((info.flags & GPIO_V2_LINE_FLAG_USED) == 0) continue;
        out += cat(out.empty() ? "" : ", ", line_text(offsets[i], i), " is in use");
        if (info.consumer[0] != '\0')
            out += cat(" by ", quoted(info.consumer, sizeof info.consumer));
    }
    // The holder may have let go since the request was refused, which leaves no line to name.
    if (out.empty()) out = "the lines are in use";
    return cat(chip.path, ": ", out);
}

// The offsets of the wiring's lines on the chip, those given by name
// looked up among the chip's line names; or why a name names no one line.
Result<GpioLines> offsets_on(const Chip& chip, const GpioWiring& wiring) {
    auto offsets = wiring.lines.in_order();
    // An empty name keeps the offset already in the wiring. With no names at all, the chip's lines
    // need not be queried.
    if (std::all_of(wiring.names.begin(), wiring.names.end(),
                    [](const std::string& n) { return n.empty(); }))
        return wiring.lines;
    // Indexed by offset. The whole chip is read before any name is matched, because a name may sit
    // on several lines and the first hit would hide the others.
    std::vector<std::string> names(chip.info.lines);
    for (uint32_t offset = 0; offset < chip.info.lines; ++offset) {
        gpio_v2_line_info info{};
        info.offset = offset;
        if (::ioctl(chip.fd.get(), GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) {
            const int error = errno;
            return Failure{cat(chip.path, ": the name of line ", std::to_string(offset),
                               " cannot be read: ", std::strerror(error))};
        }
        names[offset].assign(info.name, strnlen(info.name, sizeof info.name));
    }
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::string& wanted = wiring.names[i];
        if (wanted.empty()) continue;
        std::vector<uint32_t> found;
        for (uint32_t offset = 0; offset < names.size(); ++offset) {
            if (names[offset] == wanted) found.push_back(offset);
        }
        const std::string named = cat("\"", wanted, "\" (", line_roles[i], ")");
        if (found.empty()) return Failure{cat(chip.path, " has no line named ", named)};
        if (found.size() > 1) {
            std::string lines;
            // Offsets 3, 7 and 9 read "3, 7 and 9": the last one gets " and ", the middle ones a
            // comma.
            for (std::size_t k = 0; k < found.size(); ++k)
                lines += cat(k == 0 ? "" : k + 1 == found.size() ? " and " : ", ",
                             std::to_string(found[k]));
            return Failure{cat(chip.path, ": lines ", lines, " are all named ", named,
                               "; give the line by its offset")};
        }
        offsets[i] = found.front();
    }
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (const auto j = shared_with(offsets, i))
            return Failure{cat(chip.path, ": line ", std::to_string(offsets[i]),
                               " is given to both ", line_roles[*j], " and ", line_roles[i])};
    }
    return GpioLines::from(offsets);
}

}  // namespace

// Only keeps the wiring; the chip is not touched and no line is claimed before open().
GpioDriver::GpioDriver(GpioWiring wiring, std::string device_dir)
    : wiring_(std::move(wiring)), device_dir_(std::move(device_dir)) {}

Result<bool> GpioDriver::open(FaultResets& resets) {
    auto found = find_chip(wiring_.chip, device_dir_);
    if (!found) return found.error();
    Chip& chip = *found;
    chip_path_ = chip.path;
    auto resolved = offsets_on(chip, wiring_);
    if (!resolved) return resolved.error();
    // The resolved offsets are kept because take_lock_edges() compares each event with the lock
    // line's.
    lines_ = *resolved;
    const auto offsets = lines_.in_order();
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // Offsets count from 0: on a chip with 54 lines, 53 passes and 54 is refused, with the
        // range shown as 0-53.
        if (offsets[i] < chip.info.lines) continue;
        const uint32_t n = chip.info.lines;
        return Failure{cat(chip.path, " has ", std::to_string(n), n == 1 ? " line" : " lines",
                           n > 1 ? cat(" (0-", std::to_string(n - 1), ")") : "", ": ",
                           line_text(offsets[i], i), " is not one of them")};
    }

    // Zeroed because the kernel refuses a request with stray bytes in its padding. The zeros also
    // end the consumer name, which is copied to one byte short of its array at most.
    gpio_v2_line_request request{};
    std::copy(offsets.begin(), offsets.end(), request.offsets);
    request.num_lines = static_cast<uint32_t>(offsets.size());
    std::memcpy(request.consumer, GpioPort::consumer,
                std::min(std::strlen(GpioPort::consumer), sizeof request.consumer - 1));
    // These flags make every line an output by default; the second attribute overrides them for
    // the lock line, which becomes an input that reports both edges.
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    request.config.num_attrs = 2;
    // Values given with the request apply as the lines become outputs, so there is no gap before a
    // first write in which they could be high.
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = 0;  // the outputs start low
    request.config.attrs[0].mask = output_mask;
    request.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    request.config.attrs[1].attr.flags =
        GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    request.config.attrs[1].mask = lock_mask;
    if (::ioctl(chip.fd.get(), GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
        const int error = errno;
        if (error == EBUSY) return Failure{busy_reason(chip, lines_)};
        std::string reason =
            cat(chip.path, ": the lines cannot be requested: ", std::strerror(error));
        // Either error can mean that the lock line has no interrupt to report edges with, but not
        // for certain, so the message asks.
        if (error == ENXIO || error == EOPNOTSUPP)
            reason +=
                cat(" (can the chip watch ", line_text(lines_.lock, 3), " for edges?)");
        return Failure{std::move(reason)};
    }
    // The request has its own descriptor, so the lines stay held when the chip's is closed at the
    // end of this function.
    request_fd_ = request.fd;
    gpio_v2_line_values low{};
    low.mask = output_mask;
    // Added only now because the reset needs the request's descriptor. It is the same low write
    // that close() makes, for a fault that never gets to close().
    resets.add(request_fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &low, sizeof low);
    return true;
}

// Drives the outputs low and gives the lines back.
void GpioDriver::close() {
    // Without a request there is nothing to drive or release, so closing twice or before a
    // successful open does nothing.
    if (request_fd_ < 0) return;
    gpio_v2_line_values low{};
    // The low write must come before the descriptor is closed, since closing gives up the lines.
    low.mask = output_mask;
    ::ioctl(request_fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &low);
    ::close(request_fd_);
    request_fd_ = -1;
}

Result<> GpioDriver::set_lines(uint8_t value) {
    gpio_v2_line_values values{};
    values.mask = output_mask;
    // Moves each bit from its place in value to its line's place in the request. Clock and strobe
    // give 0b101, and data, clear but still in the mask, is driven low.
    values.bits = ((value & line::clock) != 0 ? 0b001u : 0u) |
                  ((value & line::data) != 0 ? 0b010u : 0u) |
                  ((value & line::strobe) != 0 ? 0b100u : 0u);
    if (::ioctl(request_fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) != 0) {
        const int error = errno;
        return Failure{
            cat(chip_path_, ": setting the output lines failed: ", std::strerror(error))};
    }
    return {};
}

Result<uint8_t> GpioDriver::read_status() {
    gpio_v2_line_values values{};
    values.mask = lock_mask;
    if (::ioctl(request_fd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) {
        const int error = errno;
        return Failure{cat(chip_path_, ": reading the lock line failed: ", std::strerror(error))};
    }
    // Bit 3 of the request becomes the status bit line::lock; a low line gives 0.
    return (values.bits & lock_mask) != 0 ? line::lock : uint8_t{0};
}

std::vector<GpioPort::LockEdge> GpioDriver::take_lock_edges() {
    std::vector<GpioPort::LockEdge> edges;
    // Empties the queue without waiting. With no request open, the loop is not entered and the
    // list comes back empty.
    while (request_fd_ >= 0) {
        pollfd ready{request_fd_, POLLIN, 0};
        // A timeout of 0 only asks whether events are waiting. The descriptor is not set
        // non-blocking here, so reading an empty queue would hold the program.
        const int polled = ::poll(&ready, 1, 0);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0 || (ready.revents & POLLIN) == 0) break;
        std::array<gpio_v2_line_event, 16> events{};
        const ssize_t got = ::read(request_fd_, events.data(), sizeof events);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Each pass takes up to 16 events: with 20 waiting, the first read gives 16, the second 4,
        // and the next poll ends the loop.
        const auto whole = static_cast<std::size_t>(got) / sizeof(gpio_v2_line_event);
        for (std::size_t i = 0; i < whole; ++i) {
            if (events[i].offset != lines_.lock) continue;
            // The time is the kernel's stamp for the edge, on the monotonic clock as the request
            // names no other, so collecting events late does not shift it.
            edges.push_back({events[i].id == GPIO_V2_LINE_EVENT_RISING_EDGE,
                             static_cast<uint64_t>(events[i].timestamp_ns)});
        }
    }
    return edges;
}

GpioPort::GpioPort(GpioWiring wiring, std::string device_dir)
    : PrinterPortTable(std::make_unique<GpioDriver>(std::move(wiring), std::move(device_dir))) {}

// The cast holds because the constructor gives the table a GpioDriver; a change of driver there
// must be matched here.
GpioDriver& GpioPort::driver() const {
    return static_cast<GpioDriver&>(driver_at(base));
}

// Each open makes a new request, so a descriptor taken here must not be kept past a close.
int GpioPort::lock_events_fd() const {
    return driver().request_fd();
}

std::vector<GpioPort::LockEdge> GpioPort::take_lock_edges() {
    return driver().take_lock_edges();
}

}  // namespace zrn
