// send, run in-process on a virtual clock: the words and their pacing as
// the trace shows them, the lock times, and only the port of the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli_fixture.h"
#include "platform/clock.h"
#include "platform/links/ppdev/ppdev_port.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using namespace test;

// ---------------------------------------------------------------------------
// send

TEST_F(Cli, SendLocksTheSimulatedBoardAndTheTraceShowsTheWords) {
    save_example("ex.cfg");
    ASSERT_EQ(run({"words", "ex.cfg"}), 0);
    const auto words = lines();

    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--trace", "t.vcd"}), 0) << err.str();
    EXPECT_EQ(out.str(), "Locked\nlock time 20.0 ms after the rising strobe edge of the A word\n");
    EXPECT_EQ(err.str(), "");
    const Trace t = read_trace(at("t.vcd"));
    // D, C, B, A as the words command shows them.
    ASSERT_EQ(t.words.size(), 4u);
    const std::size_t order[] = {3, 2, 1, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t.words[i].count, 24);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%06llX",
                      static_cast<unsigned long long>(t.words[i].bits));
        EXPECT_EQ(words[order[i]].substr(words[order[i]].find('\t') + 1), hex);
    }
    // EPM: 10000 counts of strobe; the board settles 2560 ms / CN 128 after
    // the A word's strobe rose.
    EXPECT_EQ(t.words.back().strobe_high_us, 10000);
    EXPECT_EQ(t.lock_rose_us, t.last_strobe_fall_us - 10000 + 20000);
    EXPECT_EQ(t.lines_at_end, 0);
}

// --bit-period paces the bits faster for scripts; the trace has the true
// times, and the board takes the same words.
TEST_F(Cli, SendPacesTheBitsAsAskedAndTheTraceKeepsTheTimes) {
    save_example("ex.cfg");
    for (const int period : {1000, 10}) {
        SCOPED_TRACE(period);
        const int64_t start = clock.now_us();  // the trace's times are the clock's
        EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--trace", "t.vcd", "--bit-period",
                       std::to_string(period)}),
                  0)
            << err.str();
        EXPECT_EQ(out.str(),
                  "Locked\nlock time 20.0 ms after the rising strobe edge of the A word\n");
        const Trace t = read_trace(at("t.vcd"));
        ASSERT_EQ(t.words.size(), 4u);
        // D, C, B, A: 74 waits a word (three a bit, two before the strobe),
        // then the strobe's 10000 counts in mode EPM.
        EXPECT_EQ(t.last_strobe_fall_us - start, 4 * (74 * period + 10000));
    }
    for (const char* bad : {"0", "-5", "2.5", "1000001", "fast"}) {
        EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--bit-period", bad}), 2) << bad;
        EXPECT_NE(err.str().find("--bit-period needs whole microseconds"), std::string::npos)
            << err.str();
    }
    EXPECT_EQ(run({"sweep", "ex.cfg", "--from", "900", "--to", "900", "--step", "1", "--bit-period",
                   "10"}),
              2);
    EXPECT_NE(err.str().find("--bit-period goes with --send"), std::string::npos) << err.str();
}

// Repeated sends each give their lock time and then the least, the median
// and the greatest.  The board keeps its lock through a send of the same
// words, so from the second send on the time is that of the first reading.
TEST_F(Cli, SendRepeatsAndGivesTheSpreadOfTheLockTimes) {
    save_example("ex.cfg");
    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--repeat", "3"}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "send 1: Locked, 20.0 ms\n"
              "send 2: Locked, 10.0 ms\n"
              "send 3: Locked, 10.0 ms\n"
              "Locked 3 of 3 sends; lock time after the rising strobe edge of the A word: min "
              "10.0 ms, median 10.0 ms, max 20.0 ms\n");

    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--repeat", "2", "--json"}), 0) << err.str();
    const auto doc = nlohmann::json::parse(out.str());
    EXPECT_EQ(doc["summary"]["count"], 2);
    EXPECT_EQ(doc["summary"]["locked"], true);
    EXPECT_EQ(doc["sends"], nlohmann::json::parse(R"([{"locked": true, "lock_ms": 20.0},
                                                     {"locked": true, "lock_ms": 10.0}])"));
    EXPECT_EQ(doc["summary"]["lock_ms_min"], 10.0);
    EXPECT_EQ(doc["summary"]["lock_ms_median"], 15.0);
    EXPECT_EQ(doc["summary"]["lock_ms_max"], 20.0);

    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--json"}), 0) << err.str();
    EXPECT_EQ(nlohmann::json::parse(out.str()),
              nlohmann::json::parse(R"({"file": "ex.cfg", "locked": true, "lock_ms": 20.0})"));

    State no_pump = example();
    no_pump.pll1cn = 0;
    save("cn0.cfg", no_pump);
    EXPECT_EQ(run({"send", "cn0.cfg", "--simulate", "--repeat", "2", "--wait-lock", "5"}), 1);
    EXPECT_EQ(out.str(), "send 1: Unlocked\nsend 2: Unlocked\nLocked 0 of 2 sends\n");
    EXPECT_EQ(run({"send", "cn0.cfg", "--simulate", "--json", "--wait-lock", "5"}), 1);
    EXPECT_EQ(nlohmann::json::parse(out.str())["lock_ms"], nullptr);
}

// A clock on which every reading takes time, as on a real machine.
class TickingClock final : public Clock {
  public:
    explicit TickingClock(int64_t tick) : tick_(tick) {}
    void wait_milliseconds(int ms) override {
        if (ms > 0) now_ += int64_t{ms} * 1000;
    }
    void wait_microseconds(int64_t us) override {
        if (us > 0) now_ += us;
    }
    void busy_wait(int counts) override {
        if (counts > 0) now_ += counts;
    }
    int64_t now_us() const override { return now_ += tick_; }

  private:
    int64_t tick_;
    mutable int64_t now_ = 0;
};

// The lock time a command gives is the one its trace shows, rounded to the
// tenth, however long the trace takes to write its own changes.
TEST_F(Cli, TheLockTimeIsTheOneTheTraceShows) {
    save_example("ex.cfg");
    const std::vector<std::vector<std::string_view>> commands = {
        {"send", "ex.cfg", "--simulate", "--trace", "t.vcd", "--json"},
        {"sweep", "ex.cfg", "--from", "900", "--to", "900", "--step", "125", "--send", "--simulate",
         "--dwell", "50", "--trace", "t.vcd", "--json"}};
    for (const auto& args : commands) {
        for (const int64_t tick : {7, 23, 37, 61}) {
            SCOPED_TRACE(std::string(args[0]) + " " + std::to_string(tick));
            TickingClock ticking(tick);
            out.str("");
            err.str("");
            CliContext context{out, err, ticking, machine, dir.path()};
            ASSERT_EQ(run_cli(args, context), 0) << err.str();
            const Trace t = read_trace(at("t.vcd"));
            ASSERT_FALSE(t.words.empty());
            const int64_t strobe_rose = t.last_strobe_fall_us - t.words.back().strobe_high_us;
            const int64_t traced = t.lock_rose_us - strobe_rose;
            EXPECT_EQ(nlohmann::json::parse(out.str())["lock_ms"],
                      static_cast<double>((traced + 50) / 100) / 10.0)
                << traced << " us in the trace";
        }
    }
}

// A port at 0x378 with the simulated board behind it, whose writes fail from
// the rising strobe of word number fail_at (0 the first) on, as a port does
// whose cable is pulled in the middle of a transfer.  `latched` follows the
// count of words the board took, and outlives the port.

TEST_F(Cli, SendSaysUnlockedWhenTheBoardCannotLock) {
    State no_pump = example();
    no_pump.pll1cn = 0;
    save("cn0.cfg", no_pump);
    EXPECT_EQ(run({"send", "cn0.cfg", "--simulate", "--wait-lock", "3000"}), 1);
    EXPECT_EQ(out.str(), "Unlocked\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_GE(clock.now_us(), 3'000'000);  // it waited the whole time

    // Read at once, the settling board is not locked yet.
    save_example("ex.cfg");
    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--wait-lock", "0"}), 1);
    EXPECT_EQ(out.str(), "Unlocked\n");
}

// Without C the board does not know its mode, so it cannot lock on D and A1
// alone.
TEST_F(Cli, SendInThirtyTwoBitModeSendsDAndA1) {
    State s = example();
    s.devlong = 1;
    save("long.cfg", s);
    EXPECT_EQ(run({"send", "long.cfg", "--simulate", "--trace", "t.vcd"}), 1) << err.str();
    EXPECT_EQ(out.str(), "Unlocked\n");
    const Trace t = read_trace(at("t.vcd"));
    ASSERT_EQ(t.words.size(), 2u);
    EXPECT_EQ(t.words[0].count, 24);
    EXPECT_EQ(t.words[0].bits >> 20, 0xAu);
    EXPECT_EQ(t.words[1].count, 32);
    EXPECT_EQ(t.words[1].bits, 0x00070880u);  // N 900, CN 128
}

// With strobe pause 0 nobody can end the A0 word's speed-up wait: its strobe
// is held for the 9500 counts the other words get.
TEST_F(Cli, SendHoldsTheSpeedUpStrobeLikeTheOtherWords) {
    State s = example();
    s.pll1strobe = 0;
    save("fast.cfg", s);
    EXPECT_EQ(run({"send", "fast.cfg", "--simulate", "--trace", "t.vcd"}), 0) << err.str();
    const Trace t = read_trace(at("t.vcd"));
    ASSERT_EQ(t.words.size(), 4u);
    for (const auto& w : t.words)
        EXPECT_EQ(w.strobe_high_us, 9500);
}

// Nothing is driven at an address the table does not hold, and a port that
// cannot be opened is an error, not "Unlocked".
TEST_F(Cli, SendDrivesOnlyThePortOfTheTable) {
    for (uint16_t port : {uint16_t{0}, uint16_t{0x278}, uint16_t{0x3BC}}) {
        State s = example();
        s.port = port;
        save("p.cfg", s);
        EXPECT_EQ(run({"send", "p.cfg", "--simulate", "--trace", "t.vcd"}), 2) << port;
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str().find("nothing was sent"), std::string::npos) << err.str();
        // A link with a port of its own needs no advice on parallel ports.
        EXPECT_EQ(err.str().find("no parallel port"), std::string::npos) << err.str();
        EXPECT_TRUE(read_trace(at("t.vcd")).words.empty());
    }
    // This machine has no printer ports at all: what to do instead is said.
    save_example("ex.cfg");
    const std::string advice =
        "names port 0x378, which is not in the printer-port table (#1 none, #2 none, #3 none); "
        "nothing was sent. This machine has no parallel port: load the kernel modules "
        "parport_pc and ppdev (sudo modprobe parport_pc ppdev), or use --link "
        "gpio:CHIP:clock=N,data=N,strobe=N,lock=N, --link ftdi or --simulate; 'zrn5130 links' "
        "lists what is here\n";
    EXPECT_EQ(run({"send", "ex.cfg"}), 2);
    EXPECT_EQ(err.str(), "zrn5130 send: ex.cfg: " + advice);
    EXPECT_EQ(run({"sweep", "ex.cfg", "--from", "900", "--to", "900", "--step", "125", "--send",
                   "--dwell", "10"}),
              2);
    EXPECT_TRUE(err.str().ends_with(advice)) << err.str();

    // A machine whose parport0 sits at 0x378 but whose device cannot be opened.
    fs::create_directories(at("proc/parport0"));
    write_file(at("proc/parport0/base-addr"), "888\t1912\n");
    machine = [this] {
        return std::unique_ptr<PortIo>(
            std::make_unique<PpdevPort>(at("proc").string(), at("dev/pp").string()));
    };
    EXPECT_EQ(run({"send", "ex.cfg"}), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("dev/pp0 cannot be opened"), std::string::npos) << err.str();
    // A port that could not even be opened moved no line: no list of the words.
    EXPECT_EQ(err.str().find("reached the chip"), std::string::npos) << err.str();

    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--trace", "no/such/dir/t.vcd"}), 2);
    EXPECT_NE(err.str().find("cannot create the trace file"), std::string::npos) << err.str();
}

// A trace the file system cannot take (the file-size limit here, a full disk
// elsewhere) is a failure, not a silent loss: exit status 2 with the reason,
// for send and for sweep --send alike.  The limit is the child's alone.

}  // namespace
}  // namespace zrn
