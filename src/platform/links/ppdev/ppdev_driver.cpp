#include "platform/links/ppdev/ppdev_driver.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/lines.h"
#include "platform/links/access_hint.h"
#include "platform/links/ppdev/claim_timer.h"

namespace zrn {
namespace {

// The control register's interrupt enable (PARPORT_CONTROL_INTEN, which
// the C library's copy of <linux/parport.h> leaves out).
constexpr unsigned char interrupt_enable = 0x10;

// The kernel gave the port an IRQ: its irq file holds a number, not -1 (or
// "none"), and is there at all.
bool has_irq(const std::string& irq_file) {
    std::ifstream in(irq_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    long irq = -1;
    const auto [after, ec] = std::from_chars(begin, end, irq);
    if (ec != std::errc() || irq < 0) return false;
    return after == end || *after == '\n' || *after == ' ' || *after == '\t';
}

}  // namespace

PpdevDriver::PpdevDriver(std::string device, std::string irq_file)
    : device_(std::move(device)), irq_file_(std::move(irq_file)) {}

Result<bool> PpdevDriver::open(FaultResets& resets) {
    int fd = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return Failure{device_ + " cannot be opened: " + std::strerror(err) +
                       (err == EACCES || err == EPERM
                            ? " (" + access_hint(device_, parport_no_group) + ")"
                            : "")};
    }
    int err = 0;
    switch (ppdev::claim(fd, device_.c_str(), err)) {
        case ppdev::Claim::claimed: {
            fd_ = fd;
            // The enable's reset comes first, so that a fault turns the
            // interrupt off before the lines go low, as close does.
            enable_interrupts(resets);
            const unsigned char zero = 0;
            resets.add(fd, PPWDATA, &zero, sizeof zero);
            return true;
        }
        case ppdev::Claim::held:
            ::close(fd);
            return Failure{device_ + " is in use by another program"};
        case ppdev::Claim::failed:
            if (fd >= 0) ::close(fd);
            return Failure{device_ + " cannot be claimed: " + std::strerror(err)};
        case ppdev::Claim::interrupted:
            ::close(fd);
            return false;
    }
    ::close(fd);
    return false;
}

// On a port just claimed, where the kernel gave it an IRQ: the interrupt
// enable set, the other control lines written back as they were read.  The
// descriptor is handed out only when both calls worked; a port without
// interrupts is polled, which is no failure.
void PpdevDriver::enable_interrupts(FaultResets& resets) {
    edge_.restart();
    counted_ = 0;
    // An IRQ that was found never to fire is left alone from then on.
    if (edge_.edge() == InterruptEdge::Edge::none || !has_irq(irq_file_)) return;
    unsigned char control = 0;
    if (ioctl(fd_, PPRCONTROL, &control) != 0) return;
    control_ = static_cast<uint8_t>(control & ~interrupt_enable);
    unsigned char enabled = control_ | interrupt_enable;
    // Whatever came of the write, the bit is cleared again on the way out.
    interrupts_on_ = true;
    resets.add(fd_, PPWCONTROL, &control_, sizeof control_);
    if (ioctl(fd_, PPWCONTROL, &enabled) != 0) return;
    events_ = true;
}

// PPCLRIRQ: the interrupts counted since the last call, now cleared.  A
// count that cannot be cleared would keep the descriptor readable, so the
// port is polled from then on.
unsigned PpdevDriver::clear_interrupts() {
    if (!events_) return 0;
    int count = 0;
    if (ioctl(fd_, PPCLRIRQ, &count) != 0) {
        events_ = false;
        return 0;
    }
    return count > 0 ? static_cast<unsigned>(count) : 0;
}

// Turns interrupts off, drives the lines low, releases the port and closes
// it.
void PpdevDriver::close() {
    if (fd_ < 0) return;
    if (interrupts_on_) {
        unsigned char control = control_;
        ioctl(fd_, PPWCONTROL, &control);
        interrupts_on_ = false;
    }
    events_ = false;
    unsigned char zero = 0;
    ioctl(fd_, PPWDATA, &zero);
    ioctl(fd_, PPRELEASE);
    ::close(fd_);
    fd_ = -1;
}

Result<> PpdevDriver::set_lines(uint8_t value) {
    if (ioctl(fd_, PPWDATA, &value) != 0) {
        const int err = errno;
        return Failure{device_ + ": writing the data lines failed: " + std::strerror(err)};
    }
    return {};
}

Result<uint8_t> PpdevDriver::read_status() {
    // The count is cleared before the line is read, never after: an edge
    // between the two stays counted and wakes the next wait.
    counted_ += clear_interrupts();
    unsigned char status = 0;
    if (ioctl(fd_, PPRSTATUS, &status) != 0) {
        const int err = errno;
        return Failure{device_ + ": reading the status lines failed: " + std::strerror(err)};
    }
    if (events_) {
        edge_.observe((status & line::lock) != 0, counted_);
        // An IRQ that never fires is polled like a port without one.
        if (edge_.edge() == InterruptEdge::Edge::none) events_ = false;
    }
    counted_ = 0;
    return uint8_t{status};
}

int PpdevDriver::lock_event_fd() {
    if (fd_ < 0 || !events_ || !edge_.next_change_signalled()) return -1;
    return fd_;
}

void PpdevDriver::take_lock_events() {
    if (fd_ >= 0) counted_ += clear_interrupts();
}

}  // namespace zrn
