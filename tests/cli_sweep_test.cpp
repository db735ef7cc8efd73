// sweep, run in-process on a virtual clock: each channel solved, the last
// one reached at any step, and each channel sent and watched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "platform/files/regular_file.h"

namespace zrn {
namespace {

using namespace test;

// ---------------------------------------------------------------------------
// sweep

TEST_F(Cli, SweepSolvesEachChannel) {
    save("sa.cfg", sa7025());
    EXPECT_EQ(run({"sweep", "sa.cfg", "--from", "900", "--to", "900.05", "--step", "25"}), 0)
        << err.str();
    EXPECT_EQ(out.str(),
              "wanted_mhz,nm1,nm2,nm3,nf,programmed_mhz,error_hz,fits,solved,nearest_mhz,"
              "nearest_error_hz\n"
              "900.000000,62,4,1,0,900.000000,0.000,yes,yes,,\n"
              "900.025000,62,4,1,1,900.025000,0.000,yes,yes,,\n"
              "900.050000,62,4,1,2,900.050000,0.000,yes,yes,,\n");

    // Downwards, in mode EPM with modulus 8 at 1 MHz: every 125 kHz is a
    // channel, the steps between are not; each lies halfway between two, and
    // the lower is given as its nearest.
    save_example("ex.cfg");
    EXPECT_EQ(run({"sweep", "ex.cfg", "--from", "900.25", "--to", "900", "--step", "62.5"}), 1);
    EXPECT_EQ(out.str(),
              "wanted_mhz,n,nf,programmed_mhz,error_hz,fits,solved,nearest_mhz,nearest_error_hz\n"
              "900.250000,900,2,900.250000,0.000,yes,yes,,\n"
              "900.187500,,,,,,no,900.125000,-62500.000\n"
              "900.125000,900,1,900.125000,0.000,yes,yes,,\n"
              "900.062500,,,,,,no,900.000000,-62500.000\n"
              "900.000000,900,0,900.000000,0.000,yes,yes,,\n");

    // Off the 25 kHz grid of mode SA7025, the nearer channel either way; and
    // none where the settings reach nothing (NR 0).
    EXPECT_EQ(run({"sweep", "sa.cfg", "--from", "900.02", "--to", "900.03", "--step", "10"}), 1);
    EXPECT_EQ(lines().at(1), "900.020000,,,,,,,,no,900.025000,5000.000");
    EXPECT_EQ(lines().at(2), "900.030000,,,,,,,,no,900.025000,-5000.000");
    State no_nr = sa7025();
    no_nr.devnr = 0;
    save("nr0.cfg", no_nr);
    EXPECT_EQ(run({"sweep", "nr0.cfg", "--from", "900", "--to", "900", "--step", "10"}), 1);
    EXPECT_EQ(lines().at(1), "900.000000,,,,,,,,no,,");

    // Counts beyond their fields program another frequency: not solved,
    // as plan says they do not fit, with the nearest that does.
    State wide = sa7025();
    wide.devnr = 4000, wide.pll1fmod = 0, wide.pll1pr = 1;
    save("wide.cfg", wide);
    EXPECT_EQ(run({"sweep", "wide.cfg", "--from", "750", "--to", "750.0025", "--step", "2.5"}), 1);
    EXPECT_EQ(lines().at(1),
              "750.000000,4653,32,0,0,94.640000,-655360000.000,no,no,665.759500,-84240500.000");
    EXPECT_EQ(lines().at(2),
              "750.002500,4652,33,0,0,94.642500,-655360000.000,no,no,665.759500,-84243000.000");
    EXPECT_EQ(run({"plan", "wide.cfg", "--vco", "750", "--nr", "4000", "--fmod", "5", "--pr", "1"}),
              1);
    EXPECT_NE(out.str().find(" no\n"), std::string::npos) << out.str();
    EXPECT_EQ(run({"sweep", "wide.cfg", "--from", "750", "--to", "750", "--step", "1", "--json"}),
              1);
    EXPECT_NE(out.str().find("\"fits\":false,\"solved\":false"), std::string::npos) << out.str();
}

// Channels are counted by index in whole millihertz, so the last one is --to
// however small the step, and each is placed exactly.
TEST_F(Cli, SweepReachesItsLastChannelAtAnyStep) {
    save_example("ex.cfg");
    struct Case {
        const char *from, *to, *step;
        std::size_t channels;
        const char* last;
    };
    const Case cases[] = {
        {"900", "900.00001", "0.001", 11, "900.000010"},
        {"900", "900.0001", "0.1", 2, "900.000100"},
        {"900.3", "900", "0.1", 3001, "900.000000"},
        {"899.9999", "900.0007", "0.1", 9, "900.000700"},
        {"900", "900.0000019", "0.0001", 20, "900.0000019"},
        {"900", "900.00001", "0.003", 4, "900.000009"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.to + " " + c.step);
        EXPECT_EQ(run({"sweep", "ex.cfg", "--from", c.from, "--to", c.to, "--step", c.step}), 1);
        const auto rows = lines();
        ASSERT_EQ(rows.size(), c.channels + 1);
        EXPECT_EQ(rows.back().substr(0, rows.back().find(',')), c.last);
    }
}

TEST_F(Cli, SweepWithSendProgramsAndWatchesEachChannel) {
    save_example("ex.cfg");
    const int64_t start = clock.now_us();
    EXPECT_EQ(run({"sweep", "ex.cfg", "--from", "999.875", "--to", "1000.125", "--step", "125",
                   "--send", "--simulate", "--dwell", "100", "--trace", "t.vcd"}),
              1)
        << err.str();
    // Each channel settles 20 ms after the A word's strobe rose, the edge the
    // lock time counts from; the first sends D, C, B, A, later ones A alone.  1000.125 MHz is
    // beyond the board's VCO.
    EXPECT_EQ(out.str(),
              "wanted_mhz,n,nf,programmed_mhz,error_hz,fits,solved,locked,lock_ms,nearest_mhz,"
              "nearest_error_hz\n"
              "999.875000,999,7,999.875000,0.000,yes,yes,yes,20.0,,\n"
              "1000.000000,1000,0,1000.000000,0.000,yes,yes,yes,20.0,,\n"
              "1000.125000,1000,1,1000.125000,0.000,yes,yes,no,,,\n");
    const Trace t = read_trace(at("t.vcd"));
    ASSERT_EQ(t.words.size(), 6u);  // D, C, B, A, then A twice
    EXPECT_EQ(t.words[4].count, 24);
    EXPECT_EQ(t.words[4].bits, 0x0007D0u);  // N 1000
    EXPECT_EQ(t.words[5].bits, 0x0807D0u);  // N 1000, NF 1
    // Each channel dwells its 100 ms after its words.
    EXPECT_GE(clock.now_us() - start, 300'000);
    EXPECT_EQ(t.lines_at_end, 0);
}

// A sending sweep whose output cannot be written stops after the channel
// it could not report: its trace complete with every line low.  A reader
// that went away is told nothing (the status of a death by SIGPIPE, which
// the program then takes); a full disk is said, with its reason.
TEST_F(Cli, SweepIntoOutputThatCannotBeWrittenStopsWithTheLinesLow) {
    save_example("ex.cfg");
    // A pipe whose reader has gone, and a device that is always full.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    struct Case {
        UniqueFd fd;
        int status;
        std::string said;
    } cases[] = {
        {UniqueFd(ends[1]), exit_code::reader_gone, ""},
        {UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)), exit_code::bad_input,
         "zrn5130 sweep: the output could not be written: No space left on device; the sweep "
         "stops\n"},
    };
    // The test's own process takes EPIPE as the program does, not SIGPIPE.
    struct sigaction before {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
    for (Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(c.fd);
        FileOutBuf buffer(std::move(c.fd));
        std::ostream stream(&buffer);
        err.str("");
        CliContext context{stream, err, clock, machine, dir.path()};
        context.out_error = [&buffer] { return buffer.error(); };
        const std::vector<std::string_view> args{
            "sweep", "ex.cfg", "--from",     "900",     "--to", "1000",    "--step",
            "125",   "--send", "--simulate", "--dwell", "30",   "--trace", "t.vcd"};
        EXPECT_EQ(run_cli(args, context), c.status);
        EXPECT_EQ(err.str(), c.said);
        const Trace t = read_trace(at("t.vcd"));
        EXPECT_EQ(t.words.size(), 4u) << "the first channel's D, C, B and A, and no more";
        EXPECT_EQ(t.lines_at_end, 0);
    }
    sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace zrn
