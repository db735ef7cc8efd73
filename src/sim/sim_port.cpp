#include "sim/sim_port.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace zrn {

SimulatedPort::~SimulatedPort() {
    if (timer_fd_ >= 0) close(timer_fd_);
}

bool SimulatedPort::is_port(uint16_t address) const {
    // Only the simulated port has lines behind it; another table entry
    // (set by a test) is listed but reaches nothing.
    return address == base && (table_[0] == base || table_[1] == base || table_[2] == base);
}

void SimulatedPort::write_io_byte(uint16_t address, uint8_t value) {
    if (!is_port(address)) {
        ++stray_writes_;
        return;
    }
    const int64_t now = clock_.now_us();
    if (writes_.size() == write_window) writes_.pop_front();
    writes_.push_back(Write{now, value});
    lines_ = value;
    if (device_ != nullptr) device_->on_write(value, now);
}

uint8_t SimulatedPort::read_io_byte(uint16_t address) {
    if (address == 0 || !is_port(static_cast<uint16_t>(address - 1))) return 0;
    return device_ != nullptr ? device_->status(clock_.now_us()) : status_;
}

void SimulatedPort::release() {
    if (lines_ != 0) write_io_byte(base, 0);
}

PortDevice* SimulatedPort::telling_device(uint16_t address) const {
    if (address == 0 || !is_port(static_cast<uint16_t>(address - 1))) return nullptr;
    return device_ != nullptr && device_->tells_status_changes() ? device_ : nullptr;
}

int SimulatedPort::lock_event_fd(uint16_t address) {
    PortDevice* device = telling_device(address);
    if (device == nullptr) return -1;
    if (timer_fd_ < 0) timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd_ < 0) return -1;  // polled, then
    // Armed afresh on every call: a write since may have moved the change.
    itimerspec when{};
    const int64_t now = clock_.now_us();
    if (const auto change = device->next_status_change(now)) {
        const int64_t us = std::max<int64_t>(*change - now, 1);
        when.it_value.tv_sec = static_cast<time_t>(us / 1'000'000);
        when.it_value.tv_nsec = static_cast<long>(us % 1'000'000) * 1000;
    }
    if (timerfd_settime(timer_fd_, 0, &when, nullptr) != 0) return -1;
    return timer_fd_;
}

void SimulatedPort::take_lock_events(uint16_t address) {
    if (timer_fd_ < 0 || telling_device(address) == nullptr) return;
    uint64_t expirations = 0;
    if (read(timer_fd_, &expirations, sizeof expirations) < 0) expirations = 0;
}

bool SimulatedPort::lock_line_still(uint16_t address) {
    if (address == 0 || !is_port(static_cast<uint16_t>(address - 1))) return true;
    // A status set by hand (no device) may change at any time.
    PortDevice* device = telling_device(address);
    return device != nullptr && !device->next_status_change(clock_.now_us());
}

uint16_t SimulatedPort::read_bios_word(uint16_t offset) {
    for (std::size_t i = 0; i < port_table_offsets.size(); ++i) {
        if (port_table_offsets[i] == offset) return table_[i];
    }
    return 0;
}

}  // namespace zrn
