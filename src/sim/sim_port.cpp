/*
 * Records each write with its time, passes it to the attached device, and turns the device's next
 * announced status change into a timer descriptor. The timer is set only inside lock_event_fd(),
 * so a caller must ask again after a write to wait for the right moment.
 */
#include "sim/sim_port.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace zrn {

SimLines::~SimLines() {
    if (timer_fd_ >= 0) ::close(timer_fd_);
}

Result<> SimLines::set_lines(uint8_t value) {
    const int64_t now = clock_.now_us();
    if (writes.size() == write_window) writes.pop_front();
    writes.push_back(PortWrite{now, value});
    lines = value;
    if (device != nullptr) device->on_write(value, now);
    return {};
}

Result<uint8_t> SimLines::read_status() {
    return device != nullptr ? device->status(clock_.now_us()) : status;
}

void SimLines::close() {
    // Lines already low cause no further write, so closing twice records nothing extra.
    if (lines != 0) static_cast<void>(set_lines(0));
}

PortDevice* SimLines::telling_device() const {
    return device != nullptr && device->tells_status_changes() ? device : nullptr;
}

int SimLines::lock_event_fd() {
    PortDevice* d = telling_device();
    if (d == nullptr) return -1;
    if (timer_fd_ < 0) timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd_ < 0) return -1;  // polled, then
    // Armed afresh on every call: a write since may have moved the change.
    itimerspec when{};
    const int64_t now = clock_.now_us();
    if (const auto change = d->next_status_change(now)) {
        // At least 1 us, because a zero time would disarm the timer and an overdue change would
        // never wake the caller. 2,500,000 us becomes 2 s and 500,000,000 ns. With no change
        // expected, the zeroed value disarms it on purpose.
        const int64_t us = std::max<int64_t>(*change - now, 1);
        when.it_value.tv_sec = static_cast<time_t>(us / 1'000'000);
        when.it_value.tv_nsec = static_cast<long>(us % 1'000'000) * 1000;
    }
    if (timerfd_settime(timer_fd_, 0, &when, nullptr) != 0) return -1;
    return timer_fd_;
}

void SimLines::take_lock_events() {
    if (timer_fd_ < 0 || telling_device() == nullptr) return;
    uint64_t expirations = 0;
    // Reading resets the descriptor to not readable; being non-blocking, it returns at once when
    // nothing has expired.
    if (::read(timer_fd_, &expirations, sizeof expirations) < 0) expirations = 0;
}

bool SimLines::lock_line_still() {
    // A status set by hand (no device) may change at any time.
    PortDevice* d = telling_device();
    return d != nullptr && !d->next_status_change(clock_.now_us());
}

SimulatedPort::SimulatedPort(const Clock& clock)
    : PrinterPortTable(std::make_unique<SimLines>(clock)) {}

SimulatedPort::~SimulatedPort() {
    if (!sim().owned) sim().device = nullptr;
}

void SimulatedPort::attach_owned(std::unique_ptr<PortDevice> device) {
    // This destroys any device owned before, so the raw pointer must be renewed straight after.
    sim().owned = std::move(device);
    sim().device = sim().owned.get();
}

}  // namespace zrn
