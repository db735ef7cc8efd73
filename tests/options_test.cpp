// The command line of the interactive program.
#include "app/options.h"

#include <gtest/gtest.h>

namespace zrn {
namespace {

TEST(Options, ParsesTheKnownOptionsAndRefusesTheRest) {
    using Args = std::vector<std::string_view>;
    auto ok = [](const Args& a) { return parse_options(a).value(); };
    EXPECT_FALSE(ok({}).simulate);
    EXPECT_TRUE(ok({"--simulate"}).simulate);
    EXPECT_EQ(ok({"--trace", "x.vcd", "--simulate"}).trace, "x.vcd");
    EXPECT_EQ(ok({"--trace=y.vcd"}).trace, "y.vcd");
    EXPECT_TRUE(ok({"--help"}).help);
    EXPECT_TRUE(ok({"--version"}).version);
    for (const Args& bad : {Args{"--trace"}, Args{"--bogus"}, Args{"extra"}, Args{"--trace="}}) {
        EXPECT_FALSE(parse_options(bad).ok());
    }
}

}  // namespace
}  // namespace zrn
