// The command line of the interactive program.
#include "app/options.h"

#include <gtest/gtest.h>

namespace zrn {
namespace {

using Args = std::vector<std::string_view>;
using Kind = LinkChoice::Kind;

Options ok(const Args& a) {
    return parse_options(a).value();
}

TEST(Options, ParsesTheKnownOptionsAndRefusesTheRest) {
    EXPECT_EQ(ok({}).link.kind, Kind::machine);
    EXPECT_EQ(ok({"--simulate"}).link.kind, Kind::simulated);
    EXPECT_EQ(ok({"--trace", "x.vcd", "--simulate"}).link.trace, "x.vcd");
    EXPECT_EQ(ok({"--trace=y.vcd"}).link.trace, "y.vcd");
    EXPECT_TRUE(ok({"--help"}).help);
    EXPECT_TRUE(ok({"--version"}).version);
    for (const Args& bad : {Args{"--trace"}, Args{"--bogus"}, Args{"extra"}, Args{"--trace="}}) {
        EXPECT_FALSE(parse_options(bad).ok());
    }
}

TEST(Options, TheLinkOptionNamesEachKindOfLinkAndOneLinkOnly) {
    EXPECT_EQ(ok({"--link", "ppdev"}).link.kind, Kind::machine);
    EXPECT_EQ(ok({"--link=sim"}).link.kind, Kind::simulated);
    EXPECT_EQ(ok({"--link", "sim", "--simulate"}).link.kind, Kind::simulated);

    const Options gpio =
        ok({"--link", "gpio:/dev/gpiochip0:clock=17,data=27,strobe=22,lock=23", "--trace", "t"});
    EXPECT_EQ(gpio.link.kind, Kind::gpio);
    EXPECT_EQ(gpio.link.gpio, (GpioWiring{"/dev/gpiochip0", {17, 27, 22, 23}}));
    EXPECT_EQ(gpio.link.trace, "t");

    struct Bad {
        Args args;
        const char* reason;
    };
    const Bad cases[] = {
        {{"--link"}, "--link needs a link"},
        {{"--link", "serial"},
         "--link takes ppdev, sim or gpio:CHIP:clock=N,data=N,strobe=N,lock=N, "
         "not \"serial\""},
        {{"--link="},
         "--link takes ppdev, sim or gpio:CHIP:clock=N,data=N,strobe=N,lock=N, not \"\""},
        {{"--simulate", "--link", "ppdev"}, "two different links are chosen: sim and ppdev"},
        {{"--link", "gpio:c:clock=1,data=2,strobe=3,lock=4", "--link",
          "gpio:c:clock=1,data=2,strobe=3,lock=5"},
         "two different links are chosen: gpio:c:clock=1,data=2,strobe=3,lock=4 and "
         "gpio:c:clock=1,data=2,strobe=3,lock=5"},
        {{"--link", "gpio:c:clock=1,data=2,strobe=3"},
         "--link gpio:c:clock=1,data=2,strobe=3: the GPIO link needs clock, data, strobe and lock "
         "lines; lock is missing"},
    };
    for (const Bad& c : cases) {
        const auto parsed = parse_options(c.args);
        ASSERT_FALSE(parsed.ok()) << c.reason;
        EXPECT_EQ(parsed.reason(), c.reason);
    }
}

}  // namespace
}  // namespace zrn
