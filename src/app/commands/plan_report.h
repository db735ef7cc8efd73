// What `plan` prints: the plans as a table, or the nearest frequencies.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string_view>

#include "app/commands/json.h"
#include "core/planner.h"
#include "core/state.h"

namespace zrn::commands {

// The wanted frequencies and what they are planned from, then the best
// `limit` plans, or, when no plan fits, the nearest frequencies of each loop.
void print_plans(std::ostream& out, const PlanRequest& request, const PlanResult& result,
                 std::size_t limit);

// The same as one JSON document: reference_mhz, pll1 and pll2 (the wanted
// frequency and what it is planned from), exact and fitting (how many plans
// reach them), plans (the best `limit`) and nearest (per loop, when no plan
// fits: present and best, each with below, above and at).
Json plans_json(const PlanRequest& request, const PlanResult& result, std::size_t limit);

// For a sweep's channel that does not solve: the plan of the nearest
// frequency the settings of s reach with counts that fit (the lower of two as
// near), its error the distance from s.pll1vcofreq, or nothing when they
// reach none.
std::optional<MainPlan> nearest_plan(const State& s);

// A frequency in MHz: at least 6 decimals, up to 9 where the value has them.
std::string mhz_text(const Ratio& millihertz);

}  // namespace zrn::commands
