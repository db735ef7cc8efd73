// What the tests of a link as the program uses it share: a subcommand run
// in a scratch directory holding the example settings, and the changes a
// trace records.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "harness.h"
#include "platform/clock.h"
#include "sim/sim_port.h"

namespace zrn::test {

class LinkSend : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(std::filesystem::path(ZRN_EXAMPLES) / "init.cfg",
                                   scratch.path() / "init.cfg");
    }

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

    TempDir scratch;
    std::ostringstream out, err;
};

// A VCD trace's changes in order, without their times.
inline std::vector<std::string> vcd_changes(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> changes;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') changes.push_back(line);
    }
    return changes;
}

}  // namespace zrn::test
