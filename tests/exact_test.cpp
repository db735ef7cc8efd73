// Exact frequencies: decimal text in, ratios and decimal text out.
#include "core/exact.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace zrn {
namespace {

TEST(Exact, ParsesDecimalsExactlyOrNotAtAll) {
    // The largest limit a caller can pass, for the cases that are not about the limit.
    const int64_t big = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* text;
        int decimals;
        int64_t max;
        std::optional<int64_t> value;
    };
    // The value is the text times ten to the power of decimals: .5 with 3 gives 500. The limit
    // itself is accepted and one unit more refused, as the two cases around 2000 show.
    const Case cases[] = {
        {"900.025", 9, big, 900'025'000'000},
        {"900", 9, big, 900'000'000'000},
        {".5", 3, big, 500},
        {"7.", 0, big, 7},
        {"0.000000001", 9, big, 1},
        {"1.5000000000000", 9, big, 1'500'000'000},  // zeros past the last decimal
        {"0.0000000001", 9, big, std::nullopt},      // a tenth of the unit
        {"2000.000000001", 9, 2'000'000'000'000, std::nullopt},
        {"2000", 9, 2'000'000'000'000, 2'000'000'000'000},
        {"99999999999999999999", 0, big, std::nullopt},
        {"", 9, big, std::nullopt},
        {".", 9, big, std::nullopt},
        {"1.2.3", 9, big, std::nullopt},
        {"-1", 9, big, std::nullopt},
        {"1e3", 9, big, std::nullopt},
        {" 1", 9, big, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_scaled(c.text, c.decimals, c.max), c.value) << c.text;
}

TEST(Exact, RatiosAreReducedAndRefusedBeyondSixtyFourBits) {
    // The sign moves to the numerator and the denominator stays positive.
    EXPECT_EQ(ratio(6, -4), (Ratio{-3, 2}));
    EXPECT_EQ(ratio(0, 7), (Ratio{0, 1}));
    EXPECT_EQ(ratio(1, 0), std::nullopt);
    // No power of two is divisible by 3, so nothing cancels and the numerator stays too large.
    EXPECT_EQ(ratio(Wide{1} << 70, 3), std::nullopt);
    EXPECT_EQ(ratio(Wide{3} << 70, Wide{3} << 68), (Ratio{4, 1}));  // reduced first
    EXPECT_EQ(minus(Ratio{1, 3}, Ratio{1, 2}), (Ratio{-1, 6}));
    EXPECT_EQ(compare(Ratio{1, 3}, Ratio{1, 2}), -1);
    const int64_t big = std::numeric_limits<int64_t>::max();
    // The cross products, big * (big - 2) and (big - 1) squared, differ by just 1 and need about
    // 126 bits, so neither 64-bit nor floating-point arithmetic would tell these apart.
    EXPECT_EQ(compare(Ratio{big, big - 1}, Ratio{big - 1, big - 2}), -1);
}

TEST(Exact, WritesDecimalsRoundedHalfAwayFromZero) {
    struct Case {
        Ratio value;
        // The value is divided by ten to the power of shift and written with places decimals. sign
        // asks for a plus on values not below zero; trim drops trailing zeros, and the point with
        // them if none are left.
        int shift, places;
        bool sign, trim;
        const char* text;
    };
    // 10'000'000'000 / 3 with a shift of 6 is 3333.3333..., cut to 3333.333, while twice that
    // rounds up to 6666.667. The halves show the direction: 1/2 gives 1 and -1/2 gives -1.
    const Case cases[] = {
        {{900'025'000'000, 1}, 9, 6, false, false, "900.025000"},
        {{900'025'000'000, 1}, 9, 9, false, true, "900.025"},
        {{900'000'000'000, 1}, 9, 6, false, true, "900"},
        {{10'000'000'000, 3}, 6, 3, false, false, "3333.333"},
        {{20'000'000'000, 3}, 6, 3, false, false, "6666.667"},
        {{-229, 1}, 3, 3, true, false, "-0.229"},
        {{1, 2}, 0, 0, false, false, "1"},
        {{-1, 2}, 0, 0, false, false, "-1"},
        {{-1, 3}, 0, 0, true, false, "+0"},  // rounds to zero: no minus sign
        {{0, 1}, 3, 3, true, false, "+0.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decimal_text(c.value, c.shift, c.places, c.sign, c.trim), c.text) << c.text;
}

}  // namespace
}  // namespace zrn
