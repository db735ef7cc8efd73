// What `plan` prints: the plans as a table, or the nearest frequencies.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

#include "core/planner.h"

namespace zrn::commands {

// The wanted frequencies and what they are planned from, then the best
// `limit` plans, or, when no plan fits, the nearest frequencies of each loop.
void print_plans(std::ostream& out, const PlanRequest& request, const PlanResult& result,
                 std::size_t limit);

// A frequency in MHz: at least 6 decimals, up to 9 where the value has them.
std::string mhz_text(const Ratio& millihertz);

}  // namespace zrn::commands
