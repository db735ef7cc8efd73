// What the tests of the subcommands share: a command run in-process on a
// virtual clock, in a scratch directory of its own, on a machine without
// printer ports unless a test gives it some.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "core/settings_file.h"
#include "core/state.h"
#include "harness.h"
#include "platform/clock.h"
#include "sim/sim_port.h"
#include "support/vcd.h"

// Not in an unnamed namespace: the fixture is one class in every file that
// has tests of it, as gtest wants of a suite.
namespace zrn::test {

using vcd::read_trace;
using vcd::Trace;

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The settings of the example init.cfg: mode EPM, 900 MHz from a 1 MHz phase
// detector, the auxiliary loop at 80 MHz, port 0x378.
inline State example() {
    return example_settings();
}

// Mode SA7025 at 900.025 MHz from a 200 kHz phase detector, modulus 8, the
// 64/65/72 prescaler; the auxiliary loop at 80 MHz.
inline State sa7025() {
    State s = example();
    s.devmode = 0, s.devnr = 50, s.pll1fmod = 1, s.pll1pr = 2, s.pll1vcofreq = 900.025;
    s.pll2vcofreq = 80.0, s.pll2pa = 1;
    return s;
}

class Cli : public ::testing::Test {
  protected:
    TempDir dir;
    VirtualClock clock;
    std::ostringstream out, err;
    // A machine with no printer ports, unless a test gives it some.
    std::function<std::unique_ptr<PortIo>()> machine = [this] {
        auto port = std::make_unique<SimulatedPort>(clock);
        port->set_table({0, 0, 0});
        return std::unique_ptr<PortIo>(std::move(port));
    };

    int run(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        std::vector<std::string_view> views(args.begin(), args.end());
        CliContext context{out, err, clock, machine, dir.path()};
        return run_cli(views, context);
    }
    // A file of the scratch directory, where the commands take their files from.
    std::filesystem::path at(const std::string& name) const { return dir / name; }
    void save(const std::string& name, const State& s) { write_file(at(name), settings_text(s)); }
    // The example settings file, as shipped.
    void save_example(const std::string& name) { put_example(dir.path(), name); }
    std::vector<std::string> lines() const { return split_lines(out.str()); }
};

}  // namespace zrn::test
