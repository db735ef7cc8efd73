/*
 * Reads the base addresses the kernel gives for parport0 to parport2 and turns them into the
 * program's three-entry port table. One index ties the steps together: kernel slot, table entry
 * and device number agree, even where the address shown is a substitute. The constructors hand the
 * table and a driver for each non-zero entry to PrinterPortTable, which opens them on first use.
 * The listing function derives the same table but only inspects the device nodes.
 */
#include "platform/links/ppdev/ppdev_port.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/links/access_hint.h"
#include "platform/links/ppdev/ppdev_driver.h"

namespace zrn {
namespace {

// The kernel's ports, parport0-2, by their base addresses.
std::array<std::optional<uint32_t>, 3> kernel_ports(const std::string& proc_dir) {
    std::array<std::optional<uint32_t>, 3> kernel;
    for (std::size_t i = 0; i < 3; ++i) {
        std::ifstream in(proc_dir + "/parport" + std::to_string(i) + "/base-addr");
        unsigned long base = 0;
        // A missing or unreadable file fails the extraction and leaves the slot empty, as does a
        // base of 0. The upper bound keeps the cast from cutting a larger number down to a wrong
        // address.
        if (in >> base && base != 0 && base <= 0xFFFFFFFFul)
            kernel[i] = static_cast<uint32_t>(base);
    }
    return kernel;
}

std::vector<PrinterPortTable::Lines> ppdev_lines(const std::array<uint16_t, 3>& table,
                                                 const std::string& proc_dir,
                                                 const std::string& device_prefix) {
    std::vector<PrinterPortTable::Lines> lines;
    for (std::size_t i = 0; i < 3; ++i) {
        if (table[i] == 0) continue;
        const std::string n = std::to_string(i);
        // The address is only the key for lookups; the device is chosen by index, so a substituted
        // address still reaches its own parportN.
        lines.push_back({table[i], std::make_unique<PpdevDriver>(
                                       device_prefix + n, proc_dir + "/parport" + n + "/irq")});
    }
    return lines;
}

}  // namespace

std::array<uint16_t, 3> present_port_table(const std::array<std::optional<uint32_t>, 3>& kernel) {
    std::array<uint16_t, 3> table{};
    auto is_standard = [](uint32_t a) {
        return std::find(standard_port_addresses.begin(), standard_port_addresses.end(), a) !=
               standard_port_addresses.end();
    };
    // Real standard addresses are placed first, so that no substitute can take one. With {0xE010,
    // 0x378, none}, entry 1 keeps 0x378 and entry 0 must take another.
    for (std::size_t i = 0; i < 3; ++i) {
        if (kernel[i] && is_standard(*kernel[i])) table[i] = static_cast<uint16_t>(*kernel[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!kernel[i] || is_standard(*kernel[i])) continue;
        for (uint16_t candidate : standard_port_addresses) {
            // Searching the table as it fills also excludes substitutes given to earlier entries.
            if (std::find(table.begin(), table.end(), candidate) == table.end()) {
                table[i] = candidate;
                break;
            }
        }
    }
    return table;
}

PpdevPort::PpdevPort(std::string proc_dir, std::string device_prefix)
    : PpdevPort(present_port_table(kernel_ports(proc_dir)), proc_dir, device_prefix) {}

PpdevPort::PpdevPort(std::array<uint16_t, 3> table, const std::string& proc_dir,
                     const std::string& device_prefix)
    : PrinterPortTable(table, ppdev_lines(table, proc_dir, device_prefix)) {}

std::vector<PpdevPresent> ppdev_ports_present(const std::string& proc_dir,
                                              const std::string& device_prefix) {
    const auto kernel = kernel_ports(proc_dir);
    const auto table = present_port_table(kernel);
    std::vector<PpdevPresent> present;
    for (std::size_t i = 0; i < kernel.size(); ++i) {
        if (!kernel[i]) continue;
        PpdevPresent p;
        p.number = static_cast<unsigned>(i);
        p.kernel_base = *kernel[i];
        p.shown = table[i];
        p.device = device_prefix + std::to_string(i);
        struct stat node {};
        p.device_exists = ::stat(p.device.c_str(), &node) == 0;
        // access() answers for this user as open() would, without opening.
        p.may_open = p.device_exists && ::access(p.device.c_str(), R_OK | W_OK) == 0;
        if (p.device_exists && !p.may_open) p.group = node_group(p.device);
        present.push_back(std::move(p));
    }
    return present;
}

}  // namespace zrn
