// The simulated board: what it latches, what it decodes, and when it locks.
#include "sim/sim_board.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/state.h"
#include "core/wire.h"
#include "core/words.h"
#include "harness.h"
#include "support/scratch.h"
#include "ui/ui.h"

namespace {

using zrn::SimBoard;
using zrn::State;

constexpr int a1 = -1;  // the A1 word in transmit()

// Drives words into a board with the writes and waits of the transfer; the
// strobe pause is left out, so a word is latched at now_us when it is done.
struct Bench {
    SimBoard board;
    int64_t now_us = 0;

    void word(const int* entries, std::size_t len) {
        using Op = zrn::wire::Step::Op;
        for (const auto& step : zrn::wire::word_steps(std::span<const int>(entries, len), {})) {
            if (step.op == Op::wait_ms) now_us += step.value * 1000;
            if (step.op == Op::write || step.op == Op::write_outword) {
                board.on_write(static_cast<uint8_t>(step.value), now_us);
            }
        }
    }
    // Rows of map in the order given; a1 sends row 0 as 32 bits.
    void transmit(const State& s, std::initializer_list<int> rows) {
        for (int r : rows) {
            const auto& row = s.map[static_cast<std::size_t>(r < 0 ? 0 : r)];
            word(row.data(), r < 0 ? 32 : 24);
        }
    }
    bool locked_after_ms(int64_t ms) { return board.locked(now_us + ms * 1000); }
};

// The settings of the example settings file: mode EPM, 900 MHz from a
// 1 MHz phase detector, the auxiliary loop at 80 MHz, CN 128.
State example() {
    State s;
    s.pll1vcofreq = 900.0, s.pll1fmod = 8, s.pll1n = 900, s.pll1pr = 1, s.pll1cn = 128;
    s.pll1cl = 2, s.pll1ck = 7, s.pll1g = 4, s.pll1strobe = 100;
    s.pll2vcofreq = 80.0, s.pll2na = 80, s.pll2pa = 1;
    s.devem = 1, s.devea = 1, s.devnr = 10, s.devmode = 1, s.devreffreq = 10.0;
    zrn::assemble_words(s);
    return s;
}

TEST(SimBoard, DecodesTheExampleAndLocksAfterSettling) {
    Bench b;
    const State s = example();
    b.transmit(s, {3, 2, 1, 0});
    const zrn::BoardDecode& d = b.board.decoded();
    EXPECT_EQ(d.mode, 1);
    EXPECT_EQ(d.nr, 10);
    EXPECT_TRUE(d.em);
    EXPECT_TRUE(d.ea);
    EXPECT_EQ(d.n, 900);
    EXPECT_EQ(d.nf, 0);
    EXPECT_EQ(d.fmod, 8);
    EXPECT_EQ(d.na, 80);
    EXPECT_EQ(d.pa, 1);
    EXPECT_EQ(d.cn, 128);
    EXPECT_EQ(d.ck, 7);
    EXPECT_EQ(d.g, 4);
    ASSERT_TRUE(d.main_mhz && d.aux_mhz) << b.board.describe();
    EXPECT_DOUBLE_EQ(*d.main_mhz, 900.0);
    EXPECT_DOUBLE_EQ(*d.aux_mhz, 80.0);
    EXPECT_EQ(b.board.words_latched(), 4);
    // 2560 ms / 128 after the last word.
    EXPECT_FALSE(b.locked_after_ms(19));
    EXPECT_TRUE(b.locked_after_ms(20));
    EXPECT_EQ(b.board.status(b.now_us + 20000), zrn::line::lock);
}

struct Config {
    const char* name;
    void (*change)(State&);
    bool locks;
    double main_mhz;  // 0: not worked out
    double aux_mhz;
};

TEST(SimBoard, LocksOnlyWithEveryEnabledLoopInRange) {
    const std::vector<Config> configs{
        {"example", [](State&) {}, true, 900, 80},
        {"SA7025 64/65, 200 kHz",
         [](State& s) {
             s.devmode = 0, s.devnr = 50, s.pll1pr = 1, s.pll1nm1 = 48, s.pll1nm2 = 20;
             s.pll2na = 400;
         },
         true, 900, 80},
        {"SA7025 64/65/72 with NF 1/8",
         [](State& s) {
             s.devmode = 0, s.devnr = 50, s.pll1pr = 2, s.pll1fmod = 1, s.pll1nf = 1;
             s.pll1nm1 = 62, s.pll1nm2 = 4, s.pll1nm3 = 1, s.pll2na = 400;
         },
         true, 900.025, 80},
        {"SA7025 modulus 5",
         [](State& s) {
             s.devmode = 0, s.devnr = 50, s.pll1pr = 1, s.pll1fmod = 0, s.pll1nf = 2;
             s.pll1nm1 = 48, s.pll1nm2 = 20, s.pll2na = 400;
         },
         true, 900.08, 80},
        {"SA7025 PR 0 is no prescaler",
         [](State& s) { s.devmode = 0, s.devnr = 50, s.pll1pr = 0, s.pll2na = 400; }, false, 0, 80},
        {"EPM NF / FMOD", [](State& s) { s.pll1nf = 1; }, true, 900.125, 80},
        {"main above its VCO", [](State& s) { s.pll1n = 1001; }, false, 1001, 80},
        {"main below its VCO", [](State& s) { s.pll1n = 799; }, false, 799, 80},
        {"main at the range ends", [](State& s) { s.pll1n = 1000, s.pll2na = 40; }, true, 1000, 40},
        {"aux above its VCO", [](State& s) { s.pll2na = 121; }, false, 900, 121},
        {"aux through VCO/4", [](State& s) { s.pll2pa = 0, s.pll2na = 20; }, true, 900, 80},
        {"SM divides the main reference", [](State& s) { s.pll1sm = 1, s.pll1n = 1800; }, true, 900,
         80},
        {"SA divides the aux reference", [](State& s) { s.pll2sa = 3, s.pll2na = 640; }, true, 900,
         80},
        {"main off, out of range", [](State& s) { s.devem = 0, s.pll1n = 5000; }, true, 5000, 80},
        {"aux off, out of range", [](State& s) { s.devea = 0, s.pll2na = 1; }, true, 900, 1},
        {"both loops off", [](State& s) { s.devem = 0, s.devea = 0; }, false, 900, 80},
        {"CN 0", [](State& s) { s.pll1cn = 0; }, false, 900, 80},
        {"NR 0", [](State& s) { s.devnr = 0; }, false, 0, 0},
        {"EPM FMOD 0", [](State& s) { s.pll1fmod = 0, s.pll1n = 900; }, false, 0, 80},
    };
    for (const Config& c : configs) {
        SCOPED_TRACE(c.name);
        State s = example();
        c.change(s);
        zrn::assemble_words(s);
        Bench b;
        b.transmit(s, {3, 2, 1, 0});
        EXPECT_EQ(b.locked_after_ms(3000), c.locks) << b.board.describe();
        const zrn::BoardDecode& d = b.board.decoded();
        EXPECT_EQ(d.main_mhz.has_value(), c.main_mhz != 0);
        if (d.main_mhz) {
            EXPECT_NEAR(*d.main_mhz, c.main_mhz, 1e-9);
        }
        EXPECT_EQ(d.aux_mhz.has_value(), c.aux_mhz != 0);
        if (d.aux_mhz) {
            EXPECT_NEAR(*d.aux_mhz, c.aux_mhz, 1e-9);
        }
    }
}

TEST(SimBoard, NeedsEveryWordOfAnEnabledLoop) {
    const State s = example();
    for (auto rows : {std::vector<int>{3, 1, 0}, {2, 1, 0}, {3, 2, 1}, {3, 2, 0}}) {
        Bench b;
        for (int r : rows)
            b.transmit(s, {r});
        EXPECT_FALSE(b.locked_after_ms(3000)) << b.board.describe();
    }
    // The auxiliary loop alone needs no A word, but CN comes with B.
    State aux = s;
    aux.devem = 0;
    zrn::assemble_words(aux);
    Bench b;
    b.transmit(aux, {3, 2});
    EXPECT_FALSE(b.locked_after_ms(3000)) << b.board.describe();
    b.transmit(aux, {1});
    EXPECT_TRUE(b.locked_after_ms(20)) << b.board.describe();
}

TEST(SimBoard, TellsWordsApartByLengthAndTopBits) {
    Bench b;
    State s = example();
    s.devlong = 1;
    s.pll1cn = 77;
    zrn::assemble_words(s);
    b.transmit(s, {3, 2, 1, a1});
    EXPECT_TRUE(b.board.decoded().a_long);
    EXPECT_EQ(b.board.decoded().n, 900);
    EXPECT_EQ(b.board.decoded().cn, 77);
    EXPECT_EQ(b.board.words_latched(), 4);

    // 23 bits, 25 bits, a 24-bit word with top bits 1011, a 32-bit word
    // with a leading 1, and a strobe with nothing clocked: none is a word.
    std::vector<int> bits(33, 0);
    b.word(bits.data(), 23);
    b.word(bits.data(), 25);
    bits[23] = bits[21] = bits[20] = 1;
    b.word(bits.data(), 24);
    bits[31] = 1;
    b.word(bits.data(), 32);
    b.word(bits.data(), 0);
    EXPECT_EQ(b.board.words_rejected(), 5);
    EXPECT_EQ(b.board.words_latched(), 4);

    // CN comes from whichever of B and A1 came last; an A0 word has none.
    s.pll1cn = 5;
    zrn::hotkey(s);
    b.transmit(s, {1});
    EXPECT_EQ(b.board.decoded().cn, 5);
    s.pll1cn = 9;
    s.devlong = 1;
    zrn::assemble_words(s);
    b.transmit(s, {a1});
    EXPECT_EQ(b.board.decoded().cn, 9);
    s.devlong = 0;
    s.pll1n = 0x3FF;  // A0's low byte would read as CN 0xFE
    zrn::assemble_words(s);
    b.transmit(s, {0});
    EXPECT_EQ(b.board.decoded().cn, 9);
    EXPECT_EQ(b.board.decoded().t, 0);
    s.devt = 3;
    zrn::assemble_words(s);
    b.transmit(s, {4});
    EXPECT_EQ(b.board.decoded().t, 3);
}

TEST(SimBoard, AChargePumpStepDoesNotUnlockButSpeedsUpSettling) {
    Bench b;
    State s = example();
    s.pll1cn = 1;  // 2560 ms to settle
    zrn::assemble_words(s);
    b.transmit(s, {3, 2, 1, 0});
    const int64_t a_latched = b.now_us;
    EXPECT_FALSE(b.board.locked(a_latched + 100'000));
    // After 100 ms, CN 255 wants only 10 ms: the board is settled at once.
    b.now_us = a_latched + 100'000;
    s.pll1cn = 255;
    zrn::hotkey(s);
    b.transmit(s, {1});
    EXPECT_TRUE(b.locked_after_ms(0));

    // Back down to CN 1: settled already, so it stays locked.
    s.pll1cn = 1;
    zrn::hotkey(s);
    b.transmit(s, {1});
    EXPECT_TRUE(b.locked_after_ms(0));
    // The same words again change nothing either.
    b.transmit(s, {3, 2, 0});
    EXPECT_TRUE(b.locked_after_ms(0));
}

TEST(SimBoard, ANewFrequencyUnlocksUntilSettledAgain) {
    Bench b;
    State s = example();
    b.transmit(s, {3, 2, 1, 0});
    ASSERT_TRUE(b.locked_after_ms(20));
    b.now_us += 1'000'000;
    s.pll1n = 901;
    zrn::assemble_words(s);
    b.transmit(s, {0});
    EXPECT_FALSE(b.locked_after_ms(19));
    EXPECT_TRUE(b.locked_after_ms(20));

    // Out of range: down at once, and for as long as it stays there.
    s.pll1n = 1200;
    zrn::assemble_words(s);
    b.transmit(s, {0});
    EXPECT_FALSE(b.locked_after_ms(0));
    EXPECT_FALSE(b.locked_after_ms(10'000));
}

TEST(SimBoard, ComingBackFromUnlockableSettlesAgain) {
    Bench b;
    State s = example();
    b.transmit(s, {3, 2, 1, 0});
    ASSERT_TRUE(b.locked_after_ms(20));
    // CN 0 leaves no charge pump: unlocked; CN back settles from then on.
    s.pll1cn = 0;
    zrn::hotkey(s);
    b.transmit(s, {1});
    EXPECT_FALSE(b.locked_after_ms(0));
    b.now_us += 5'000'000;
    s.pll1cn = 128;
    zrn::hotkey(s);
    b.transmit(s, {1});
    EXPECT_FALSE(b.locked_after_ms(19));
    EXPECT_TRUE(b.locked_after_ms(20));
    // Turning a loop off and on again is a new start for it too.
    s.devea = 0;
    zrn::assemble_words(s);
    b.transmit(s, {3});
    EXPECT_FALSE(b.locked_after_ms(19));
    EXPECT_TRUE(b.locked_after_ms(20));
}

TEST(SimBoard, TheExampleSentThroughTheDialogLocks) {
    zrn::test::VirtualProgram vp;
    SimBoard board;
    vp.port.attach(&board);
    vp.p.s = example();
    vp.p.s.port = zrn::SimulatedPort::base;
    const uint16_t status = zrn::SimulatedPort::base + 1;
    vp.keys.type("\r");
    vp.p.s.sendflag = 1;
    zrn::send(vp.p);
    // Settled 2560 ms / 128 after the strobe of the A word, the last one.
    int64_t a_latched = 0;
    for (const auto& w : vp.port.writes()) {
        if (w.value == 4) a_latched = w.time_us;
    }
    vp.clock.advance_us(a_latched + 19'999 - vp.clock.now_us());
    EXPECT_EQ(vp.port.read_io_byte(status), 0);
    vp.clock.advance_us(1);
    EXPECT_EQ(vp.port.read_io_byte(status), zrn::line::lock) << board.describe();
    vp.port.attach(nullptr);
}

}  // namespace

namespace {

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

// The board says when its lock line will rise, so that the command loop can
// sleep until then instead of reading the line over and over; with nothing
// to wait for, nothing can move the line.
TEST(SimBoard, TellsThePortWhenItsLockLineWillMove) {
    zrn::test::VirtualProgram vp;
    const uint16_t status = zrn::SimulatedPort::base + 1;
    // A line set by hand may move at any time: polled.
    EXPECT_FALSE(vp.port.lock_line_still(status));
    EXPECT_EQ(vp.port.lock_event_fd(status), -1);
    for (const uint16_t nothing : {uint16_t{0}, uint16_t{1}, uint16_t{0x279}})
        EXPECT_TRUE(vp.port.lock_line_still(nothing)) << nothing;

    SimBoard board;
    vp.port.attach(&board);
    EXPECT_TRUE(vp.port.lock_line_still(status)) << "nothing sent: it cannot lock";
    vp.p.s = example();
    vp.p.s.port = zrn::SimulatedPort::base;
    vp.keys.type("\r");
    vp.p.s.sendflag = 1;
    zrn::send(vp.p);
    int64_t a_latched = 0;
    for (const auto& w : vp.port.writes()) {
        if (w.value == 4) a_latched = w.time_us;
    }
    // Settling: 20 ms of the board's time from the A word on.
    ASSERT_LT(vp.clock.now_us(), a_latched + 20'000);
    EXPECT_FALSE(vp.port.lock_line_still(status));
    const int fd = vp.port.lock_event_fd(status);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd, 0));
    EXPECT_TRUE(readable(fd, 5000)) << "the timer ends with the settling";
    vp.port.take_lock_events(status);
    EXPECT_FALSE(readable(fd, 0));
    vp.clock.advance_us(a_latched + 20'000 - vp.clock.now_us());
    EXPECT_EQ(vp.port.read_io_byte(status), zrn::line::lock);
    EXPECT_TRUE(vp.port.lock_line_still(status)) << "settled: it stays locked";
    vp.port.attach(nullptr);
}

}  // namespace

// A knock through the knock file: every word forgotten, the line low until
// the words come again, the file taken away as the knock is taken.
TEST(SimBoard, AKnockForgetsTheWordsUntilTheyAreSentAgain) {
    zrn::test::TempDir dir("zrn-knock");
    const std::string knock = (dir / "knock").string();
    Bench b;
    EXPECT_TRUE(b.board.tells_status_changes());
    b.board.set_knock_file(knock);
    EXPECT_FALSE(b.board.tells_status_changes());  // read, then: a knock comes unannounced
    const State s = example();
    b.transmit(s, {3, 2, 1, 0});
    b.now_us += 20'000;
    EXPECT_EQ(b.board.status(b.now_us), zrn::line::lock);
    std::fclose(std::fopen(knock.c_str(), "w"));
    EXPECT_EQ(b.board.status(b.now_us), 0);
    EXPECT_FALSE(std::filesystem::exists(knock));
    EXPECT_FALSE(b.board.decoded().lockable) << b.board.describe();
    b.now_us += 1'000'000;
    EXPECT_EQ(b.board.status(b.now_us), 0);  // no settling brings it back
    b.transmit(s, {3, 2, 1, 0});
    EXPECT_FALSE(b.locked_after_ms(19));
    EXPECT_TRUE(b.locked_after_ms(20));
}
