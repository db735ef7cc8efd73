// An emulated ppdev printer port, for tests of the port link.
//
// open, ioctl and close are taken over for the device paths that a test
// names, and only for those; every other descriptor goes to the C library.
// The emulation keeps the kernel driver's rules: data and status ioctls on a
// descriptor that has not claimed the port fail with EINVAL, and so does a
// second claim; a claim on a port that another opener holds sleeps until it
// is released and comes back with EINTR when a handled signal arrives; the
// status register reads as a real port's (nAck on bit 6, BUSY inverted on
// bit 7); closing a descriptor releases its claim without touching the lines.
//
// Interrupts, as the kernel counts them for the opener that holds the claim:
// as parport_pc does for ppdev, a claim of a port with an IRQ sets the
// control register's interrupt enable (0x10), and PPRCONTROL and PPWCONTROL
// reach only the four control lines (as the kernel leaves a port: 0x0C), so
// the enable stays as the claim set it.  While it is set, nAck's edge that
// the port interrupts on (set_irq: rising by default, falling, or none that
// ever comes) is counted for the claiming opener.  The descriptor the
// program gets is an eventfd, so a real poll() or select() finds it readable
// while the count is not 0, as ppdev's poll does; PPCLRIRQ gives the count
// and clears it.  A thread of the emulation, started with the first claim
// of a port with an IRQ in a process, looks at the line whenever a device's
// state file changes (inotify) and every millisecond while a board behind a
// port is settling, and sleeps otherwise.
//
// Two ways in:
//  - linked into the unit tests (the zrn_fake_ppdev library): a PpdevDevice
//    emulates its path inside the test process;
//  - preloaded into the real program (the zrn_fake_ppdev_preload library,
//    LD_PRELOAD, with ZRN_FAKE_PPDEV_ROOT=DIR): /dev/parportN becomes the
//    device DIR/dev/parportN, and /proc/sys/dev/parport/... is read from
//    DIR/proc/sys/dev/parport/...; without the variable nothing changes.
//
// A device's state lives in a small file at the device's path, and its calls
// are logged to the path with ".log" added, so that every process that uses
// the device shares one port: a test can hold a port the program wants, set
// its lock line and read back what the program did.  What the test sets
// takes effect at the next call, in whichever process makes it (and a lock
// line a test sets interrupts at once):
//  - fail_open, fail_writes, fail_status: the call fails with that errno;
//  - vanish: the port goes away as the kernel removes one (parport_pc
//    unloaded, a card pulled): a descriptor that holds it keeps working,
//    but its writes are dropped (PPWDATA succeeds, the lines stay as they
//    were) and its status reads 0; a new claim fails with ENXIO;
//  - attach_board: the simulated board (sim/sim_board.h, the one behind the
//    program's --simulate) is wired to the port.  The data writes go to it,
//    timed by CLOCK_MONOTONIC, and nAck follows its lock output instead of
//    the pin that set_lock drives.  The board lives in the process that
//    writes to the device, one per device in each process, and says what it
//    has decoded after each word it latches, in the path with ".board"
//    added (see board()).
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "state_file.h"

namespace zrn::fake {

// Byte offsets in the state file of a device.
namespace cell {
inline constexpr long data = 0;          // the data lines, as last written
inline constexpr long pins = 1;          // input pin levels, at their status-register bits
inline constexpr long open_error = 2;    // errno that opening gives, 0 for none
inline constexpr long write_error = 3;   // errno that PPWDATA gives, 0 for none
inline constexpr long status_error = 4;  // errno that PPRSTATUS gives, 0 for none
inline constexpr long vanished = 5;      // 1 once the port has gone
inline constexpr long board = 6;         // 1 when the simulated board is wired to the port
inline constexpr long control = 7;       // the control register
inline constexpr long irq = 8;           // how the port interrupts: an Irq
inline constexpr std::size_t size = 9;
}  // namespace cell

// Status-register bits of the input pins a test drives.
inline constexpr uint8_t nack_pin = 0x40;  // pin 10, where lock detect is wired
inline constexpr uint8_t busy_pin = 0x80;  // pin 11, read back inverted

// The control register as the kernel leaves a port (nInit high, SELECT
// in), and its interrupt enable.
inline constexpr uint8_t control_at_rest = 0x0C;
inline constexpr uint8_t interrupt_enable = 0x10;
// nStrobe, nAutoFd, nInit and nSelectIn: all of the register ppdev reaches.
inline constexpr uint8_t control_lines = 0x0F;

// How a port interrupts.
enum class Irq : uint8_t {
    rising,   // on nAck's rising edge, as PC ports do
    falling,  // on its falling edge
    silent,   // the kernel names an IRQ, but it never fires
    none,     // the port has no IRQ (its proc irq file says -1)
};

// The state file of one device: made afresh (all lines low, every call
// working) by the constructor, readable and changeable from any process.
class PpdevFile : public StateFile {
  public:
    explicit PpdevFile(std::string path) : StateFile(std::move(path)) {
        std::array<uint8_t, cell::size> fresh{};
        fresh[cell::control] = control_at_rest;
        start_afresh(fresh.data(), fresh.size(), {".log", ".board"});
    }

    void set_lock(bool high) { set_pin(nack_pin, high); }
    void set_busy(bool high) { set_pin(busy_pin, high); }
    // An errno for the call to give from now on; 0 makes it work again.
    void fail_open(int error) { put(cell::open_error, error); }
    void fail_writes(int error) { put(cell::write_error, error); }
    void fail_status(int error) { put(cell::status_error, error); }
    // The port goes away for good, as a removed one does.
    void vanish() { put(cell::vanished, 1); }
    // The simulated board behind the port from the next write on.
    void attach_board() { put(cell::board, 1); }
    // How the port interrupts from now on (see Machine::set_irq for the
    // kernel's side of it).
    void set_irq(Irq irq) { put(cell::irq, static_cast<int>(irq)); }
    uint8_t data() const { return get(cell::data); }
    uint8_t control() const { return get(cell::control); }

    // What the board has decoded, as of the latest word it latched
    // (SimBoard::describe: "mode EPM; words latched 4, rejected 0", "B: CN
    // 128 ..." and so on); empty before the first word.
    std::string board() const {
        std::ifstream in(path() + ".board");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Every call on the device, one list per opener, the openers in the
    // order they opened it: "open", "claim", "write 0x04", "status 0x80",
    // "read control 0x0C", "control 0x1C", "clear irq 1" (the count it
    // gave), "release", "close"; a call that failed ends in its errno's
    // name, as "claim !EINTR".
    std::vector<std::vector<std::string>> openers() const {
        std::vector<std::string> order;
        std::map<std::string, std::vector<std::string>> calls;
        for (const std::string& line : log_lines()) {
            const std::size_t space = line.find(' ');
            const std::string id = line.substr(0, space);
            if (calls.find(id) == calls.end()) order.push_back(id);
            calls[id].push_back(line.substr(space + 1));
        }
        std::vector<std::vector<std::string>> out;
        for (const std::string& id : order)
            out.push_back(calls[id]);
        return out;
    }

  private:
    void set_pin(uint8_t pin, bool high) {
        const uint8_t pins = get(cell::pins);
        put(cell::pins, high ? pins | pin : pins & ~pin);
    }
    // Cell by cell, without the lock that a claim takes on the file.
    void put(long at, int value) {
        std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        f.put(static_cast<char>(value));
    }
    uint8_t get(long at) const {
        std::ifstream f(path(), std::ios::binary);
        f.seekg(at);
        return static_cast<uint8_t>(f.get());
    }
};

// A device emulated in this process, at its path, for as long as it lives.
class PpdevDevice : public PpdevFile {
  public:
    explicit PpdevDevice(std::string path);
    ~PpdevDevice();
    PpdevDevice(const PpdevDevice&) = delete;
    PpdevDevice& operator=(const PpdevDevice&) = delete;
};

// A machine's printer ports under root, laid out as the preloaded library
// expects them: the kernel's table in root/proc/sys/dev/parport/parportN/
// base-addr, the devices at root/dev/parportN.  Port i is parport i at
// base address bases[i], with IRQ 7 on nAck's rising edge unless set_irq
// says otherwise.  For PpdevPort(proc_dir(), device_prefix()).
template <class Device>
class Machine {
  public:
    Machine(const std::filesystem::path& root, std::initializer_list<unsigned> bases)
        : root_(root) {
        std::filesystem::create_directories(root / "dev");
        for (unsigned base : bases) {
            const std::string name = "parport" + std::to_string(devices_.size());
            std::filesystem::create_directories(root / "proc/sys/dev/parport" / name);
            std::ofstream(root / "proc/sys/dev/parport" / name / "base-addr")
                << base << '\t' << base + 0x400 << '\n';
            devices_.push_back(std::make_unique<Device>((root / "dev" / name).string()));
            set_irq(devices_.size() - 1, Irq::rising);
        }
    }

    // The kernel's irq file of port i says 7, or -1 for Irq::none; the port
    // interrupts as irq says.
    void set_irq(std::size_t i, Irq irq) {
        std::ofstream(irq_file(i)) << (irq == Irq::none ? "-1" : "7") << '\n';
        device(i).set_irq(irq);
    }
    std::filesystem::path irq_file(std::size_t i) const {
        return root_ / "proc/sys/dev/parport" / ("parport" + std::to_string(i)) / "irq";
    }

    std::string proc_dir() const { return (root_ / "proc/sys/dev/parport").string(); }
    std::string device_prefix() const { return (root_ / "dev/parport").string(); }
    Device& device(std::size_t i) { return *devices_.at(i); }

  private:
    std::filesystem::path root_;
    std::vector<std::unique_ptr<Device>> devices_;
};

// Ports emulated in this process, and ports for a program that preloads the
// emulation.
using EmulatedPorts = Machine<PpdevDevice>;
using PortFiles = Machine<PpdevFile>;

// Another program that has opened and claimed a port.  It lets go (PPRELEASE
// and close) when told, after a while, or when it goes.
class Holder {
  public:
    // Throws std::runtime_error when the port cannot be opened or claimed.
    explicit Holder(const std::string& path);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    void let_go();
    // Lets go after the given time, on a thread of its own; once per holder.
    void let_go_after(std::chrono::milliseconds wait);

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool going_ = false;
    int fd_ = -1;
    std::thread timer_;
};

}  // namespace zrn::fake
