#include "sim/sim_port.h"

namespace zrn {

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

uint16_t SimulatedPort::read_bios_word(uint16_t offset) {
    for (std::size_t i = 0; i < port_table_offsets.size(); ++i) {
        if (port_table_offsets[i] == offset) return table_[i];
    }
    return 0;
}

}  // namespace zrn
