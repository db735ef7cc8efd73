// The wire protocol on its own: one word to its writes and waits, the strobe
// pause table, and reading writes back into words.
#include "core/wire.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using zrn::wire::Decoder;
using zrn::wire::Pause;
using zrn::wire::Step;
using Op = Step::Op;

// Entries 0..23 of a 24-bit word value.
std::array<int, 24> entries_of(uint32_t value) {
    // Entry k is bit k, so entry 0 holds the lowest bit. Bits above 23 are dropped, which is why
    // the 32-entry word further down is filled by its own loop.
    std::array<int, 24> e{};
    for (std::size_t k = 0; k < e.size(); ++k)
        e[k] = static_cast<int>((value >> k) & 1u);
    return e;
}

// Keeps what reaches the port, in order, and drops the waits and the key pause. Both write
// operations count, since the decoder sees values on the lines and not which operation put them
// there.
std::vector<uint8_t> writes_of(const std::vector<Step>& steps) {
    std::vector<uint8_t> out;
    for (const Step& s : steps) {
        if (s.op == Op::write || s.op == Op::write_outword)
            out.push_back(static_cast<uint8_t>(s.value));
    }
    return out;
}

// The lowest entry goes out first: 0x49 has bits 0, 3 and 6 set, hence the ones at positions 0, 3
// and 6 of the list.
TEST(Wire, TheBWordGoesOutAsListed) {
    // 80 80 49: positions 0-7, 8-15, 16-23 as they go out.
    const std::vector<int> bits{1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0,
                                0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    std::vector<Step> expected;
    for (int b : bits) {
        // Data is on bit 1 and the clock on bit 0. A one goes out as 2, 3, 2: the data is in place
        // before the clock rises and stays until it has fallen, so the sample taken on the rising
        // edge is stable.
        for (int v : {2 * b, 2 * b + 1, 2 * b}) {
            expected.push_back({Op::wait_ms, 1});
            expected.push_back({Op::write_outword, v});
        }
    }
    // After the last bit the lines are cleared before the strobe, bit 2, goes high, and the pause
    // falls while it is high. These are plain writes, not write_outword, and the comparison below
    // tells the two apart.
    expected.push_back({Op::wait_ms, 1});
    expected.push_back({Op::write, 0});
    expected.push_back({Op::wait_ms, 1});
    expected.push_back({Op::write, 4});
    expected.push_back({Op::busy_wait, 100});
    expected.push_back({Op::write, 0});

    const auto entries = entries_of(0x808049);
    EXPECT_EQ(zrn::wire::word_steps(entries, Pause{Pause::Kind::counts, 100}), expected);
}

// Each entry costs three waits of 1 ms and the ending two more: 24 x 3 + 2 = 74, and 32 x 3 + 2 =
// 98 for the long word. The strobe pause is not counted in milliseconds and adds nothing here.
TEST(Wire, AWordTakesSeventyFourMillisecondsOfWaits) {
    const auto entries = entries_of(0);
    int waited = 0;
    for (const Step& s : zrn::wire::word_steps(entries, Pause{})) {
        if (s.op == Op::wait_ms) waited += s.value;
    }
    EXPECT_EQ(waited, 74);
    const std::array<int, 32> long_word{};
    waited = 0;
    for (const Step& s : zrn::wire::word_steps(long_word, Pause{})) {
        if (s.op == Op::wait_ms) waited += s.value;
    }
    EXPECT_EQ(waited, 98);
}

// The lowest bits of the entries are 0, 1, 1, 0, 1, 0, 1, 0, and with entry 0 as bit 0 that reads
// back as 0b01010110. Negative entries follow the same rule: -1 is odd and sends a one, -2 sends a
// zero.
TEST(Wire, AFlagOutOfRangeDrivesOnlyTheDataLine) {
    // Entries as a flag can hold them: the lowest bit is the data bit.
    const std::vector<int> entries{2, 3, -1, 12, 255, -2, 1, 0};
    const auto steps = zrn::wire::word_steps(entries, Pause{});
    const auto writes = writes_of(steps);
    ASSERT_EQ(writes.size(), entries.size() * 3 + 3);
    for (std::size_t i = 0; i < entries.size() * 3; ++i) {
        // Only data and clock may move while bits go out. A stray bit 2 would raise the strobe and
        // latch the word before it is complete.
        EXPECT_EQ(writes[i] & ~0x03, 0) << "write " << i << " = " << int{writes[i]};
    }
    const auto words = zrn::wire::decode(writes);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].count, 8);
    EXPECT_EQ(words[0].bits, 0b01010110u);
}

struct PauseCase {
    bool long_word;
    int word;
    int16_t strobe;
    int16_t devmode;
    Pause expected;
};

// For short words a strobe setting of 0 is decided before the device mode: word 0 gets the key
// pause and the others 9500 counts in either mode. For the long word the mode comes first, so a
// nonzero mode gives 10000 counts even at 0. In mode 0 a positive setting is the count itself, and
// a negative one means no pause.
TEST(Wire, StrobePauseTable) {
    const Pause key{Pause::Kind::key, 0};
    const Pause none{};
    auto counts = [](int n) { return Pause{Pause::Kind::counts, n}; };
    const std::vector<PauseCase> cases{
        {false, 0, 0, 0, key},
        {false, 0, 0, 1, key},
        {false, 1, 0, 0, counts(9500)},
        {false, 4, 0, 1, counts(9500)},
        {false, 0, 100, 0, counts(100)},
        {false, 3, 32767, 0, counts(32767)},
        {false, 2, -5, 0, none},
        {false, 0, 100, 1, counts(10000)},
        {false, 3, -5, 1, counts(10000)},
        {false, 1, 7, 2, counts(10000)},
        {true, 0, 0, 0, none},
        {true, 0, -1, 0, none},
        {true, 0, 100, 0, counts(100)},
        {true, 0, 0, 1, counts(10000)},
        {true, 0, -1, 5, counts(10000)},
    };
    for (const PauseCase& c : cases) {
        const Pause got = c.long_word ? zrn::wire::long_word_pause(c.strobe, c.devmode)
                                      : zrn::wire::short_word_pause(c.word, c.strobe, c.devmode);
        EXPECT_EQ(got, c.expected) << (c.long_word ? "long" : "short") << " word " << c.word
                                   << " strobe " << c.strobe << " devmode " << c.devmode;
    }
}

TEST(Wire, PausesSitBetweenStrobeHighAndLow) {
    const auto entries = entries_of(0);
    const auto with_key = zrn::wire::word_steps(entries, Pause{Pause::Kind::key, 0});
    ASSERT_GE(with_key.size(), 3u);
    EXPECT_EQ(with_key[with_key.size() - 3], (Step{Op::write, 4}));
    EXPECT_EQ(with_key[with_key.size() - 2], (Step{Op::wait_key, 0}));
    EXPECT_EQ(with_key.back(), (Step{Op::write, 0}));
    // A pause of no kind leaves no step behind, so the write of 4 is directly followed by the
    // final write.
    const auto without = zrn::wire::word_steps(entries, Pause{});
    EXPECT_EQ(without[without.size() - 2], (Step{Op::write, 4}));
}

TEST(Wire, DecoderTakesDataOnRisingClockAndLatchesOnRisingStrobe) {
    // Data changing while the clock is high is not sampled again; a strobe
    // held high latches once; bits clocked after a strobe start a new word.
    const std::vector<uint8_t> writes{0, 2, 3, 1, 3, 0, 1, 1, 0, 4, 4, 0, 3, 2, 4, 0, 4};
    // Clock edges fall at the first 3 (data 1) and at the 1 after the next 0 (data 0), so the
    // first 4 latches two bits, 0b01. The repeated 4 is no new edge. One more bit and a strobe
    // give the second word, and the last strobe, with nothing clocked since, still yields a word
    // of count 0.
    const auto words = zrn::wire::decode(writes);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], (Decoder::Word{0b001, 2}));
    EXPECT_EQ(words[1], (Decoder::Word{0b1, 1}));
    EXPECT_EQ(words[2], (Decoder::Word{0, 0}));
}

// All five words run through one decoder as a single stream. Each ends with the lines low, so the
// next needs no reset, and the count is what separates a 24-bit word from the 32-bit one.
TEST(Wire, WordsRoundTripThroughTheDecoder) {
    std::vector<uint8_t> writes;
    for (uint32_t value : {0x808049u, 0xA00A74u, 0x000001u, 0xFFFFFFu}) {
        const auto entries = entries_of(value);
        const auto w = writes_of(zrn::wire::word_steps(entries, Pause{}));
        writes.insert(writes.end(), w.begin(), w.end());
    }
    std::array<int, 32> a1{};
    for (std::size_t k = 0; k < a1.size(); ++k)
        a1[k] = static_cast<int>((0x2B0D40FFu >> k) & 1u);
    const auto w = writes_of(zrn::wire::word_steps(a1, Pause{}));
    writes.insert(writes.end(), w.begin(), w.end());

    const auto words = zrn::wire::decode(writes);
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[0], (Decoder::Word{0x808049u, 24}));
    EXPECT_EQ(words[1], (Decoder::Word{0xA00A74u, 24}));
    EXPECT_EQ(words[2], (Decoder::Word{0x000001u, 24}));
    EXPECT_EQ(words[3], (Decoder::Word{0xFFFFFFu, 24}));
    EXPECT_EQ(words[4], (Decoder::Word{0x2B0D40FFu, 32}));
}

}  // namespace
