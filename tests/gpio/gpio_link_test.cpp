// The GPIO link as the program uses it: send --link gpio on the emulated
// chip with the board behind it, the trace it leaves, and the lines after a
// fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "fake_gpiochip.h"
#include "harness.h"
#include "link_send.h"
#include "platform/clock.h"
#include "platform/fatal_signals.h"
#include "platform/links/gpio/gpio_port.h"
#include "sim/sim_port.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

// Sends the example settings through the real command line to an emulated GPIO chip, then checks
// the text the user gets, the exit status and the state the lines are left in. The fixture builds
// the --link text from the chip's own path and gives the chip's board the same offsets, 17, 27, 22
// and 23, so the command and the board agree on the wiring. The fault test skips the command line:
// a forked child raises the outputs through a GpioPort and dies, and the parent reads the emulated
// chip afterwards.
class GpioSend : public test::LinkSend {
  protected:
    fake::GpioChipDevice chip{
        (scratch.path() / "gpiochip0").string(),
        fake::ChipSetup{"gpiochip0", "pinctrl-bcm2711", 58, {17, 27, 22, 23}}};
    // Built from chip.path(), so it has to stay declared after chip: members are initialised in
    // declaration order.
    const std::string link = "gpio:" + chip.path() + ":clock=17,data=27,strobe=22,lock=23";
};

TEST_F(GpioSend, LocksTheBoardBehindTheLinesAndTracesThemAsOnAnyOtherLink) {
    RealClock clock;
    EXPECT_EQ(run({"send", "init.cfg", "--link", link, "--trace", "gpio.vcd"}, clock), 0)
        << err.str();
    // The figure between the two texts can vary from run to run on a real clock, so just the text
    // around it is compared.
    EXPECT_TRUE(out.str().starts_with("Locked\nlock time ") &&
                out.str().ends_with(" ms after the rising strobe edge of the A word\n"))
        << out.str();
    EXPECT_EQ(err.str(), "");
    for (uint32_t line : {17u, 27u, 22u}) {
        EXPECT_EQ(chip.level(line), 0) << line;
        EXPECT_FALSE(chip.used(line)) << line;
    }
    EXPECT_EQ(chip.calls().back(), "release");

    expect_trace_as_simulated("gpio.vcd");
}

TEST_F(GpioSend, ALineAnotherConsumerHoldsStopsTheSendWithItsName) {
    chip.hold(22, "spi0");
    VirtualClock clock;
    EXPECT_EQ(run({"send", "init.cfg", "--link", link}, clock), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "zrn5130 send: " + chip.path() + ": line 22 (strobe) is in use by \"spi0\"\n");
    EXPECT_FALSE(chip.used(17));

    // A malformed link is bad usage, found before anything is opened.
    EXPECT_EQ(run({"send", "init.cfg", "--link", "gpio:x:clock=1,data=1,strobe=2,lock=3"}, clock),
              2);
    EXPECT_EQ(err.str(),
              "zrn5130 send: --link gpio:x:clock=1,data=1,strobe=2,lock=3: line 1 is given to "
              "both clock and data. Try 'zrn5130 send --help'.\n");
}

TEST(GpioFault, LeavesTheOutputsLow) {
    test::TempDir scratch;
    fake::GpioChipDevice chip{(scratch.path() / "gpiochip0").string(), fake::ChipSetup{}};
    const pid_t child = test::fork_to_fault();
    ASSERT_GE(child, 0);
    // The child leaves through _exit or the signal, so it never returns into the test runner.
    // Status 3 means the strobe line did not go high, which would make the later check for low
    // outputs meaningless; status 4 means the raise came back.
    if (child == 0) {
        const FatalSignalGuard guard;
        GpioPort port(GpioWiring{chip.path(), {5, 6, 7, 8}});
        // Bits 0 to 2 raise clock 5, data 6 and strobe 7.
        port.write_io_byte(0x378, 0x07);
        if (chip.level(7) != 1) ::_exit(3);
        ::raise(SIGSEGV);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Had the child exited normally, the message shows its status, 3 or 4, and so which step went
    // wrong.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    for (uint32_t line : {5u, 6u, 7u}) {
        EXPECT_EQ(chip.level(line), 0) << line;
    }
    // The reset was the last call; the lines went back with the process.
    EXPECT_EQ(chip.calls().back(), "set 5=0 6=0 7=0");
    EXPECT_FALSE(chip.used(5));
}

}  // namespace
}  // namespace zrn
