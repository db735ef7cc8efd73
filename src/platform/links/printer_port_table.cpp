#include "platform/links/printer_port_table.h"

#include <algorithm>
#include <cstdlib>

#include "platform/fatal_signals.h"

namespace zrn {

void FaultResets::add(int fd, unsigned long request, const void* arg, std::size_t len) {
    for (int& slot : slots_) {
        if (slot >= 0) continue;
        slot = fatal::add_line_reset(fd, request, arg, len);
        return;
    }
}

void FaultResets::clear() {
    for (int& slot : slots_) {
        fatal::remove_line_reset(slot);
        slot = -1;
    }
}

PrinterPortTable::PrinterPortTable(std::array<uint16_t, 3> table, std::vector<Lines> lines)
    : table_(table), entries_(lines.size()) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        entries_[i].address = lines[i].address;
        entries_[i].driver = std::move(lines[i].driver);
    }
}

PrinterPortTable::PrinterPortTable(std::unique_ptr<LineDriver> driver)
    : PrinterPortTable({first_port, 0, 0}, [&] {
          std::vector<Lines> lines;
          lines.push_back({first_port, std::move(driver)});
          return lines;
      }()) {}

PrinterPortTable::~PrinterPortTable() {
    release();
}

PrinterPortTable::Entry* PrinterPortTable::entry_for(uint16_t address) {
    if (address == 0 || std::find(table_.begin(), table_.end(), address) == table_.end())
        return nullptr;
    for (Entry& e : entries_) {
        if (e.address == address) return &e;
    }
    return nullptr;
}

LineDriver& PrinterPortTable::driver_at(uint16_t address) const {
    for (const Entry& e : entries_) {
        if (e.address == address) return *e.driver;
    }
    std::abort();  // a link asked for a port it did not make
}

// The port whose status register is at address.
PrinterPortTable::Entry* PrinterPortTable::entry_for_status(uint16_t address) {
    return address == 0 ? nullptr : entry_for(static_cast<uint16_t>(address - 1));
}

// The port at address, its lines taken on first use.  The program uses one
// port at a time, so a port it used before is let go first.
PrinterPortTable::Entry* PrinterPortTable::use(uint16_t address) {
    Entry* wanted = entry_for(address);
    for (Entry& e : entries_) {
        if (&e != wanted) close(e);
    }
    if (wanted == nullptr || wanted->failed) return nullptr;
    if (wanted->open) return wanted;
    auto opened = wanted->driver->open(wanted->resets);
    if (!opened) {
        give_up(*wanted, opened.reason());
        return nullptr;
    }
    if (!*opened) {
        // Not the port's fault: the program is on its way out.
        close(*wanted);
        return nullptr;
    }
    wanted->open = true;
    wanted->taken = true;
    return wanted;
}

// Lets a port that failed go, not to be tried again until failures are
// forgotten; the first reason is the one reported.
void PrinterPortTable::give_up(Entry& e, std::string reason) {
    close(e);
    e.failed = true;
    if (!error_) error_ = std::move(reason);
}

// The fault handler forgets the port first: the driver's own way of driving
// the lines low then has them to itself.
void PrinterPortTable::close(Entry& e) {
    e.resets.clear();
    e.driver->close();
    e.open = false;
}

void PrinterPortTable::write_io_byte(uint16_t address, uint8_t value) {
    if (entry_for(address) == nullptr) ++stray_writes_;
    Entry* e = use(address);
    if (e == nullptr) return;
    if (auto set = e->driver->set_lines(value); !set) give_up(*e, set.reason());
}

uint8_t PrinterPortTable::read_io_byte(uint16_t address) {
    Entry* e = use(static_cast<uint16_t>(address - 1));
    if (e == nullptr) return 0;
    auto status = e->driver->read_status();
    if (!status) {
        give_up(*e, status.reason());
        return 0;
    }
    return *status;
}

uint16_t PrinterPortTable::read_bios_word(uint16_t offset) {
    for (std::size_t i = 0; i < port_table_offsets.size(); ++i) {
        if (port_table_offsets[i] == offset) return table_[i];
    }
    return 0;
}

std::optional<std::string> PrinterPortTable::take_error() {
    auto e = std::move(error_);
    error_.reset();
    return e;
}

void PrinterPortTable::forget_failures() {
    for (Entry& e : entries_) {
        e.failed = false;
        e.taken = e.open;
    }
}

bool PrinterPortTable::was_opened(uint16_t address) {
    const Entry* e = entry_for(address);
    return e != nullptr && e->taken;
}

bool PrinterPortTable::failed(uint16_t address) {
    const Entry* e = entry_for(address);
    return e != nullptr && e->failed;
}

void PrinterPortTable::release() {
    for (Entry& e : entries_)
        close(e);
}

int PrinterPortTable::lock_event_fd(uint16_t address) {
    Entry* e = entry_for_status(address);
    return e == nullptr || e->failed ? -1 : e->driver->lock_event_fd();
}

void PrinterPortTable::take_lock_events(uint16_t address) {
    if (Entry* e = entry_for_status(address); e != nullptr && !e->failed)
        e->driver->take_lock_events();
}

bool PrinterPortTable::lock_events_sure(uint16_t address) {
    Entry* e = entry_for_status(address);
    return e != nullptr && !e->failed && e->driver->lock_events_sure();
}

bool PrinterPortTable::lock_line_still(uint16_t address) {
    Entry* e = entry_for_status(address);
    return e == nullptr || e->failed || e->driver->lock_line_still();
}

}  // namespace zrn
