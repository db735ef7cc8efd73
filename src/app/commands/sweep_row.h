// A sweep's channel as a row of values, and its writers: a CSV line, and a
// JSON object keyed by the CSV header's names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/json.h"
#include "core/planner.h"

namespace zrn::commands {

// The counts of a channel's divider solution, and what the words program.
struct SweepCounts {
    int64_t nm1 = 0, nm2 = 0, nm3 = 0;  // mode SA7025
    int64_t n = 0;                      // mode EPM
    int64_t nf = 0;
    std::optional<double> programmed_mhz;  // when the words can be read back
    double error_hz = 0.0;
    bool fits = false;
};

// One channel of the sweep, as its values.  The CSV and the JSON writers
// below both read it through the same cells, so that the two name the same
// columns in the same order and say the same numbers.
struct SweepRow {
    int64_t wanted = 0;                 // millihertz
    std::optional<SweepCounts> counts;  // when the divider solution has some
    bool solved = false;
    // With --send, for a channel sent: whether lock detect rose, and how
    // long after the strobe.  A channel not sent has no answer to either.
    std::optional<bool> locked;
    std::optional<int64_t> lock_us;
    // For a channel not solved, the nearest frequency reached.
    std::optional<MainPlan> nearest;
};

// Which columns a sweep has: the counts of the file's mode, and the lock
// columns with --send.
struct SweepColumns {
    bool sa7025 = false;
    bool sending = false;
};

// The CSV header: the columns' names.
std::string csv_header(SweepColumns k);

// A row as CSV: an empty cell is empty, a yes or no is "yes" or "no".
std::string csv_row(const SweepRow& r, SweepColumns k);

// A row as a JSON object keyed by the header's names: an empty cell is null,
// yes and no are true and false, a number is a number; a channel not sent
// has no "locked", as it is not the answer of a send.
Json json_row(const SweepRow& r, SweepColumns k);

}  // namespace zrn::commands
