#include "platform/ppdev_port.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace zrn {

std::array<uint16_t, 3> present_port_table(const std::array<std::optional<uint32_t>, 3>& kernel) {
    std::array<uint16_t, 3> table{};
    auto is_standard = [](uint32_t a) {
        return std::find(standard_port_addresses.begin(), standard_port_addresses.end(), a) !=
               standard_port_addresses.end();
    };
    for (std::size_t i = 0; i < 3; ++i) {
        if (kernel[i] && is_standard(*kernel[i])) table[i] = static_cast<uint16_t>(*kernel[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!kernel[i] || is_standard(*kernel[i])) continue;
        for (uint16_t candidate : standard_port_addresses) {
            if (std::find(table.begin(), table.end(), candidate) == table.end()) {
                table[i] = candidate;
                break;
            }
        }
    }
    return table;
}

PpdevPort::PpdevPort(std::string proc_dir, std::string device_prefix) {
    std::array<std::optional<uint32_t>, 3> kernel;
    for (std::size_t i = 0; i < 3; ++i) {
        std::ifstream in(proc_dir + "/parport" + std::to_string(i) + "/base-addr");
        unsigned long base = 0;
        if (in >> base && base != 0 && base <= 0xFFFFFFFFul)
            kernel[i] = static_cast<uint32_t>(base);
    }
    const auto table = present_port_table(kernel);
    for (std::size_t i = 0; i < 3; ++i) {
        entries_[i].address = table[i];
        entries_[i].device = device_prefix + std::to_string(i);
    }
}

PpdevPort::~PpdevPort() {
    release();
}

PpdevPort::Entry* PpdevPort::entry_for(uint16_t address) {
    if (address == 0) return nullptr;
    for (Entry& e : entries_) {
        if (e.address == address) return &e;
    }
    return nullptr;
}

bool PpdevPort::open_entry(Entry& e) {
    if (e.fd >= 0) return true;
    if (e.failed) return false;
    const int fd = open(e.device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        e.failed = true;
        error_ = e.device + " cannot be opened: " + std::strerror(err) +
                 (err == EACCES || err == EPERM ? " (is your user in the lp group?)" : "");
        return false;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        const int err = errno;
        close(fd);
        e.failed = true;
        error_ = e.device + " cannot be claimed: " + std::strerror(err) +
                 " (is another program using the port?)";
        return false;
    }
    e.fd = fd;
    return true;
}

void PpdevPort::write_io_byte(uint16_t address, uint8_t value) {
    Entry* e = entry_for(address);
    if (e == nullptr || !open_entry(*e)) return;
    if (ioctl(e->fd, PPWDATA, &value) != 0 && !error_) {
        error_ = e->device + ": writing the data lines failed: " + std::strerror(errno);
    }
}

uint8_t PpdevPort::read_io_byte(uint16_t address) {
    if (address == 0) return 0;
    Entry* e = entry_for(static_cast<uint16_t>(address - 1));
    if (e == nullptr || !open_entry(*e)) return 0;
    unsigned char status = 0;
    if (ioctl(e->fd, PPRSTATUS, &status) != 0) return 0;
    return status;
}

uint16_t PpdevPort::read_bios_word(uint16_t offset) {
    for (std::size_t i = 0; i < port_table_offsets.size(); ++i) {
        if (port_table_offsets[i] == offset) return entries_[i].address;
    }
    return 0;
}

std::optional<std::string> PpdevPort::take_error() {
    auto e = std::move(error_);
    error_.reset();
    return e;
}

void PpdevPort::forget_failures() {
    for (Entry& e : entries_)
        e.failed = false;
}

void PpdevPort::release() {
    for (Entry& e : entries_) {
        if (e.fd < 0) continue;
        unsigned char zero = 0;
        ioctl(e.fd, PPWDATA, &zero);
        ioctl(e.fd, PPRELEASE);
        close(e.fd);
        e.fd = -1;
    }
}

}  // namespace zrn
