// An emulated FTDI adapter, for tests of the FTDI link.
//
// The emulation sits at libftdi's call boundary: it defines the libftdi1
// functions the link calls (ftdi_new, ftdi_usb_find_all, ftdi_list_free,
// ftdi_usb_get_strings, ftdi_usb_open_string, ftdi_set_bitmode,
// ftdi_write_data, ftdi_read_pins, ftdi_usb_close, ftdi_free,
// ftdi_get_error_string) and the libusb getters it reads a device with
// (libusb_get_device, libusb_get_bus_number, libusb_get_device_address,
// libusb_get_device_descriptor), each answering as libftdi 1.5 does, with
// its return codes and error strings:
//  - ftdi_usb_find_all finds the adapters plugged in, with FTDI's common ids
//    (0403:6001, 6010, 6011, 6014, 6015) when given none;
//  - ftdi_usb_open_string reads "d:BUS/ADDR", "i:VID:PID[:INDEX]" and
//    "s:VID:PID:SERIAL" as libftdi does (strtoul with base 0, so "0403" is
//    octal), and fails with -3 "device not found", -4 "libusb_open() failed"
//    for an adapter whose device node refuses the user, -5 "unable to claim
//    usb device. Make sure the default FTDI driver is not in use" for one
//    whose kernel driver cannot be detached or that another process has;
//  - ftdi_set_bitmode, ftdi_write_data and ftdi_read_pins need the adapter
//    open (-2, -666, -2 "USB device unavailable" otherwise) and plugged in
//    (-1 otherwise); in bit-bang mode a written byte sets the outputs, and
//    the pins read give the outputs, the lock pin and the other inputs high
//    (the chip's pull-ups).
// Around it, what the kernel shows of an open adapter: access() on its node
// /dev/bus/usb/BBB/DDD (EACCES when it refuses the user), stat() on it (a
// character device of root's, mode 0664, as without a udev rule), a descriptor
// whose /proc/self/fd link is that node, and USBDEVFS_BULK on it, which
// writes bytes to the adapter as ftdi_write_data does.
//
// Behind the pins sits the simulated board (zrn::SimBoard) on the pins a
// test wires it to: it sees the levels of its clock, data and strobe pins at
// every write, at CLOCK_MONOTONIC microseconds, and drives its lock pin
// unless a test holds that pin itself.  Each process has a board of its own
// for each adapter, fresh at its first open there.
//
// Two ways in, as for the other emulated devices:
//  - linked into the FTDI link's unit tests (the zrn_fake_ftdi objects): a
//    FtdiBusDevice makes its bus the one this process sees;
//  - preloaded into the real program (zrn_fake_ftdi_preload, LD_PRELOAD,
//    with ZRN_FAKE_FTDI_BUS=FILE naming the bus's state file).
// The bus's state lives in that small file and every call is logged to the
// file with ".log" added, so a test can unplug an adapter, hold its lock
// pin and read back what the program did; libftdi_rule_breaks reads the log
// against libftdi's rules.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state_file.h"

namespace zrn::fake {

inline constexpr std::size_t bus_max_adapters = 4;

struct FtdiAdapterCell {
    uint16_t vendor;
    uint16_t product;
    uint8_t bus;
    uint8_t address;
    int8_t present;       // plugged in
    int8_t refused;       // its device node refuses the user (EACCES)
    int8_t driver_stuck;  // the kernel's driver cannot be detached from it
    int8_t kernel_driver; // the kernel's serial driver is bound to it (its ttyUSB)
    int8_t lock_held;     // -1: the board drives the lock pin; 0, 1: a test holds it there
    int32_t holder;       // the process that has it open, 0 for none
    uint8_t direction;    // the outputs of bit-bang mode, as last set
    uint8_t mode;         // the bit mode, as last set (0: serial, not bit-bang)
    uint8_t levels;       // the output latch
    int8_t board[4];      // the pins of the board's clock, data, strobe and lock; -1 none
    char serial[32];
    char description[48];
};

struct FtdiBusCells {
    uint32_t count;
    FtdiAdapterCell adapter[bus_max_adapters];
};

inline FtdiBusCells read_bus_cells(const std::string& path) {
    return read_cells<FtdiBusCells>(path);
}

// An adapter as a test plugs it in.
struct AdapterSetup {
    uint16_t vendor = 0x0403;
    uint16_t product = 0x6014;  // FT232H
    uint8_t bus = 1;
    uint8_t address = 5;
    std::string serial = "FT1ZX3";
    std::string description = "C232HM-DDHSL-0";
    std::array<int, 4> board{0, 1, 2, 6};  // clock, data, strobe, lock; -1 unwired
};

// The state file of one bus: made afresh by the constructor, every adapter
// plugged in, closed and in serial mode with its outputs low.  calls() gives
// every call, in order: "new", "find_all 0000:0000 1", "list_free",
// "get_strings d:001/005", "open i:0x0403:0x6014 d:001/005",
// "set_bitmode 0x07 0x01", "write 0x05", "read_pins 0x40", "usbfs_bulk
// 0x00" (a write through the device node), "close", "free"; a call that
// failed ends in " !" and its return code and error string, as
// "open d:001/007 !-3 device not found".
class FtdiBusFile : public CellsFile<FtdiBusCells> {
  public:
    FtdiBusFile(std::string path, const std::vector<AdapterSetup>& adapters)
        : CellsFile(std::move(path), fresh(adapters)) {}

    // The adapter goes from the bus, as if its cable were pulled.
    void unplug(std::size_t i) {
        at(i, [&](FtdiAdapterCell& a) {
            a.present = 0;
            a.holder = 0;
        });
    }
    // Plugged in again: a new address on the bus, powered up afresh.
    void plug(std::size_t i, uint8_t address) {
        at(i, [&](FtdiAdapterCell& a) {
            a.present = 1;
            a.address = address;
            a.direction = a.mode = a.levels = 0;
            a.kernel_driver = 1;
        });
    }
    // Its node refuses the user, or no longer does.
    void refuse(std::size_t i, bool refused) {
        at(i, [&](FtdiAdapterCell& a) { a.refused = refused ? 1 : 0; });
    }
    // Its kernel driver cannot be detached, or can again.
    void stick_driver(std::size_t i, bool stuck) {
        at(i, [&](FtdiAdapterCell& a) { a.driver_stuck = stuck ? 1 : 0; });
    }
    // Holds the lock pin at a level; -1 gives it back to the board.
    void hold_lock(std::size_t i, int level) {
        at(i, [&](FtdiAdapterCell& a) { a.lock_held = static_cast<int8_t>(level); });
    }

    FtdiAdapterCell adapter(std::size_t i) const { return cells().adapter[i]; }

  private:
    static FtdiBusCells fresh(const std::vector<AdapterSetup>& adapters) {
        FtdiBusCells cells{};
        cells.count = static_cast<uint32_t>(std::min(adapters.size(), bus_max_adapters));
        for (std::size_t i = 0; i < cells.count; ++i) {
            const AdapterSetup& s = adapters[i];
            FtdiAdapterCell& a = cells.adapter[i];
            a.vendor = s.vendor;
            a.product = s.product;
            a.bus = s.bus;
            a.address = s.address;
            a.present = 1;
            a.lock_held = -1;
            a.kernel_driver = 1;
            for (std::size_t p = 0; p < 4; ++p)
                a.board[p] = static_cast<int8_t>(s.board[p]);
            copy_name(a.serial, s.serial);
            copy_name(a.description, s.description);
        }
        return cells;
    }
    template <class Fn>
    void at(std::size_t i, Fn&& fn) {
        if (i < bus_max_adapters) change([&](FtdiBusCells& c) { fn(c.adapter[i]); });
    }
};

// A bus emulated in this process for as long as it lives: the libftdi calls
// of this process see its adapters.
class FtdiBusDevice : public FtdiBusFile {
  public:
    FtdiBusDevice(std::string path, const std::vector<AdapterSetup>& adapters);
    ~FtdiBusDevice();
    FtdiBusDevice(const FtdiBusDevice&) = delete;
    FtdiBusDevice& operator=(const FtdiBusDevice&) = delete;
};

// What a log of calls breaks of libftdi's rules and of the link's own: a
// context made (new) before it is used and freed last, nothing used after
// free; an adapter opened before set_bitmode, writes and pin reads, and not
// opened twice; bit-bang mode set before the first write; the first write
// after it all outputs low, and the last write before close too, unless the
// adapter had stopped answering (unplugged); close before free; every list
// from find_all freed.  With finished, a context still open or not freed at
// the end is a break too.  Each break is said in a line.
inline std::vector<std::string> libftdi_rule_breaks(const std::vector<std::string>& calls,
                                                    bool finished) {
    std::vector<std::string> breaks;
    bool context = false, open = false, bitmode = false, first_write = false, answering = true;
    bool list = false;
    std::string last_write;
    for (std::size_t n = 0; n < calls.size(); ++n) {
        const std::string& call = calls[n];
        const std::string name = call.substr(0, call.find(' '));
        const bool failed = call.find(" !") != std::string::npos;
        const auto said = [&](std::string_view what) {
            std::string line = "call ";
            line += std::to_string(n + 1);
            line += " \"";
            line += call;
            line += "\": ";
            line += what;
            breaks.push_back(std::move(line));
        };
        if (name == "new") {
            if (context) said("a second context while the first lives");
            context = true;
            continue;
        }
        if (!context) {
            said("no context: ftdi_new first, and nothing after ftdi_free");
            continue;
        }
        if (name == "find_all") {
            if (list) said("the list of the last find_all was not freed");
            list = !failed;
        } else if (name == "list_free") {
            list = false;
        } else if (name == "open") {
            if (open) said("the adapter is open already");
            if (!failed) {
                open = true;
                bitmode = false;
                answering = true;
                last_write.clear();
            }
        } else if (name == "set_bitmode" || name == "write" || name == "read_pins" ||
                   name == "usbfs_bulk") {
            if (!open) {
                said("the adapter is not open");
            } else if (failed) {
                answering = false;
            } else if (name == "set_bitmode") {
                bitmode = true;
                first_write = true;
            } else if (name != "read_pins") {
                const std::string value = call.substr(call.find(' ') + 1);
                if (!bitmode) said("written before bit-bang mode was set");
                if (first_write && value != "0x00") said("the outputs were not written low first");
                first_write = false;
                last_write = value;
            }
        } else if (name == "close") {
            if (open && answering && bitmode && last_write != "0x00")
                said("closed with the outputs not written low last");
            open = false;
        } else if (name == "free") {
            if (open) said("freed while the adapter is open: close first");
            if (list) said("freed with a list of find_all not freed");
            context = open = list = false;
        }
    }
    if (finished && context) breaks.push_back("at the end: the context was not freed");
    return breaks;
}

}  // namespace zrn::fake
