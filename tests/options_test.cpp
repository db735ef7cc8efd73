// The command line of the interactive program.
#include "app/options.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace zrn {
namespace {

using Args = std::vector<std::string_view>;
using Kind = LinkChoice::Kind;

// Unwraps the result without checking it first, so it suits only argument lists the parser must
// accept. Refusal cases call parse_options directly and look at ok() and reason().
Options ok(const Args& a) {
    return parse_options(a).value();
}

TEST(Options, ParsesTheKnownOptionsAndRefusesTheRest) {
    EXPECT_EQ(ok({}).link.kind, Kind::machine);
    EXPECT_EQ(ok({"--simulate"}).link.kind, Kind::simulated);
    // A value may be the next argument or follow an equals sign. Here --simulate comes after the
    // file name, so it must not end up in the trace.
    EXPECT_EQ(ok({"--trace", "x.vcd", "--simulate"}).link.trace, "x.vcd");
    EXPECT_EQ(ok({"--trace=y.vcd"}).link.trace, "y.vcd");
    EXPECT_TRUE(ok({"--help"}).help);
    EXPECT_TRUE(ok({"--version"}).version);
    // Four ways to be refused: a value missing at the end, an unknown option, a bare word, and an
    // empty value after the equals sign. Only the refusal is checked here; the tables below
    // compare the wording.
    for (const Args& bad : {Args{"--trace"}, Args{"--bogus"}, Args{"extra"}, Args{"--trace="}}) {
        EXPECT_FALSE(parse_options(bad).ok());
    }
}

TEST(Options, TheLinkOptionNamesEachKindOfLinkAndOneLinkOnly) {
    EXPECT_EQ(ok({"--link", "ppdev"}).link.kind, Kind::machine);
    EXPECT_EQ(ok({"--link=sim"}).link.kind, Kind::simulated);
    // Both options name the simulated link, so they agree and are accepted; --simulate with ppdev
    // is refused below.
    EXPECT_EQ(ok({"--link", "sim", "--simulate"}).link.kind, Kind::simulated);

    const Options gpio =
        ok({"--link", "gpio:/dev/gpiochip0:clock=17,data=27,strobe=22,lock=23", "--trace", "t"});
    EXPECT_EQ(gpio.link.kind, Kind::gpio);
    // The offsets are held in the order clock, data, strobe, lock, so 17, 27, 22, 23 keeps the
    // order of the text.
    EXPECT_EQ(gpio.link.gpio, (GpioWiring{"/dev/gpiochip0", {17, 27, 22, 23}}));
    EXPECT_EQ(gpio.link.trace, "t");
    // A chip by number and lines by name, as gpioinfo shows them.
    EXPECT_EQ(ok({"--link", "gpio:0:clock=GPIO17,data=GPIO27,strobe=22,lock=23"}).link.gpio,
              (GpioWiring{"0", {0, 0, 22, 23}, {"GPIO17", "GPIO27", "", ""}}));

    // The FTDI link is read in every build, with or without libftdi1.
    const Options ftdi = ok({"--link=ftdi:s:0403:6014:FT1ZX3:lock=D7"});
    EXPECT_EQ(ftdi.link.kind, Kind::ftdi);
    // The device part contains colons of its own, yet lock=D7 must be split off behind it. The ids
    // 0403 and 6014 are read as hex and written back with 0x.
    EXPECT_EQ(ftdi.link.ftdi.device.open_string(), "s:0x0403:0x6014:FT1ZX3");
    // Only lock is given, as D7, so the last pin becomes 7 and the other three keep 0, 1 and 2.
    EXPECT_EQ(ftdi.link.ftdi.pins, (FtdiPins{0, 1, 2, 7}));

    struct Bad {
        // The arguments are views that own no text. String literals outlive the table; a temporary
        // std::string would not.
        Args args;
        const char* reason;
    };
    // Reasons are compared whole, so a change of wording must be made here too. Two conflicting
    // links are named in command-line order, with --simulate reported as sim.
    const Bad cases[] = {
        {{"--link"}, "--link needs a link"},
        {{"--link", "serial"},
         "--link takes ppdev, sim, gpio:CHIP:clock=N,data=N,strobe=N,lock=N or "
         "ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn], not \"serial\""},
        {{"--link="}, "--link needs a link"},
        {{"--link", ""}, "--link needs a link"},
        {{"--simulate", "--link", "ppdev"}, "two different links are chosen: sim and ppdev"},
        {{"--link", "gpio:c:clock=1,data=2,strobe=3,lock=4", "--simulate"},
         "two different links are chosen: gpio:c:clock=1,data=2,strobe=3,lock=4 and sim"},
        {{"--link", "gpio:c:clock=1,data=2,strobe=3"},
         "--link gpio:c:clock=1,data=2,strobe=3: the GPIO link needs clock, data, strobe and lock "
         "lines; lock is missing"},
        {{"--link", "ftdi:i:0403"},
         "--link ftdi:i:0403: \"i:0403\" needs a vendor and a product id: write "
         "s:VID:PID:SERIAL, i:VID:PID[:INDEX] or d:BUS/ADDRESS"},
    };
    for (const Bad& c : cases) {
        const auto parsed = parse_options(c.args);
        // A case wrongly accepted ends the test here, because there would be no reason to compare;
        // a wrong reason lets the remaining cases run.
        ASSERT_FALSE(parsed.ok()) << c.reason;
        EXPECT_EQ(parsed.reason(), c.reason);
    }
}

// Of an option given twice neither value is taken, whether they agree or
// not; --simulate and --link are two options that may name the same link.
TEST(Options, AnOptionGivenTwiceOrWithoutItsValueIsRefused) {
    struct Bad {
        Args args;
        const char* reason;
    };
    // Repeats count across both spellings, as in --link=sim followed by --link sim. A flag takes
    // no value, so --simulate=yes is unknown as a whole. In the last case the escape and bell
    // characters come back as \e and \a, so the message does not send them raw to the terminal.
    const Bad cases[] = {
        {{"--link", "ppdev", "--link", "sim"}, "--link given twice"},
        {{"--link=sim", "--link", "sim"}, "--link given twice"},
        {{"--link", "ftdi", "--link", "ftdi:d:1/5"}, "--link given twice"},
        {{"--trace", "a.vcd", "--trace=b.vcd"}, "--trace given twice"},
        {{"--simulate", "--simulate"}, "--simulate given twice"},
        {{"--version", "--version"}, "--version given twice"},
        {{"--trace="}, "--trace needs a file name"},
        {{"--trace", ""}, "--trace needs a file name"},
        {{"--simulate", "--trace"}, "--trace needs a file name"},
        {{"--simulate=yes"}, "unknown argument: --simulate=yes"},
        {{"--link", "sim", "\x1b]0;x\a"}, "unknown argument: $'\\e]0;x\\a'"},
    };
    for (const Bad& c : cases) {
        const auto parsed = parse_options(c.args);
        ASSERT_FALSE(parsed.ok()) << c.reason;
        EXPECT_EQ(parsed.reason(), c.reason);
    }
    // Help is the exception to the rule on repeats: --help and -h together are accepted.
    EXPECT_TRUE(ok({"--help", "-h", "--simulate"}).help);
    EXPECT_EQ(ok({"--simulate", "--link", "sim"}).link.kind, Kind::simulated);

    // Two values of one list reach the link's own check only from two options.
    const std::string_view gpios[] = {"gpio:c:clock=1,data=2,strobe=3,lock=4",
                                      "gpio:c:clock=1,data=2,strobe=3,lock=5"};
    // The two values differ only in the lock line, 4 against 5, so the comparison has to cover the
    // whole wiring and not just the kind or the chip.
    EXPECT_EQ(choose_link(gpios).reason(),
              "two different links are chosen: gpio:c:clock=1,data=2,strobe=3,lock=4 and "
              "gpio:c:clock=1,data=2,strobe=3,lock=5");
}

// The full-screen program names the link in use when it cannot be used.
TEST(Options, EachLinkHasTheNameItsMessagesUse) {
    EXPECT_EQ(link_name(ok({}).link), "parallel port");
    EXPECT_EQ(
        link_name(ok({"--link", "gpio:/dev/gpiochip0:clock=17,data=27,strobe=22,lock=23"}).link),
        "GPIO lines");
    EXPECT_EQ(link_name(ok({"--link", "ftdi"}).link), "FTDI adapter");
    EXPECT_EQ(link_name(ok({"--simulate"}).link), "simulated port");
}

// Built only where libftdi1 was found; elsewhere it is refused with the
// reason, before anything is driven.  Holds in either build.
TEST(Options, AnFtdiLinkIsBuiltOnlyWhereTheBuildHasFtdiSupport) {
    // Declared ahead of the link stack, so it is destroyed after it.
    VirtualClock clock;
    // Parsing accepts ftdi in every build, so ok() holds here and a refusal can come only from
    // build.
    const auto built = LinkStack::build(ok({"--link", "ftdi"}).link, clock, nullptr);
    // An ordinary if, so both branches are compiled in either build and only one runs.
    if (ftdi_supported) {
        ASSERT_TRUE(built.ok()) << built.reason();
        EXPECT_EQ((*built)->io().read_bios_word(8), 0x378);
    } else {
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.reason(),
                  "--link ftdi: this build has no FTDI support (libftdi1 was not found when it "
                  "was built; install libftdi1-dev and build again)");
    }
}

}  // namespace
}  // namespace zrn
