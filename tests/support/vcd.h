// A reader of the program's VCD traces: the wires' changes, and the words
// they carry as core's wire decoder reads them from the same writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire.h"

namespace zrn::test::vcd {

// One value change: a level ('0' or '1') of the wire with identifier id.
struct Change {
    int64_t time_us = 0;
    char level = '0';
    char id = 0;
    // As the trace writes it: "1!".
    std::string text() const { return {level, id}; }
};

// A word latched by a rising strobe edge.
struct Word {
    uint64_t bits = 0;           // bit i is the i-th data bit clocked in
    int count = 0;               // data bits clocked in before the strobe
    int64_t latched_us = 0;      // when the strobe rose
    int64_t strobe_high_us = 0;  // how long it stayed high; 0 while it still is
    wire::Decoder::Word decoded() const { return {bits, count}; }
};

struct Trace {
    std::string header;                 // up to and with "$enddefinitions $end\n"
    std::map<char, std::string> names;  // each wire's name ("clock") by its identifier
    std::vector<Change> changes;        // the initial values, then every change, in order
    std::vector<Word> words;            // in the order they were latched
    int pending_bits = 0;               // data bits clocked in after the last strobe
    int64_t last_strobe_fall_us = -1;
    int64_t lock_rose_us = -1;        // the first rise of lock detect
    std::vector<int64_t> lock_rises;  // every rise of lock detect
    uint8_t lines_at_end = 0;         // clock, data and strobe as data-register bits
    // Definitions, initial values and only whole lines: the trace of a
    // program that ended in order.
    bool complete = false;

    // The level each wire ends at, by the wire's name.
    std::map<std::string, char> levels_at_end() const;
};

// A whole trace.  Throws std::runtime_error if it is not complete or a
// line is not one the program writes (a change of an undeclared wire, a
// time that goes back, anything else), so that no reading of a damaged
// trace passes for a good one.
Trace parse(std::string_view text);
// A trace that may still be being written: what its whole lines hold so
// far (nothing before its definitions end).  Throws as parse() does for a
// whole line that is wrong.
Trace parse_so_far(std::string_view text);

// parse() of a file's bytes.
Trace read_trace(const std::filesystem::path& file);

}  // namespace zrn::test::vcd
