// The reader the tests read the program's traces with: the words come out
// as core's wire decoder reads the same writes, and a damaged trace is
// refused rather than read into something.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lines.h"
#include "core/wire.h"
#include "harness.h"
#include "platform/links/trace_port.h"
#include "sim/sim_port.h"
#include "support/vcd.h"

namespace zrn {
namespace {

// Two bits (1, then 0) clocked in, the strobe raised and let fall, and a
// third bit clocked in after it: one write every 10 us.
const std::vector<uint8_t> writes{line::data,   line::data | line::clock,
                                  line::data,   0,
                                  line::clock,  0,
                                  line::strobe, 0,
                                  line::clock,  0};

// The program's own trace of the writes.
std::string trace_of(const std::vector<uint8_t>& values) {
    const test::TempDir dir;
    VirtualClock clock;
    SimulatedPort port(clock);
    {
        auto opened = TracePort::open(port, clock, (dir / "t.vcd").string());
        if (!opened.ok()) throw std::runtime_error(opened.reason());
        for (const uint8_t value : values) {
            clock.advance_us(10);
            (*opened)->write_io_byte(SimulatedPort::base, value);
        }
    }
    return test::read_file(dir / "t.vcd");
}

TEST(VcdReader, ReadsTheWordsAsTheWireDecoderReadsTheWrites) {
    const test::vcd::Trace t =
        test::vcd::parse(trace_of(writes) + "#200\n1$\n#300\n0$\n#400\n1$\n");
    EXPECT_TRUE(t.complete);
    EXPECT_EQ(t.names, (std::map<char, std::string>{
                           {'!', "clock"}, {'"', "data"}, {'#', "strobe"}, {'$', "lock"}}));
    std::vector<wire::Decoder::Word> words;
    for (const auto& w : t.words)
        words.push_back(w.decoded());
    EXPECT_EQ(words, wire::decode(writes));
    ASSERT_EQ(t.words.size(), 1u);
    EXPECT_EQ(t.words[0].bits, 1u);
    EXPECT_EQ(t.words[0].latched_us, 70);
    EXPECT_EQ(t.words[0].strobe_high_us, 10);
    EXPECT_EQ(t.last_strobe_fall_us, 80);
    EXPECT_EQ(t.pending_bits, 1);
    EXPECT_EQ(t.lines_at_end, 0);
    EXPECT_EQ(t.lock_rose_us, 200);
    EXPECT_EQ(t.lock_rises, (std::vector<int64_t>{200, 400}));
    EXPECT_EQ(t.levels_at_end(),
              (std::map<std::string, char>{
                  {"clock", '0'}, {"data", '0'}, {"strobe", '0'}, {"lock", '1'}}));
    ASSERT_FALSE(t.changes.empty());
    EXPECT_EQ(t.changes.front().text(), "0!");  // the initial values come first
    EXPECT_EQ(t.changes.front().time_us, 0);
}

// Each a trace the program does not write: parse() refuses it.
TEST(VcdReader, RefusesWhatTheProgramDoesNotWrite) {
    const std::string good = trace_of(writes);
    const auto without = [&](const std::string& part) {
        std::string text = good;
        const auto at = text.find(part);
        if (at == std::string::npos) throw std::logic_error(part + " is not in the trace");
        return text.erase(at, part.size());
    };
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"an undeclared wire", good + "#200\n1%\n"},
        {"a level that is no level", good + "#200\nx!\n"},
        {"a time that goes back", good + "#50\n1!\n"},
        {"a time that is no number", good + "#2x0\n1!\n"},
        {"two changes on a line", good + "#200\n1!0\"\n"},
        {"a blank line", good + "\n"},
        {"a change before any time", without("#0\n")},
        {"no end of the definitions", without("$enddefinitions $end\n")},
        {"no initial values", without("$dumpvars\n")},
        {"cut off in a line", good.substr(0, good.size() - 1)},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(test::vcd::parse(c.text), std::runtime_error) << c.text;
    }
    // A wire declared twice.
    std::string twice = good;
    twice.insert(twice.find("$upscope"), "$var wire 1 ! clock $end\n");
    EXPECT_THROW(test::vcd::parse(twice), std::runtime_error);
}

// A trace still being written: what its whole lines hold so far.
TEST(VcdReader, ReadsATraceSoFarWithoutItsCutOffLine) {
    const std::string good = trace_of(writes);
    EXPECT_FALSE(test::vcd::parse_so_far("").complete);
    EXPECT_TRUE(test::vcd::parse_so_far("$version zrn51").changes.empty());

    // Cut after the strobe rose: the word is latched, nothing clocked since.
    const std::string to_strobe = good.substr(0, good.find("1#\n") + 3);
    const auto t = test::vcd::parse_so_far(to_strobe + "#8");
    EXPECT_FALSE(t.complete);
    EXPECT_EQ(t.words.size(), 1u);
    EXPECT_EQ(t.pending_bits, 0);
    EXPECT_EQ(t.lines_at_end, line::strobe);
    EXPECT_THROW(test::vcd::parse(to_strobe + "#8"), std::runtime_error);
    EXPECT_THROW(test::vcd::parse_so_far(to_strobe + "#90\n1%\n"), std::runtime_error);
}

}  // namespace
}  // namespace zrn
