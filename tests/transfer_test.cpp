// The sequence rules of a transfer, on a recording link: which words go out
// in which order, what dlngflag remembers, where the speed-up wait falls, and
// where a failing port ends it.
#include "core/transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wire.h"
#include "core/word_fields.h"
#include "core/words.h"

namespace {

using zrn::transfer::Item;
using zrn::wire::Decoder;

class Recorder final : public zrn::transfer::Link {
  public:
    std::vector<uint8_t> writes;
    std::vector<std::string> events;  // waits other than the 1 ms ones, and the steps told
    std::vector<int> wanted;          // the answer to request()
    int asked = 0;
    int fail_after = -1;  // writes that reach the port before it fails; -1 never

    void write(uint8_t value) override {
        if (fail_after >= 0 && static_cast<int>(writes.size()) >= fail_after) return;
        writes.push_back(value);
    }
    void wait_milliseconds(int ms) override {
        if (ms != 1) events.push_back("wait " + std::to_string(ms));
    }
    void busy_wait(int counts) override { events.push_back("busy " + std::to_string(counts)); }
    void speed_up_wait() override {
        events.push_back("speed-up after " + std::to_string(writes.back()));
    }
    bool failed() override {
        return fail_after >= 0 && static_cast<int>(writes.size()) >= fail_after;
    }
    std::vector<int> request(const zrn::State&) override {
        ++asked;
        return wanted;
    }
    void sent(Item item) override { events.push_back(std::string(zrn::transfer::item_name(item))); }

    std::vector<Decoder::Word> words() const { return zrn::wire::decode(writes); }
};

class Transfer : public ::testing::Test {
  protected:
    zrn::State s;
    Recorder link;

    void SetUp() override {
        s.devmode = 1;
        s.pll1strobe = 100;
        s.pll1n = 1000, s.pll1nf = 3, s.pll1cn = 128, s.pll1fmod = 8;
        s.pll2na = 100, s.devnr = 10, s.devt = 2;
        zrn::assemble_words(s);
    }
    void assemble_long() {
        s.devlong = 1;
        zrn::assemble_words(s);
    }
    // Row w of map as a word on the wire.
    Decoder::Word row(int w, int len = 24) const {
        const auto& entries = s.map[static_cast<std::size_t>(w)];
        return {zrn::word_bits(std::span<const int>(entries.data(), static_cast<std::size_t>(len))),
                len};
    }
};

TEST_F(Transfer, TheDefaultSequenceIsDCBAAfterTheLinesAreReset) {
    s.sendflag = 1;
    const auto went = zrn::transfer::run(s, link);
    EXPECT_EQ(went, (std::vector<Item>{Item::d, Item::c, Item::b, Item::a}));
    EXPECT_EQ(link.asked, 1);
    ASSERT_FALSE(link.writes.empty());
    EXPECT_EQ(link.writes.front(), 0);
    EXPECT_EQ(link.words(), (std::vector<Decoder::Word>{row(3), row(2), row(1), row(0)}));
    // EPM: every word's strobe is held 10000 counts, and each is told once it is out.
    EXPECT_EQ(link.events, (std::vector<std::string>{"busy 10000", "D", "busy 10000", "C",
                                                     "busy 10000", "B", "busy 10000", "A"}));
    EXPECT_EQ(link.writes.back(), 0);
}

TEST_F(Transfer, RequestedWordsGoInTheOrderAsked) {
    s.sendflag = 1;
    link.wanted = {4, 0, 0, 2};
    EXPECT_EQ(zrn::transfer::run(s, link), (std::vector<Item>{Item::e, Item::a, Item::a, Item::c}));
    EXPECT_EQ(link.words(), (std::vector<Decoder::Word>{row(4), row(0), row(0), row(2)}));
}

// D goes once ahead of the first A1; a length other than 1 forgets that it
// went, so D goes every time.
TEST_F(Transfer, LongModeSendsDOnceAheadOfTheFirstA1) {
    assemble_long();
    s.sendflag = 1;
    EXPECT_EQ(zrn::transfer::run(s, link), std::vector<Item>{Item::d_a1});
    EXPECT_EQ(s.dlngflag, 1);
    EXPECT_EQ(link.words(), (std::vector<Decoder::Word>{row(3), row(0, 32)}));

    link.writes.clear();
    link.wanted = {0, 0};
    EXPECT_EQ(zrn::transfer::run(s, link), (std::vector<Item>{Item::a1, Item::a1}));
    EXPECT_EQ(link.words(), (std::vector<Decoder::Word>{row(0, 32), row(0, 32)}));

    s.devlong = 2;
    link.writes.clear();
    link.wanted = {};
    EXPECT_EQ(zrn::transfer::run(s, link), std::vector<Item>{Item::d_a1});
    EXPECT_EQ(zrn::transfer::run(s, link), std::vector<Item>{Item::d_a1});
}

TEST_F(Transfer, QuickSendIsTheBWordAloneWithNoQuestion) {
    s.sendflag = 2;
    EXPECT_EQ(zrn::transfer::run(s, link), std::vector<Item>{Item::b});
    EXPECT_EQ(link.asked, 0);
    EXPECT_EQ(link.words(), std::vector<Decoder::Word>{row(1)});

    // Any other flag only resets the lines.
    link.writes.clear();
    s.sendflag = 0;
    EXPECT_TRUE(zrn::transfer::run(s, link).empty());
    EXPECT_EQ(link.writes, std::vector<uint8_t>{0});
}

// With strobe pause 0 the A0 word waits for the speed-up with its strobe
// high; the other words get their counts.
TEST_F(Transfer, SpeedUpWaitHoldsTheA0StrobeHigh) {
    s.devmode = 0;
    s.pll1strobe = 0;
    zrn::assemble_words(s);
    s.sendflag = 1;
    link.wanted = {1, 0};
    zrn::transfer::run(s, link);
    EXPECT_EQ(link.events, (std::vector<std::string>{"busy 9500", "B", "speed-up after 4", "A"}));
    EXPECT_EQ(s.outword, link.writes[link.writes.size() - 4]);  // the last bit's image

    // The A word alone, by its length.
    link.writes.clear();
    zrn::transfer::send_a_word(s, link);
    EXPECT_EQ(link.words(), std::vector<Decoder::Word>{row(0)});
    assemble_long();
    link.writes.clear();
    zrn::transfer::send_a_word(s, link);
    EXPECT_EQ(link.words(), std::vector<Decoder::Word>{row(0, 32)});
}

// A port that fails ends the transfer after the word on its way: only what
// went out is returned and told.  One that fails at the reset gets no
// question and no word.
TEST_F(Transfer, AFailingPortEndsTheTransfer) {
    s.sendflag = 1;
    link.fail_after = 1 + 75 + 30;  // the reset, D, part of C
    EXPECT_EQ(zrn::transfer::run(s, link), std::vector<Item>{Item::d});
    EXPECT_EQ(link.events, (std::vector<std::string>{"busy 10000", "D", "busy 10000"}));

    Recorder dead;
    dead.fail_after = 0;
    EXPECT_TRUE(zrn::transfer::run(s, dead).empty());
    EXPECT_EQ(dead.asked, 0);
    EXPECT_TRUE(dead.events.empty());

    // D and A1 go as one step: a failure in A1 lists neither.
    assemble_long();
    Recorder broken;
    broken.fail_after = 1 + 75 + 10;
    EXPECT_TRUE(zrn::transfer::run(s, broken).empty());
    EXPECT_EQ(s.dlngflag, 0);
}

}  // namespace
