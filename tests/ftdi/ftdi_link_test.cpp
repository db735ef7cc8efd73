// The FTDI link as the program uses it: send --link ftdi on the emulated
// adapter with the board behind it, the trace it leaves, and the outputs
// after a fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "fake_ftdi.h"
#include "harness.h"
#include "link_send.h"
#include "platform/clock.h"
#include "platform/fatal_signals.h"
#include "platform/links/ftdi/ftdi_port.h"
#include "sim/sim_port.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

class FtdiSend : public test::LinkSend {
  protected:
    fake::FtdiBusDevice bus{(scratch.path() / "usb").string(), {fake::AdapterSetup{}}};
};

TEST_F(FtdiSend, LocksTheBoardBehindThePinsAndTracesThemAsOnAnyOtherLink) {
    RealClock clock;
    EXPECT_EQ(run({"send", "init.cfg", "--link", "ftdi", "--trace", "ftdi.vcd"}, clock), 0)
        << err.str();
    EXPECT_TRUE(out.str().starts_with("Locked\nlock time ") &&
                out.str().ends_with(" ms after the rising strobe edge of the A word\n"))
        << out.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(bus.adapter(0).levels, 0);
    EXPECT_EQ(bus.adapter(0).holder, 0);
    const auto calls = bus.calls();
    EXPECT_TRUE(fake::libftdi_rule_breaks(calls, true).empty());
    // One byte a write: three a bit and three a strobe for each word, and
    // the outputs low on opening, at the start of the transfer and at the end.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.starts_with("write "); }),
              4 * (24 * 3 + 3) + 3);

    expect_trace_as_simulated("ftdi.vcd");
}

TEST_F(FtdiSend, AMissingAdapterStopsTheSendWithTheAdaptersPresent) {
    VirtualClock clock;
    EXPECT_EQ(run({"send", "init.cfg", "--link", "ftdi:s:0403:6014:FT000"}, clock), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "zrn5130 send: no FTDI adapter s:0x0403:0x6014:FT000 is plugged in, so the link "
              "cannot be driven (FTDI devices present: d:001/005 (0403:6014, serial FT1ZX3, "
              "\"C232HM-DDHSL-0\"))\n");
}

TEST(FtdiFault, LeavesTheOutputsLow) {
    test::TempDir scratch;
    fake::FtdiBusDevice bus{(scratch.path() / "usb").string(), {fake::AdapterSetup{}}};
    const pid_t child = test::fork_to_fault();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FatalSignalGuard guard;
        FtdiPort port(FtdiWiring{});
        port.write_io_byte(0x378, 0x07);
        if (bus.adapter(0).levels != 0x07) ::_exit(3);
        ::raise(SIGSEGV);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(bus.adapter(0).levels, 0);
    // The reset went through the adapter's node, the last thing the process did.
    EXPECT_EQ(bus.calls().back(), "usbfs_bulk 0x00");
}

}  // namespace
}  // namespace zrn
