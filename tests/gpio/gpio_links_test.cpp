// zrn5130 links on emulated GPIO chips: each chip's path, name, label and
// line count, read without requesting a line, and a --link text that names
// it.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/commands/json.h"
#include "app/link_stack.h"
#include "fake_gpiochip.h"
#include "harness.h"
#include "platform/clock.h"
#include "platform/links/gpio/gpio_port.h"
#include "support/json_schema.h"

namespace zrn {
namespace {

// Checks how GPIO chips are found and offered to the user, both through gpio_chips_present and
// through the links command in its text and JSON forms. Two emulated chips live in a scratch
// directory that takes the place of the system's device directory, and the tests read back the
// chips' call records to see how they were touched. The last test closes the circle by filling in
// the offered link text and passing it to choose_link. Both chips are created from dir(), so
// scratch must stay declared before them.
class GpioLinks : public ::testing::Test {
  protected:
    // Both streams are emptied first, so out and err hold the output of the latest call alone. The
    // link places all point into the scratch directory, which keeps the host's own ports out of
    // the results; the proc and parport entries are not created, so no parallel port turns up.
    int run(std::vector<std::string_view> args) {
        out.str("");
        err.str("");
        VirtualClock clock;
        CliContext context{out, err, clock, {}, scratch.path()};
        context.link_places = {(scratch.path() / "proc").string(),
                               (scratch.path() / "parport").string(), dir()};
        return run_cli(args, context);
    }
    std::string dir() const { return scratch.path().string(); }

    test::TempDir scratch;
    fake::GpioChipDevice first{dir() + "/gpiochip0",
                               fake::ChipSetup{"gpiochip0", "pinctrl-bcm2711", 58, {}}};
    fake::GpioChipDevice second{dir() + "/gpiochip10",
                                fake::ChipSetup{"gpiochip10", "INTC1055:00", 24, {}}};
    std::ostringstream out, err;
};

TEST_F(GpioLinks, ListsEveryChipByNumberAndRequestsNoLine) {
    first.hold(4, "spi0");
    const auto chips = gpio_chips_present(dir());
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[0].path, dir() + "/gpiochip0");
    EXPECT_EQ(chips[0].name, "gpiochip0");
    EXPECT_EQ(chips[0].label, "pinctrl-bcm2711");
    EXPECT_EQ(chips[0].lines, 58u);
    EXPECT_EQ(chips[0].problem, "");
    EXPECT_EQ(chips[1].label, "INTC1055:00");
    EXPECT_EQ(chips[1].lines, 24u);
    // The whole record is compared, so a line request or a second open of either chip would fail
    // here.
    for (const auto* chip : {&first, &second})
        EXPECT_EQ(chip->calls(), (std::vector<std::string>{"open", "chipinfo", "close"}));
    EXPECT_TRUE(first.used(4));  // another consumer's line stays its own
}

TEST_F(GpioLinks, AChipThatRefusesTheUserIsListedWithTheReason) {
    // The first chip stays readable, so this also checks that one refusal does not cut the list
    // short.
    second.fail_open(EACCES);
    const auto chips = gpio_chips_present(dir());
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[1].label, "");
    EXPECT_EQ(chips[1].problem, dir() + "/gpiochip10 cannot be opened: Permission denied (no "
                                        "group may open it: a udev rule can give a group the "
                                        "chips (PERMISSIONS in zrn5130(1) shows one))");
    // The same refusal seen through the command: the listing still succeeds with status 0, and the
    // chip's entry carries the reason.
    ASSERT_EQ(run({"links", "--json"}), 0) << err.str();
    const auto doc = commands::Json::parse(out.str());
    const auto& links = doc.at("links");
    ASSERT_EQ(links.size(), 3u);  // two chips and the simulated board
    for (const std::string& fault : test::output_faults(nlohmann::json::parse(out.str()), "links"))
        ADD_FAILURE() << fault;
    EXPECT_EQ(links[0].at("may_open"), true);
    EXPECT_EQ(links[1].at("kind"), "gpio");
    EXPECT_EQ(links[1].at("may_open"), false);
    EXPECT_EQ(links[1].at("problem"), chips[1].problem);
    EXPECT_TRUE(doc.at("none").contains("ppdev"));
}

// The text each chip is offered with selects that chip once its line
// numbers are filled in.
TEST_F(GpioLinks, TheOfferedLinkSelectsTheChip) {
    ASSERT_EQ(run({"links"}), 0) << err.str();
    EXPECT_NE(out.str().find("GPIO lines:\n"
                             "  --link gpio:" + dir() + "/gpiochip0:clock=N,data=N,strobe=N,lock=N\n"
                             "      gpiochip0 \"pinctrl-bcm2711\", 58 lines (N: the line offsets "
                             "wired to the board)\n"),
              std::string::npos)
        << out.str();
    // Runs the command again for its JSON form. This replaces the contents of out, so the text
    // form has to be checked before this point.
    const auto doc = [&] {
        run({"links", "--json"});
        return commands::Json::parse(out.str());
    }();
    for (const auto& link : doc.at("links")) {
        // The simulated board is listed too, but its link has no line numbers to fill in.
        if (link.at("kind") != "gpio") continue;
        std::string text = link.at("link");
        const std::string roles = "clock=N,data=N,strobe=N,lock=N";
        ASSERT_TRUE(text.ends_with(roles)) << text;
        // Swaps the placeholder tail for real offsets, so that \"gpio:DIR/gpiochip0:clock=N,...\"
        // becomes \"gpio:DIR/gpiochip0:clock=17,...\". The chip part in front is left exactly as
        // offered.
        text.replace(text.size() - roles.size(), roles.size(), "clock=17,data=27,strobe=22,lock=23");
        // The view points into text, which therefore must not change or go away until the link has
        // been chosen.
        const std::vector<std::string_view> named{text};
        const auto chosen = choose_link(named);
        ASSERT_TRUE(chosen) << chosen.reason();
        EXPECT_EQ(chosen->gpio.chip, link.at("path").get<std::string>());
    }
}

}  // namespace
}  // namespace zrn
