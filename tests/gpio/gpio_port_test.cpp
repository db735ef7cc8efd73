// The GPIO link on an emulated chip: its text, finding the chip, the lines
// it requests and drives, and every way it can fail.
#include "platform/links/gpio/gpio_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "fake_gpiochip.h"
#include "harness.h"
#include "support/files.h"

namespace zrn {
namespace {

using fake::ChipSetup;
using fake::GpioChipDevice;

// The header of a Raspberry Pi as the examples wire it.
constexpr GpioLines pi_lines{17, 27, 22, 23};

// Parsing works on the text alone, with no chip present. Accepted texts are compared as whole
// wirings and refused ones by their exact reason, since that reason is what the user reads.
TEST(GpioWiring, ParsesTheChipAndFourDistinctLines) {
    struct Good {
        const char* text;
        GpioWiring wiring;
    };
    // The roles may come in any order, as the second entry shows, and a chip label may itself
    // contain a colon, as in INTC1055:00. The offset 4294967295 is the largest that fits 32 bits.
    // A line given by name keeps offset 0 in the wiring, with the name beside it, until the chip
    // is asked.
    const Good good[] = {
        {"gpio:/dev/gpiochip0:clock=17,data=27,strobe=22,lock=23", {"/dev/gpiochip0", pi_lines}},
        {"gpio:pinctrl-rp1:lock=23,strobe=22,data=27,clock=17", {"pinctrl-rp1", pi_lines}},
        {"gpio:INTC1055:00:clock=0,data=1,strobe=2,lock=4294967295",
         {"INTC1055:00", {0, 1, 2, 4294967295u}}},
        // A chip by number, lines by the chip's names, looked up when requested.
        {"gpio:0:clock=GPIO17,data=27,strobe=SPI_CE1_N,lock=P8_07 [TIMER4]",
         {"0", {0, 27, 0, 0}, {"GPIO17", "", "SPI_CE1_N", "P8_07 [TIMER4]"}}},
    };
    for (const Good& c : good) {
        const auto parsed = parse_gpio_wiring(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(*parsed, c.wiring) << c.text;
    }

    struct Bad {
        const char* text;
        const char* reason;
    };
    // Among the edge cases, a trailing comma counts as an empty fifth entry, 4294967296 is one
    // more than 32 bits hold, and -2, 0x3 and +17 are refused as bad numbers and not taken for
    // line names. A repeated line is caught here when both roles use the same number or the same
    // name.
    const Bad bad[] = {
        {"gpiochip0:clock=1,data=2,strobe=3,lock=4",
         "a GPIO link is written gpio:CHIP:clock=N,data=N,strobe=N,lock=N"},
        {"gpio:clock=1,data=2,strobe=3,lock=4",
         "\"gpio:clock=1,data=2,strobe=3,lock=4\" needs a chip and its lines: write "
         "gpio:CHIP:clock=N,data=N,strobe=N,lock=N"},
        {"gpio:/dev/gpiochip0",
         "\"gpio:/dev/gpiochip0\" needs a chip and its lines: write "
         "gpio:CHIP:clock=N,data=N,strobe=N,lock=N"},
        {"gpio::clock=1,data=2,strobe=3,lock=4",
         "no GPIO chip in \"gpio::clock=1,data=2,strobe=3,lock=4\""},
        {"gpio:c:clock=1,data=2,strobe=3",
         "the GPIO link needs clock, data, strobe and lock lines; lock is missing"},
        {"gpio:c:clock=1,data=2,strobe=3,lock=4,",
         "\"\" names no line of the link: write "
         "gpio:CHIP:clock=N,data=N,strobe=N,lock=N"},
        {"gpio:c:clock=1,data=2,strobe=3,lock=4,reset=5",
         "\"reset=5\" names no line of the link: write gpio:CHIP:clock=N,data=N,strobe=N,lock=N"},
        {"gpio:c:clock,data=2,strobe=3,lock=4",
         "\"clock\" names no line of the link: write gpio:CHIP:clock=N,data=N,strobe=N,lock=N"},
        {"gpio:c:clock=1,data=-2,strobe=3,lock=4", "the data line needs a line number, not \"-2\""},
        {"gpio:c:clock=1,data=2,strobe=0x3,lock=4",
         "the strobe line needs a line number, not \"0x3\""},
        {"gpio:c:clock=1,data=2,strobe=3,lock=4294967296",
         "the lock line needs a line number, not \"4294967296\""},
        {"gpio:c:clock=1,data=2,strobe=3,lock=", "the lock line needs a line number, not \"\""},
        {"gpio:c:clock=1,data=2,clock=3,lock=4", "the clock line is given twice"},
        {"gpio:c:clock=17,data=27,strobe=17,lock=23", "line 17 is given to both clock and strobe"},
        {"gpio:c:clock=GPIO17,data=27,strobe=GPIO17,lock=23",
         "line \"GPIO17\" is given to both clock and strobe"},
        {"gpio:c:clock=+17,data=27,strobe=22,lock=23",
         "the clock line needs a line number, not \"+17\""},
    };
    for (const Bad& c : bad) {
        const auto parsed = parse_gpio_wiring(c.text);
        // Stops the test before a reason is asked of a text that parsed.
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.reason(), c.reason) << c.text;
    }
}

// Two chips as a Raspberry Pi 4 has them, the board on the header's lines.
class GpioLink : public ::testing::Test {
  protected:
    test::TempDir scratch;
    // The chips below and port_on use this path, so it must stay declared after scratch and before
    // them.
    const std::string dir = scratch.path().string();
    GpioChipDevice header{dir + "/gpiochip0",
                          ChipSetup{"gpiochip0", "pinctrl-bcm2711", 58, {17, 27, 22, 23}}};
    GpioChipDevice expander{dir + "/gpiochip1",
                            ChipSetup{"gpiochip1", "raspberrypi-exp-gpio", 8, {-1, -1, -1, -1}}};

    // Passing dir makes the search for labels, names and numbers look among the emulated chips.
    // Constructing the port touches no chip; the lines are requested at the first port access.
    GpioPort port_on(const std::string& chip, GpioLines lines = pi_lines) {
        return GpioPort(GpioWiring{chip, lines}, dir);
    }
    GpioPort header_port() { return port_on(header.path()); }

    // The calls on a chip that match a prefix.
    static std::vector<std::string> calls_of(const fake::GpioChipFile& chip,
                                             std::string_view prefix) {
        std::vector<std::string> out;
        for (const std::string& c : chip.calls()) {
            if (c.starts_with(prefix)) out.push_back(c);
        }
        return out;
    }
};

TEST_F(GpioLink, FindsTheChipByPathLabelOrName) {
    struct Case {
        std::string chip;
        const fake::GpioChipFile* found;
    };
    const Case cases[] = {
        {expander.path(), &expander},
        {"raspberrypi-exp-gpio", &expander},
        {"gpiochip1", &expander},
        {"pinctrl-bcm2711", &header},
        // By number, as libgpiod takes one.
        {"1", &expander},
        {"0", &header},
    };
    // The offsets 1 to 4 exist on both chips, so one wiring serves every case. Writing 0 is enough
    // to trigger the search and the request.
    for (const Case& c : cases) {
        GpioPort port = port_on(c.chip, {1, 2, 3, 4});
        port.write_io_byte(0x378, 0);
        EXPECT_EQ(port.take_error(), std::nullopt) << c.chip;
        EXPECT_TRUE(c.found->used(1) && c.found->used(4)) << c.chip;
        // Several cases pick the same chip, so the lines must be free again before the next one
        // asks for them.
        port.release();
    }
}

// Lines by the names the chip gives them (gpioinfo shows them); a name
// that names no line, or more than one, is refused with what the chip has.
TEST(GpioLineNames, AreLookedUpOnTheChipAndMustNameOneLineEach) {
    test::TempDir scratch;
    const std::string dir = scratch.path().string();
    std::vector<std::string> names;
    for (int i = 0; i < 28; ++i)
        names.push_back("GPIO" + std::to_string(i));
    names[5] = names[6] = "NC";
    GpioChipDevice chip{dir + "/gpiochip0",
                        ChipSetup{"gpiochip0", "pinctrl-bcm2711", 58, {17, 27, 22, 23}, names}};
    // Expects the text to parse, because the refusals below must come from the chip and not from
    // the parser. If it does not parse, an empty wiring is used so that a missing value is never
    // read.
    const auto port_on = [&](std::string_view lines) {
        auto wiring = parse_gpio_wiring(std::string("gpio:0:") + std::string(lines));
        EXPECT_TRUE(wiring.ok()) << lines;
        return GpioPort(wiring.ok() ? *wiring : GpioWiring{}, dir);
    };

    {
        // Names and plain offsets can be mixed in one link: strobe is a number here and the other
        // three are names.
        GpioPort port = port_on("clock=GPIO17,data=GPIO27,strobe=22,lock=GPIO23");
        port.write_io_byte(0x378, 0x07);
        EXPECT_EQ(port.take_error(), std::nullopt);
        EXPECT_EQ(chip.calls().back(), "set 17=1 27=1 22=1");
        EXPECT_EQ(chip.level(17), 1);
        EXPECT_TRUE(chip.used(23));
        port.release();
    }
    const std::string at = chip.path();
    // Names are matched with case, so gpio17 is not GPIO17. In the last entry 17 and GPIO17 differ
    // as text and pass the parser; that they are one line shows once the name has been looked up
    // on the chip.
    const std::pair<std::string_view, std::string> refused[] = {
        {"clock=GPIO71,data=27,strobe=22,lock=23", at + " has no line named \"GPIO71\" (clock)"},
        {"clock=gpio17,data=27,strobe=22,lock=23", at + " has no line named \"gpio17\" (clock)"},
        {"clock=17,data=NC,strobe=22,lock=23",
         at + ": lines 5 and 6 are all named \"NC\" (data); give the line by its offset"},
        {"clock=17,data=27,strobe=GPIO17,lock=23",
         at + ": line 17 is given to both clock and strobe"},
    };
    for (const auto& [lines, reason] : refused) {
        GpioPort port = port_on(lines);
        port.write_io_byte(0x378, 0x07);
        EXPECT_EQ(port.take_error(), reason) << lines;
        EXPECT_FALSE(chip.used(17)) << lines;
    }
    const auto calls = chip.calls();
    // The single request belongs to the accepted link above. The four refused links must be turned
    // down before any line is requested.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.starts_with("request"); }),
              1);
}

// Two chips that answer to one label: neither is taken, both are named.
TEST_F(GpioLink, ALabelTwoChipsShareIsRefusedWithBoth) {
    GpioChipDevice twin{dir + "/gpiochip2",
                        ChipSetup{"gpiochip2", "raspberrypi-exp-gpio", 8, {-1, -1, -1, -1}}};
    GpioPort port = port_on("raspberrypi-exp-gpio", {1, 2, 3, 4});
    port.write_io_byte(0x378, 0);
    EXPECT_EQ(port.take_error(),
              "2 GPIO chips are labelled \"raspberrypi-exp-gpio\": name one by its path (chips: "
              "gpiochip1 \"raspberrypi-exp-gpio\", gpiochip2 \"raspberrypi-exp-gpio\")");
    EXPECT_FALSE(expander.used(1) || twin.used(1));
}

TEST_F(GpioLink, AChipThatIsNotThereOrCannotBeOpenedIsSaidOnceWithTheReason) {
    // An ordinary file opens without trouble but does not answer the chip ioctl, so it leads to a
    // different reason from a missing path.
    std::ofstream(dir + "/not-a-chip") << "text\n";
    // The chips are root's alone: no group to join.
    const std::string hint =
        "Permission denied (no group may open it: a udev rule can give a group the chips "
        "(PERMISSIONS in zrn5130(1) shows one))";
    struct Case {
        std::string chip;
        int open_error;  // of both chips
        std::string reason;
    };
    // A path and a label fail differently: the reason for a label lists the labels it was compared
    // with, while the one for a path lists names alone. When the chips cannot be opened, their
    // labels are unknown, so the reason for a label adds why the search came up empty.
    const Case cases[] = {
        {"pinctrl-rp1", 0,
         "no GPIO chip is labelled \"pinctrl-rp1\" (chips: gpiochip0 \"pinctrl-bcm2711\", "
         "gpiochip1 \"raspberrypi-exp-gpio\")"},
        {dir + "/gpiochip4", 0,
         "no GPIO chip at " + dir + "/gpiochip4 (chips: gpiochip0, gpiochip1)"},
        {dir + "/not-a-chip", 0,
         dir + "/not-a-chip is not a GPIO chip (Inappropriate ioctl for device)"},
        {header.path(), EACCES, header.path() + " cannot be opened: " + hint},
        {"pinctrl-bcm2711", EACCES,
         "no GPIO chip is labelled \"pinctrl-bcm2711\"; " + header.path() +
             " cannot be opened: " + hint},
    };
    for (const Case& c : cases) {
        // Set afresh on both chips for each case, so the refusal of one case does not carry over
        // and 0 lets the chips open.
        header.fail_open(c.open_error);
        expander.fail_open(c.open_error);
        GpioPort port = port_on(c.chip);
        port.write_io_byte(0x378, 0x07);
        EXPECT_EQ(port.take_error(), c.reason);
        EXPECT_TRUE(port.failed(0x378));
        // With no lines held there is no descriptor to wait on, and -1 says so.
        EXPECT_EQ(port.lock_events_fd(), -1);
        // Said once; tried again only once failures are forgotten.
        EXPECT_EQ(port.read_io_byte(0x379), 0);
        EXPECT_EQ(port.take_error(), std::nullopt);
        port.forget_failures();
        EXPECT_FALSE(port.failed(0x378));
        port.write_io_byte(0x378, 0x07);
        EXPECT_EQ(port.take_error(), c.reason);
    }
    // A chip whose group may use it (plugdev, say) names that group.
    const std::string group = test::give_to_group(header.path());
    header.fail_open(EACCES);
    GpioPort port = port_on(header.path());
    port.write_io_byte(0x378, 0x07);
    EXPECT_EQ(port.take_error(), header.path() +
                                     " cannot be opened: Permission denied (join group " + group +
                                     ": sudo usermod -aG " + group + " $USER, then log in again)");
    // Covers the whole test: none of the failures above got as far as requesting a line on this
    // chip.
    EXPECT_TRUE(calls_of(header, "request").empty());
}

TEST_F(GpioLink, ALineTheChipDoesNotHaveIsNamedWithTheChipsRange) {
    GpioPort port = port_on("raspberrypi-exp-gpio", {1, 2, 8, 3});
    port.write_io_byte(0x378, 0);
    EXPECT_EQ(port.take_error(),
              expander.path() + " has 8 lines (0-7): line 8 (strobe) is not one of them");
    EXPECT_TRUE(calls_of(expander, "request").empty());
    EXPECT_FALSE(expander.used(1));
}

TEST_F(GpioLink, ALineAnotherConsumerHoldsIsNamedWithItsConsumer) {
    header.hold(22, "spi0");
    GpioPort port = header_port();
    port.write_io_byte(0x378, 0x01);
    EXPECT_EQ(port.take_error(), header.path() + ": line 22 (strobe) is in use by \"spi0\"");
    EXPECT_EQ(header.level(17), 0);
    EXPECT_FALSE(header.used(17));
    // A repeated write after a failure stays silent and does not go back to the chip, which is why
    // the request count below is still 1.
    port.write_io_byte(0x378, 0x01);
    EXPECT_EQ(port.take_error(), std::nullopt);
    EXPECT_EQ(calls_of(header, "request").size(), 1u);

    // Once the line is free, the next try has all four.
    header.let_go(22);
    // Freeing the line is not enough by itself: the port remembers the failure and tries again
    // after this call.
    port.forget_failures();
    port.write_io_byte(0x378, 0x01);
    EXPECT_EQ(port.take_error(), std::nullopt);
    EXPECT_EQ(header.level(17), 1);

    // A second copy of the program finds them held by the first.
    GpioPort second = header_port();
    // The refused write of 0 must not reach the lines the first port holds, so the clock it raised
    // is still high at the end.
    second.write_io_byte(0x378, 0);
    EXPECT_EQ(second.take_error(),
              header.path() +
                  ": line 17 (clock) is in use by \"zrn5130\", line 27 (data) is in use by "
                  "\"zrn5130\", line 22 (strobe) is in use by \"zrn5130\", line 23 (lock) is in "
                  "use by \"zrn5130\"");
    EXPECT_EQ(header.level(17), 1);
}

// A program before this one left the outputs high.
void leave_lines_high(const std::string& chip) {
    // Talks to the chip through the kernel's own interface, so the starting state does not depend
    // on the class under test. The ASSERT checks leave this helper but not the calling test, so
    // the caller has to check the level itself.
    const int fd = ::open(chip.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Zeroed as a whole, because the kernel refuses a request whose padding is not zero.
    gpio_v2_line_request request{};
    request.num_lines = 3;
    request.offsets[0] = 17;
    request.offsets[1] = 27;
    request.offsets[2] = 22;
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    request.config.num_attrs = 1;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = 0b111;
    request.config.attrs[0].mask = 0b111;
    ASSERT_EQ(::ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &request), 0);
    ::close(request.fd);
    ::close(fd);
}

TEST_F(GpioLink, TheLinesAreRequestedOutputsLowAndLockAnInputWatchedForEdges) {
    leave_lines_high(header.path());
    // Without a line that is really high beforehand, finding it low later would prove nothing.
    ASSERT_EQ(header.level(22), 1);
    // Marks where the helper's calls end, so the comparison below starts with the port's own.
    const std::size_t before = header.calls().size();

    GpioPort port = header_port();
    EXPECT_EQ(port.read_bios_word(0), 0);
    // In the BIOS data area, the words at 8, 10 and 12 hold the base addresses of the first three
    // parallel ports. The link presents itself as a single port at 0x378, and the other entries
    // read 0.
    EXPECT_EQ(port.read_bios_word(8), 0x378);
    EXPECT_EQ(port.read_bios_word(10), 0);
    EXPECT_EQ(port.read_bios_word(12), 0);
    EXPECT_EQ(header.calls().size(), before);  // nothing is opened for the table

    // This first status read is what opens the chip and requests the lines.
    EXPECT_EQ(port.read_io_byte(0x379), 0);
    EXPECT_EQ(port.take_error(), std::nullopt);
    const auto cells = header.cells();
    for (uint32_t out : {17u, 27u, 22u}) {
        // The lines were high before, and the call list below holds no \"set\", so it is the
        // request itself that brings them low.
        EXPECT_EQ(cells.line[out].level, 0) << out;
        EXPECT_EQ(cells.line[out].flags, GPIO_V2_LINE_FLAG_OUTPUT) << out;
        EXPECT_STREQ(cells.line[out].consumer, "zrn5130");
    }
    EXPECT_EQ(cells.line[23].flags, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                                        GPIO_V2_LINE_FLAG_EDGE_FALLING);
    const std::vector<std::string> all = header.calls();
    // The chip is closed as soon as the request is granted. The requested lines have a descriptor
    // of their own, so the later \"get\" still works.
    const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"open", "chipinfo", "request 17,27,22,23", "close",
                                               "get 23=0"}));
}

TEST_F(GpioLink, ADataWriteSetsClockDataAndStrobeFromBitsZeroToTwo) {
    GpioPort port = header_port();
    // Steps of 13 run from 0 to 247 in 20 values. As 13 is odd, the low three bits pass through
    // all eight combinations, while the changing upper bits show that they have no effect on the
    // lines.
    for (int value = 0; value < 256; value += 13) {
        port.write_io_byte(0x378, static_cast<uint8_t>(value));
        const auto cells = header.cells();
        EXPECT_EQ(cells.line[17].level, value & 1) << value;
        EXPECT_EQ(cells.line[27].level, value >> 1 & 1) << value;
        EXPECT_EQ(cells.line[22].level, value >> 2 & 1) << value;
    }
    EXPECT_EQ(port.take_error(), std::nullopt);
    EXPECT_EQ(calls_of(header, "set").back(), "set 17=1 27=1 22=1");  // 247
}

TEST_F(GpioLink, OnlyTheLockLineShowsInTheStatusAndOnlyAt0x379) {
    GpioPort port = header_port();
    header.set_lock(true);
    // The lock line appears as bit 6 of the status byte, and the other bits stay 0.
    EXPECT_EQ(port.read_io_byte(0x379), 0x40);
    header.set_lock(false);
    EXPECT_EQ(port.read_io_byte(0x379), 0);
    header.set_lock(true);
    port.write_io_byte(0x378, 0x07);
    // Counted after the outputs were raised, so that the slice below holds just what turning to
    // other addresses causes.
    const std::size_t calls = header.calls().size();
    // Other addresses reach nothing, and turning to one lets the lines go
    // with the outputs low, as a parallel port is let go.
    for (int address : {0x378, 0x37A, 0x279, 0x3BD, 0, 1}) {
        EXPECT_EQ(port.read_io_byte(static_cast<uint16_t>(address)), 0) << address;
    }
    port.write_io_byte(0x278, 0x07);
    EXPECT_EQ(port.take_error(), std::nullopt);
    EXPECT_FALSE(port.failed(0x278));
    EXPECT_EQ(header.level(17), 0);
    EXPECT_FALSE(header.used(17));
    const std::vector<std::string> all = header.calls();
    // The seven accesses to other addresses together cause one reset and one release, with the
    // outputs brought low before the lines are given up.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(calls), all.end()),
              (std::vector<std::string>{"set 17=0 27=0 22=0", "release"}));
    EXPECT_EQ(port.read_io_byte(0x379), 0x40);  // requested again
}

TEST_F(GpioLink, ReleaseDrivesTheOutputsLowAndGivesTheLinesBack) {
    {
        // The inner block ends the port's life while the chip is still there to be inspected.
        GpioPort port = header_port();
        port.write_io_byte(0x378, 0x07);
        port.release();
        EXPECT_EQ(port.lock_events_fd(), -1);
        for (uint32_t line : {17u, 27u, 22u, 23u}) {
            EXPECT_EQ(header.level(line), 0) << line;
            EXPECT_FALSE(header.used(line)) << line;
        }
        const auto calls = header.calls();
        // Guards the index below, which would wrap around with fewer than two calls.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "set 17=0 27=0 22=0");
        EXPECT_EQ(calls.back(), "release");
        port.write_io_byte(0x378, 0x05);  // a later use requests them anew
        EXPECT_EQ(header.level(22), 1);
    }
    // So does the link going.
    EXPECT_EQ(header.level(22), 0);
    EXPECT_FALSE(header.used(22));
    EXPECT_EQ(header.calls().back(), "release");
}

TEST_F(GpioLink, TheRequestTurnsReadableOnEachEdgeOfTheLockLine) {
    GpioPort port = header_port();
    // The lines have to be requested first, as the descriptor exists only while they are held.
    port.write_io_byte(0x378, 0);
    const int fd = port.lock_events_fd();
    ASSERT_GE(fd, 0);
    pollfd ready{fd, POLLIN, 0};
    // The wait of 20 ms ends with nothing to read: requesting the lines does not count as an edge.
    EXPECT_EQ(::poll(&ready, 1, 20), 0);
    EXPECT_TRUE(port.take_lock_edges().empty());

    header.set_lock(true);
    // The 2000 ms are an upper limit, as poll returns once the edge arrives. Stopping on failure
    // here and on the count below keeps edges[0] from being read in an empty list.
    ASSERT_EQ(::poll(&ready, 1, 2000), 1);
    auto edges = port.take_lock_edges();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_TRUE(edges[0].rising);
    EXPECT_GT(edges[0].time_ns, 0u);

    header.set_lock(false);
    ASSERT_EQ(::poll(&ready, 1, 2000), 1);
    edges = port.take_lock_edges();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_FALSE(edges[0].rising);
    // Taking the edges has emptied the queue, so a poll that does not wait finds the descriptor no
    // longer readable. Otherwise a loop waiting on it would spin.
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
}

}  // namespace
}  // namespace zrn
