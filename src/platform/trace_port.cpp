/*
 * Forwards port traffic to another link and writes the line changes it sees as VCD text, timed in
 * microseconds. Writes supply the clock, data and strobe levels; status reads supply the lock
 * level, so a lock change is dated by the read that noticed it. Both meet in record(), which
 * compares them with the last recorded state and writes only the differences.
 */
#include "platform/trace_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <variant>

namespace zrn {
namespace {

// VCD identifiers of the four wires.
constexpr char id_clock = '!';
constexpr char id_data = '"';
constexpr char id_strobe = '#';
constexpr char id_lock = '$';

// The trace file, created or emptied.  A FIFO or a device named by mistake
// is refused rather than opened, which could wait for ever.
UniqueFd create_trace_file(const std::string& path) {
    auto opened = open_regular_file(path, O_WRONLY | O_CREAT);
    if (const auto* problem = std::get_if<FileProblem>(&opened)) {
        throw std::runtime_error("cannot create the trace file " + path + ": " + problem->reason());
    }
    UniqueFd fd = std::move(std::get<UniqueFd>(opened));
    // The open carries no O_TRUNC, so an existing file loses its contents only here, once it has
    // been accepted.
    if (::ftruncate(fd.get(), 0) != 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        throw std::runtime_error("cannot create the trace file " + path + ": " +
                                 std::generic_category().message(error));
    }
    return fd;
}

}  // namespace

TracePort::TracePort(PortIo& inner, const Clock& clock, const std::string& path)
    : inner_(inner), clock_(clock), file_(create_trace_file(path)), out_(&file_) {
    // The initial dump sets all four wires to 0, matching the starting data_ and lock_, so the
    // first record() needs to write only what differs from 0.
    out_ << "$version zrn5130 $end\n"
            "$timescale 1us $end\n"
            "$scope module port $end\n"
            "$var wire 1 "
         << id_clock
         << " clock $end\n"
            "$var wire 1 "
         << id_data
         << " data $end\n"
            "$var wire 1 "
         << id_strobe
         << " strobe $end\n"
            "$var wire 1 "
         << id_lock
         << " lock $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n"
            "$dumpvars\n"
            "0"
         << id_clock << "\n0" << id_data << "\n0" << id_strobe << "\n0" << id_lock
         << "\n"
            "$end\n";
    out_.flush();
    last_time_ = 0;
}

TracePort::~TracePort() {
    try {
        // This also releases inner_, so the inner port must outlive this object.
        release();
    } catch (...) {
        // A destructor must not throw; the file is closed below either way.
    }
    out_.flush();
}

// Writes the changes of the four wires at the present time.
void TracePort::record(uint8_t data, int lock) {
    if (data == data_ && lock == lock_) return;
    int64_t now = clock_.now_us();
    // Times in a VCD file may not go backwards: after #500, a clock reading of 480 is written as
    // #500 again.
    if (now < last_time_) now = last_time_;
    out_ << '#' << now << '\n';
    auto wire = [&](uint8_t mask, char id) {
        if ((data & mask) != (data_ & mask)) out_ << ((data & mask) != 0 ? '1' : '0') << id << '\n';
    };
    wire(line::clock, id_clock);
    wire(line::data, id_data);
    wire(line::strobe, id_strobe);
    if (lock != lock_) out_ << (lock != 0 ? '1' : '0') << id_lock << '\n';
    data_ = data;
    lock_ = lock;
    last_time_ = now;
}

void TracePort::write_io_byte(uint16_t address, uint8_t value) {
    if (reaches(address)) record(value, lock_);
    inner_.write_io_byte(address, value);
}

uint8_t TracePort::read_io_byte(uint16_t address) {
    const uint8_t status = inner_.read_io_byte(address);
    // The status register sits one above the data register, so a read of 0x379 belongs to port
    // 0x378. The test for 0 keeps the subtraction from wrapping to 0xFFFF.
    if (address != 0 && reaches(static_cast<uint16_t>(address - 1))) {
        record(data_, (status & line::lock) != 0 ? 1 : 0);
    }
    return status;
}

void TracePort::release() {
    record(0, lock_);
    inner_.release();
    out_.flush();
}

}  // namespace zrn
