// What the tests of a link as the program uses it share: a subcommand run
// in a scratch directory holding the example settings, and a send's trace
// held against the simulated link's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "harness.h"
#include "platform/clock.h"
#include "sim/sim_port.h"
#include "support/vcd.h"

namespace zrn::test {

class LinkSend : public ::testing::Test {
  protected:
    void SetUp() override { put_example(scratch.path()); }

    // The command on a clock of its own: the real one for a device whose
    // board keeps the machine's time.  The link under test is named on the
    // command line; the default one reaches no port.
    int run(std::vector<std::string_view> args, Clock& clock) {
        out.str("");
        err.str("");
        CliContext context{out, err, clock,
                           [&clock] {
                               auto none = std::make_unique<SimulatedPort>(clock);
                               none->set_table({0, 0, 0});
                               return std::unique_ptr<PortIo>(std::move(none));
                           },
                           scratch.path()};
        return run_cli(args, context);
    }

    // The trace a send over the link left in `name`: D, C, B and A, 24 clock
    // pulses each, then lock detect rising; the same changes, in the same
    // order, as the simulated link's trace of the same send.
    void expect_trace_as_simulated(const std::string& name) {
        VirtualClock virtual_clock;
        EXPECT_EQ(run({"send", "init.cfg", "--simulate", "--trace", "sim.vcd"}, virtual_clock), 0);
        const auto changes = vcd_changes(scratch.path() / name);
        EXPECT_EQ(std::count(changes.begin(), changes.end(), "1!"), 4 * 24);
        EXPECT_EQ(std::count(changes.begin(), changes.end(), "1$"), 1);
        EXPECT_EQ(changes, vcd_changes(scratch.path() / "sim.vcd"));
    }

    // A VCD trace's definitions, then its changes in order, without their
    // times.
    static std::vector<std::string> vcd_changes(const std::filesystem::path& file) {
        const vcd::Trace trace = vcd::read_trace(file);
        std::vector<std::string> changes{trace.header};
        for (const vcd::Change& change : trace.changes)
            changes.push_back(change.text());
        return changes;
    }

    TempDir scratch;
    std::ostringstream out, err;
};

}  // namespace zrn::test
