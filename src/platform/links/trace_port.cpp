#include "platform/links/trace_port.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/fatal_signals.h"

namespace zrn {
namespace {

// VCD identifiers of the four wires, in the order of line_roles.
constexpr std::array<char, line_roles.size()> wire_ids{'!', '"', '#', '$'};
constexpr char id_clock = wire_ids[0];
constexpr char id_data = wire_ids[1];
constexpr char id_strobe = wire_ids[2];
constexpr char id_lock = wire_ids[3];
// The output lines, by the identifiers above.
constexpr std::array<uint8_t, 3> line_masks{line::clock, line::data, line::strobe};

std::string system_reason(int error) {
    return std::generic_category().message(error);
}

// The trace file, created or emptied.  A FIFO or a device named by mistake
// is refused rather than opened, which could wait for ever.
Result<UniqueFd> create_trace_file(const std::string& path) {
    auto opened = open_regular_file(path, O_WRONLY | O_CREAT);
    if (!opened) {
        return Failure{"cannot create the trace file " + path + ": " + opened.error().reason()};
    }
    UniqueFd fd = std::move(*opened);
    if (::ftruncate(fd.get(), 0) != 0) {
        const int error = errno;
        return Failure{"cannot create the trace file " + path + ": " + system_reason(error)};
    }
    return fd;
}

std::string header() {
    std::string h =
        "$version zrn5130 $end\n"
        "$timescale 1us $end\n"
        "$scope module port $end\n";
    for (std::size_t i = 0; i < wire_ids.size(); ++i) {
        h += "$var wire 1 ";
        h += wire_ids[i];
        h += ' ';
        h += line_roles[i];
        h += " $end\n";
    }
    h += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (const char id : wire_ids) {
        h += '0';
        h += id;
        h += '\n';
    }
    h += "$end\n";
    return h;
}

}  // namespace

Result<std::unique_ptr<TracePort>> TracePort::open(PortIo& inner, const Clock& clock,
                                                   const std::string& path) {
    auto file = create_trace_file(path);
    if (!file) return file.error();
    return open(inner, clock, std::move(*file), path);
}

Result<std::unique_ptr<TracePort>> TracePort::open(PortIo& inner, const Clock& clock, UniqueFd file,
                                                   const std::string& name) {
    // A file that cannot take even the header is refused before anything is
    // driven.
    if (!write_all(file.get(), header())) {
        const int error = errno;
        return Failure{"cannot write the trace file " + name + ": " + system_reason(error)};
    }
    return std::unique_ptr<TracePort>(new TracePort(inner, clock, std::move(file), name));
}

TracePort::TracePort(PortIo& inner, const Clock& clock, UniqueFd file, const std::string& name)
    : inner_(inner), clock_(clock), path_(name), file_(std::move(file)) {
    pending_ = fatal::add_pending_output(file_.get());
    // The machine's clock reads from when it was made; the handler, which
    // can call nothing of it, stamps the end by the same origin.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    origin_ns_ = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec - clock_.now_us() * 1000;
    set_closing();
}

void TracePort::set_closing() {
    std::string low;
    for (std::size_t i = 0; i < line_masks.size(); ++i) {
        if ((data_ & line_masks[i]) == 0) continue;
        low += '0';
        low += wire_ids[i];
        low += '\n';
    }
    fatal::set_pending_closing(pending_, origin_ns_, last_time_, low, !closed_);
}

TracePort::~TracePort() {
    try {
        release();
    } catch (...) {
        // A destructor must not throw; what waits is written below either way.
    }
    flush();
    fatal::remove_pending_output(pending_);
}

std::optional<std::string> TracePort::take_trace_error() {
    auto error = std::move(error_);
    error_.reset();
    return error;
}

void TracePort::fail(int error) {
    broken_ = true;
    fatal::remove_pending_output(pending_);
    pending_ = -1;
    error_ = "the trace file " + path_ + " could not be written: " + system_reason(error);
}

void TracePort::put(std::string_view text) {
    if (broken_) return;
    if (fatal::append_pending(pending_, text)) return;
    flush();
    if (broken_ || fatal::append_pending(pending_, text)) return;
    // No slot to wait in: straight to the file.
    if (!write_all(file_.get(), text)) fail(errno);
}

void TracePort::flush() {
    if (broken_) return;
    if (const int error = fatal::write_pending(pending_); error != 0) fail(error);
}

// Notes the changes of the four wires at the time now; true when they
// are to go to the file once they are on the wire.
bool TracePort::record(uint8_t data, int lock, int64_t now) {
    if (data == data_ && lock == lock_) return false;
    if (now < last_time_) now = last_time_;
    std::string text = '#' + std::to_string(now) + '\n';
    auto wire = [&](uint8_t mask, char id) {
        if ((data & mask) != (data_ & mask)) {
            text += (data & mask) != 0 ? '1' : '0';
            text += id;
            text += '\n';
        }
    };
    wire(line::clock, id_clock);
    wire(line::data, id_data);
    wire(line::strobe, id_strobe);
    if (lock != lock_) {
        text += lock != 0 ? '1' : '0';
        text += id_lock;
        text += '\n';
    }
    // A word is over when its strobe falls; the lock line changes seldom.
    const bool word_ends = (data_ & line::strobe) != 0 && (data & line::strobe) == 0;
    const bool lock_changes = lock != lock_;
    data_ = data;
    lock_ = lock;
    last_time_ = now;
    closed_ = false;
    // Ahead of the change itself: a fault in between writes a fall that
    // changes nothing, never a trace that ends high.
    set_closing();
    put(text);
    return word_ends || lock_changes;
}

// A change is stamped with the time the operation began, as a caller that
// times its writes and reads stamps it (send's lock time): what the trace
// itself takes to write its file then falls outside every span it shows.
void TracePort::write_io_byte(uint16_t address, uint8_t value) {
    const int64_t now = clock_.now_us();
    const bool due = reaches(address) && record(value, lock_, now);
    inner_.write_io_byte(address, value);
    if (due) flush();
}

uint8_t TracePort::read_io_byte(uint16_t address) {
    const int64_t now = clock_.now_us();
    const uint8_t status = inner_.read_io_byte(address);
    if (address != 0 && reaches(static_cast<uint16_t>(address - 1)) &&
        record(data_, (status & line::lock) != 0 ? 1 : 0, now)) {
        flush();
    }
    return status;
}

void TracePort::release() {
    static_cast<void>(record(0, lock_, clock_.now_us()));
    inner_.release();
    // A closing time after the last change: viewers and sigrok's reader take
    // the values of a change only up to the next time stamp, so without it
    // the last change (most often the lock line rising) would not be shown.
    if (!closed_) {
        const int64_t now = std::max(clock_.now_us(), last_time_ + 1);
        put('#' + std::to_string(now) + '\n');
        last_time_ = now;
        closed_ = true;
        set_closing();
    }
    flush();
}

}  // namespace zrn
