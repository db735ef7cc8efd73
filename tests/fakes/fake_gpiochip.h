// An emulated GPIO chip, for tests of the GPIO link.
//
// open, ioctl and close are taken over for the chip paths that a test names
// and for the line requests made on them; every other descriptor goes to the
// C library.  The emulation keeps the rules of the kernel's v2 interface:
//  - GPIO_GET_CHIPINFO_IOCTL gives the chip's name, label and line count;
//  - GPIO_V2_GET_LINEINFO_IOCTL gives a line's name (empty where the chip
//    names none), consumer and flags (USED while it is held), EINVAL for a
//    line the chip lacks or for padding that is not zero;
//  - GPIO_V2_GET_LINE_IOCTL requests lines: EINVAL for a line the chip
//    lacks, a count of 0 or over 64, flags that do not go together (edges
//    on an output, say) or padding that is not zero; EBUSY when a line is
//    held, by another request (of this process or another) or by a consumer
//    a test named, or is named twice.  Otherwise the lines are the
//    request's, set up as asked (outputs at their initial values), and the
//    request's descriptor comes back in its fd;
//  - on that descriptor GPIO_V2_LINE_SET_VALUES_IOCTL and
//    GPIO_V2_LINE_GET_VALUES_IOCTL set and read the lines (EINVAL for an
//    empty mask, EPERM for setting an input), and the edges of the lines
//    requested with edge detection are read as struct gpio_v2_line_event:
//    the descriptor is a pipe that turns readable when one comes (a thread
//    of the emulation looks at the lines every millisecond);
//  - closing the request's descriptor gives the lines back and leaves their
//    levels as they were.
// Behind the lines sits the simulated board (zrn::SimBoard) on the lines the
// test wires it to: it gets the levels of its clock, data and strobe lines
// at every setting of values, at CLOCK_MONOTONIC microseconds, and drives its
// lock line unless a test drives that line itself.  Each process that
// requests lines of a chip has a board of its own, fresh at its first
// request.
//
// Two ways in, as for the emulated ppdev device:
//  - linked into the unit tests (the zrn_fake_gpiochip library): a
//    GpioChipDevice emulates its path inside the test process;
//  - preloaded into the real program (the zrn_fake_gpiochip_preload library,
//    LD_PRELOAD, with ZRN_FAKE_GPIO_ROOT=DIR): /dev/gpiochipN is the chip at
//    DIR/dev/gpiochipN, and /dev is listed as DIR/dev; without the variable
//    nothing changes.
//
// A chip's state lives in a small file at the chip's path (state_file.h),
// and its calls are logged to the path with ".log" added, so that every
// process sees one chip: a test can hold a line, drive the lock line and
// read back what the program did.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "state_file.h"

namespace zrn::fake {

inline constexpr std::size_t chip_max_lines = 64;

struct GpioLineCell {
    char consumer[32];  // who holds the line, while someone does
    uint64_t flags;     // GPIO_V2_LINE_FLAG_* as requested; 0 while free
    int32_t holder;     // 0 free, a process id, or -1 for a consumer a test named
    int8_t level;       // an output's level, as last set
    int8_t driven;      // the level a test holds an input at; -1 for none
};

struct GpioChipCells {
    char name[32];
    char label[32];
    uint32_t lines;
    int32_t open_error;  // errno that opening gives, 0 for none
    int32_t board[4];    // the board's clock, data, strobe and lock lines; -1 unwired
    GpioLineCell line[chip_max_lines];
    char line_name[chip_max_lines][32];  // the chip's names of its lines
};

// True when a line is held: by a consumer a test named, or by a request of
// a process that is still alive.
inline bool line_held(const GpioLineCell& line) {
    return line.holder < 0 || process_alive(line.holder);
}

inline GpioChipCells read_chip_cells(const std::string& path) {
    return read_cells<GpioChipCells>(path);
}

// The board's wiring and the chip a test sets up.
struct ChipSetup {
    std::string name = "gpiochip0";
    std::string label = "pinctrl-test";
    uint32_t lines = 54;
    std::array<int, 4> board{-1, -1, -1, -1};  // clock, data, strobe, lock
    std::vector<std::string> names{};          // of lines 0, 1, ...; none where empty
};

// The state file of one chip: made afresh (every line free and low) by the
// constructor, readable and changeable from any process.  calls() gives
// every call on the chip and its line requests, in order: "open",
// "chipinfo", "lineinfo 22", "request 17,27,22,23", "set 17=1 27=0 22=0",
// "get 23=1", "release" (the request's descriptor closed), "close" (the
// chip's); a call that failed ends in its errno's name, as
// "request 17,27,22,23 !EBUSY".
class GpioChipFile : public CellsFile<GpioChipCells> {
  public:
    GpioChipFile(std::string path, const ChipSetup& setup)
        : CellsFile(std::move(path), fresh(setup)) {}

    // Another consumer takes the line, or gives it up.
    void hold(uint32_t offset, const std::string& consumer) {
        change([&](GpioChipCells& c) {
            GpioLineCell& line = c.line[offset];
            line.holder = -1;
            copy_name(line.consumer, consumer);
        });
    }
    void let_go(uint32_t offset) {
        change([&](GpioChipCells& c) { c.line[offset] = GpioLineCell{{}, 0, 0, 0, -1}; });
    }
    // Holds an input at a level; -1 gives it back (to the board on its lock line).
    void drive(uint32_t offset, int level) {
        change([&](GpioChipCells& c) { c.line[offset].driven = static_cast<int8_t>(level); });
    }
    // Drives the board's lock line itself.
    void set_lock(bool high) { drive(static_cast<uint32_t>(cells().board[3]), high ? 1 : 0); }
    // An errno for opening the chip to give from now on; 0 makes it work again.
    void fail_open(int error) {
        change([&](GpioChipCells& c) { c.open_error = error; });
    }

    int level(uint32_t offset) const { return cells().line[offset].level; }
    bool used(uint32_t offset) const { return line_held(cells().line[offset]); }

  private:
    static GpioChipCells fresh(const ChipSetup& setup) {
        GpioChipCells cells{};
        copy_name(cells.name, setup.name);
        copy_name(cells.label, setup.label);
        cells.lines = setup.lines;
        for (std::size_t i = 0; i < 4; ++i)
            cells.board[i] = setup.board[i];
        for (GpioLineCell& line : cells.line)
            line.driven = -1;
        for (std::size_t i = 0; i < setup.names.size() && i < chip_max_lines; ++i)
            copy_name(cells.line_name[i], setup.names[i]);
        return cells;
    }
};

// A chip emulated in this process, at its path, for as long as it lives.
class GpioChipDevice : public GpioChipFile {
  public:
    GpioChipDevice(std::string path, const ChipSetup& setup);
    ~GpioChipDevice();
    GpioChipDevice(const GpioChipDevice&) = delete;
    GpioChipDevice& operator=(const GpioChipDevice&) = delete;
};

}  // namespace zrn::fake
