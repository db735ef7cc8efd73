// The SCPI server's tables: the errors with their texts, the words a
// parameter may be chosen from, and numbers with units, MIN, MAX and DEF.
#include "app/server/scpi_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "app/server/scpi_errors.h"
#include "app/server/scpi_parser.h"

namespace zrn::server {
namespace {

// Runs over the server's whole error table, so a row added later is checked with no change here.
// The insert into the set reports false for a code already seen, which is how a duplicate row
// shows up.
TEST(ScpiErrors, EachCodeHasOneRowAndAnswersWithItsTextAndDetail) {
    std::set<int> codes;
    for (const ErrorRow& r : error_table()) {
        EXPECT_TRUE(codes.insert(r.code).second) << r.code << " twice";
        EXPECT_FALSE(r.text.empty()) << r.code;
        // The lookup by code has to lead back to the row's own text.
        EXPECT_EQ(standard_error_text(r.code), r.text);
    }
    EXPECT_EQ(standard_error(scpi_error::no_error).text, "No error");
    // A detail is joined to the standard text with "; ", while the code stays that of the table
    // row.
    const ScpiError e = standard_error(scpi_error::data_out_of_range, "from 0 to 255");
    EXPECT_EQ(e.code, -222);
    EXPECT_EQ(e.text, "Data out of range; from 0 to 255");
    EXPECT_EQ(standard_error(scpi_error::link_failed, "the port went away").text,
              "Link failed; the port went away");
}

TEST(ScpiChoices, AWordNamesAChoiceByItsShortOrLongFormOnly) {
    struct Case {
        std::span<const Choice> choices;
        std::string_view word;
        std::optional<int> value;
    };
    // Matching is by whole form, not by prefix: FIX and FIXED both give 0, but FIXE, which lies
    // between them, gives nothing. Two words may share a value, as CW and FIX do.
    const Case cases[] = {
        {frequency_modes, "CW", 0},
        {frequency_modes, "FIX", 0},
        {frequency_modes, "FIXED", 0},
        {frequency_modes, "FIXE", std::nullopt},
        {frequency_modes, "FI", std::nullopt},
        {frequency_modes, "LIST", 1},
        {frequency_modes, "LIS", std::nullopt},
        {frequency_modes, "", std::nullopt},
        {device_modes, "SA7025", 0},
        {device_modes, "SA", std::nullopt},
        {device_modes, "EPM", 1},
        {endless_count, "INF", 1},
        {endless_count, "INFINITY", 1},
        {endless_count, "INFIN", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose(c.choices, c.word), c.value) << c.word;
    // The way back has to pick one word: value 0 can be entered as CW or FIX but is answered as
    // CW, and INFINITY is answered in its short form, INF.
    EXPECT_EQ(choice_answer(frequency_modes, 0), "CW");
    EXPECT_EQ(choice_answer(frequency_modes, 1), "LIST");
    EXPECT_EQ(choice_answer(endless_count, 1), "INF");
}

// Runs the text through the real line parser behind a dummy header X, so units, quoted strings and
// words reach numeric_value as they would from a client's line.
Parameter parameter_of(std::string_view text) {
    const ParsedLine p = parse_line("X " + std::string(text));
    EXPECT_FALSE(p.error) << text;
    // EXPECT_FALSE records a failure but does not return, so this guard keeps the indexing below
    // off empty lists.
    if (p.error || p.units.empty() || p.units[0].parameters.empty()) return {};
    return p.units[0].parameters[0];
}

// The 6 is a power of ten: the result is in units of 10^6 Hz, so 900125000 comes out as 900.125.
// With no limits given, MAX is refused.
constexpr NumericParameter in_mhz{Quantity::frequency, 6, std::nullopt};
constexpr NumericParameter in_seconds{Quantity::time, 0, std::nullopt};

TEST(ScpiUnits, ANumberIsTakenInItsUnitAndGivenInTheOneWanted) {
    struct Case {
        std::string_view text;
        NumericParameter wanted;
        double value;
    };
    // A bare number is in Hz or seconds. 900125 KHZ is 900125 * 10^3 / 10^6 = 900.125. The M of
    // MHZ is mega, but that of MS is milli.
    const Case cases[] = {
        {"900125000", in_mhz, 900.125},
        {"900125 KHZ", in_mhz, 900.125},
        {"900.125 MHZ", in_mhz, 900.125},
        {"900.125MAHZ", in_mhz, 900.125},
        {"1.5 GHZ", in_mhz, 1500.0},
        {"2.5e6 HZ", in_mhz, 2.5},
        {"0.25", in_seconds, 0.25},
        {"250 MS", in_seconds, 0.25},
        {"10 US", in_seconds, 1e-5},
        {"3 S", in_seconds, 3.0},
        {"1.5 GHZ", {Quantity::frequency, 0, std::nullopt}, 1.5e9},
    };
    for (const Case& c : cases) {
        const auto v = numeric_value(parameter_of(c.text), c.wanted);
        ASSERT_TRUE(v) << c.text;
        // The comparison is exact, so scaling must land on the very double the literal gives, as
        // 1e-5 for 10 US.
        EXPECT_EQ(*v, c.value) << c.text;
    }
}

TEST(ScpiUnits, AnotherUnitOrKindIsRefusedWithItsError) {
    struct Case {
        std::string_view text;
        NumericParameter wanted;
        int code;
        std::string_view message;
    };
    // A suffix of another quantity gives -131 with the units that would do, and a quoted string
    // gives -104 even though it holds a digit.
    const Case cases[] = {
        {"1 MS", in_mhz, -131, "Invalid suffix; frequencies are in HZ, KHZ, MHZ or GHZ"},
        {"1 KHZ", in_seconds, -131, "Invalid suffix; seconds are in S, MS or US"},
        {"1 DBM", in_mhz, -131, "Invalid suffix; frequencies are in HZ, KHZ, MHZ or GHZ"},
        {"'1'", in_mhz, -104, "Data type error"},
        {"MAX", in_mhz, -224, "Illegal parameter value"},  // no limits, no MAX
    };
    for (const Case& c : cases) {
        const auto v = numeric_value(parameter_of(c.text), c.wanted);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().code, c.code) << c.text;
        EXPECT_EQ(v.error().text, c.message) << c.text;
    }
}

TEST(ScpiUnits, MinMaxAndDefAreAParametersLimits) {
    // The limits stand in the order minimum, maximum, default.
    const NumericParameter dwell{Quantity::time, 0, NumericLimits{0.0, 3600.0, 0.001}};
    struct Case {
        std::string_view text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"MIN", 0.0},        {"minimum", 0.0},       {"MAX", 3600.0},
        {"MAXIMUM", 3600.0}, {"DEF", 0.001},         {"Default", 0.001},
        {"5 MS", 0.005},     {"MINI", std::nullopt}, {"UP", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto v = numeric_value(parameter_of(c.text), dwell);
        // Checks acceptance and refusal alike; once both sides agree, c.value can be read whenever
        // v holds a number.
        ASSERT_EQ(v.ok(), c.value.has_value()) << c.text;
        if (v) {
            EXPECT_EQ(*v, *c.value) << c.text;
        }
    }
    // The limits are in the unit wanted, whatever unit a number comes in.
    const NumericParameter main{Quantity::frequency, 6, NumericLimits{0.0, 2000.0, 900.0}};
    // MAX gives 2000 as stored, not divided by 10^6 again, while 2 GHZ is scaled: 2 * 10^9 / 10^6
    // = 2000.
    EXPECT_EQ(*numeric_value(parameter_of("MAX"), main), 2000.0);
    EXPECT_EQ(*numeric_value(parameter_of("2 GHZ"), main), 2000.0);
}

}  // namespace
}  // namespace zrn::server
