// The transfer on the virtual console: the word-selection dialog, the quick
// send, the strobe pauses, and what reached the port, decoded back into
// words and compared with the rows of map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/wire.h"
#include "core/words.h"
#include "fake_ppdev.h"
#include "harness.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "platform/links/trace_port.h"
#include "sim/sim_board.h"
#include "support/vcd.h"
#include "ui/ui.h"

namespace {

using zrn::wire::Decoder;

class SendTest : public ::testing::Test, public zrn::test::VirtualProgram {
  protected:
    void SetUp() override {
        zrn::State& s = p.s;
        s.port = zrn::SimulatedPort::base;
        s.devmode = 1;
        s.devlong = 0;
        s.pll1strobe = 100;
        s.pll1nf = 5, s.pll1n = 100000, s.pll1cn = 255;
        s.pll1g = 3, s.pll1ck = 4, s.pll1cl = 2, s.pll1mcp = 1;
        s.pll2na = 1000, s.pll2pa = 1, s.pll1fmod = 16;
        s.devnr = 10, s.pll1sm = 1, s.devem = 1, s.pll2sa = 2, s.devea = 1;
        s.devt = 2;
        zrn::assemble_words(s);
        con.set_window(1, 1, 80, 25);
        con.set_background_colour(1);
        con.set_text_colour(15);
        con.clear_window();
    }

    // Runs send with the given sendflag on the keys typed so far.
    void run_send(uint16_t sendflag) {
        p.s.sendflag = sendflag;
        zrn::send(p);
    }

    std::vector<uint8_t> write_values() const {
        std::vector<uint8_t> out;
        for (const auto& w : port.writes())
            out.push_back(w.value);
        return out;
    }
    std::vector<Decoder::Word> sent() const { return zrn::wire::decode(write_values()); }

    // Row w of map as it must arrive: 24 or 32 entries, each its lowest bit.
    Decoder::Word expected(int w, int len = 24) const {
        Decoder::Word word{0, len};
        for (int k = 0; k < len; ++k) {
            if ((p.s.map[static_cast<std::size_t>(w)][static_cast<std::size_t>(k)] & 1) != 0) {
                word.bits |= uint64_t{1} << k;
            }
        }
        return word;
    }
    std::vector<Decoder::Word> expected_words(std::initializer_list<int> rows) const {
        std::vector<Decoder::Word> out;
        for (int r : rows)
            out.push_back(r < 0 ? expected(0, 32) : expected(r));
        return out;
    }

    // How long the strobe stayed high after each word, in microseconds.
    std::vector<int64_t> strobe_pulses() const {
        std::vector<int64_t> out;
        const auto& w = port.writes();
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
            if (w[i].value == 4) out.push_back(w[i + 1].time_us - w[i].time_us);
        }
        return out;
    }
};

constexpr int a1 = -1;  // the 32-bit A1 word in expected_words()

TEST_F(SendTest, EnterAloneSendsTheDefaultSequence) {
    keys.type("\r");
    run_send(1);
    EXPECT_EQ(row(3),
              std::string("Select the word(s) to be sent to the device by entering the letter") +
                  std::string(14, ' '));
    EXPECT_EQ(text(1, 4, 70),
              "designator of the word(s) and pressing enter once or press ENTER alone");
    EXPECT_EQ(text(1, 5, 52), "to send the default sequence of D, C, B, A in order.");
    EXPECT_EQ(text(1, 6, 80), std::string(80, ' '));
    EXPECT_EQ(text(1, 7, 68),
              "If the LONG A1-word is active, the D-word will be sent once with the");
    EXPECT_EQ(text(1, 8, 49), "the A1-word and then only the A1-word thereafter.");
    EXPECT_EQ(text(1, 9, 25), "Request to send: D C B A ");
    EXPECT_EQ(text(1, 10, 16), "SENT: D C B A   ");
    EXPECT_EQ(fg(1, 10), 15);
    EXPECT_EQ(bg(1, 10), 1);

    // The lines go low first, then the four words.
    ASSERT_FALSE(port.writes().empty());
    EXPECT_EQ(port.writes().front().value, 0);
    EXPECT_EQ(sent(), expected_words({3, 2, 1, 0}));
    // Mode EPM with a strobe setting: 10000 counts after each word.
    EXPECT_EQ(strobe_pulses(), (std::vector<int64_t>{10000, 10000, 10000, 10000}));
    EXPECT_EQ(clock.now_us(), 4 * (74000 + 10000));
    EXPECT_EQ(port.writes().back().value, 0);
}

TEST_F(SendTest, TypedLettersAreEchoedAndSentInOrder) {
    keys.type("bEa\r");
    run_send(1);
    EXPECT_EQ(text(1, 9, 24), "Request to send: B E A  ");
    EXPECT_EQ(text(1, 10, 14), "SENT: B E A   ");
    EXPECT_EQ(sent(), expected_words({1, 4, 0}));
}

TEST_F(SendTest, KeysWithoutMeaningAreIgnored) {
    keys.type("fZ9 \b\x1b");
    keys.type_byte(0);
    keys.type("c\r");
    run_send(1);
    EXPECT_EQ(text(1, 9, 22), "Request to send: C    ");
    EXPECT_EQ(sent(), expected_words({2}));
}

TEST_F(SendTest, TheEleventhKeyEndsTheEntry) {
    keys.type("abcdeedcbaa\r");
    run_send(1);
    EXPECT_EQ(text(1, 9, 38), "Request to send: A B C D E E D C B A  ");
    EXPECT_EQ(text(1, 10, 27), "SENT: A B C D E E D C B A  ");
    EXPECT_EQ(sent(), expected_words({0, 1, 2, 3, 4, 4, 3, 2, 1, 0}));
    // The Enter after the eleventh key was not read.
    EXPECT_TRUE(con.key_waiting());
    EXPECT_EQ(con.read_key(), zrn::key::enter);
}

TEST_F(SendTest, LongModeSendsDOnceAheadOfTheFirstA1) {
    p.s.devlong = 1;
    zrn::assemble_words(p.s);
    keys.type("abaEa\r");
    run_send(1);
    EXPECT_EQ(text(1, 9, 26), "Request to send: A A A    ");
    EXPECT_EQ(text(1, 10, 20), "SENT: D A1 A1 A1    ");
    EXPECT_EQ(sent(), expected_words({3, a1, a1, a1}));
    EXPECT_EQ(p.s.dlngflag, 1);
    EXPECT_EQ(strobe_pulses(), (std::vector<int64_t>{10000, 10000, 10000, 10000}));
}

TEST_F(SendTest, LongModeRemembersTheDWordAcrossSends) {
    p.s.devlong = 1;
    zrn::assemble_words(p.s);
    keys.type("\r");
    run_send(1);
    EXPECT_EQ(text(1, 9, 23), "Request to send: D A1  ");
    EXPECT_EQ(sent(), expected_words({3, a1}));

    port.clear_writes();
    con.clear_window();
    keys.type("\r");
    run_send(1);
    EXPECT_EQ(text(1, 9, 22), "Request to send: A1   ");
    EXPECT_EQ(text(1, 10, 12), "SENT: A1    ");
    EXPECT_EQ(sent(), expected_words({a1}));

    // A quick send in 32-bit mode sends the 24-bit B word and keeps the flag.
    port.clear_writes();
    run_send(2);
    EXPECT_EQ(sent(), expected_words({1}));
    EXPECT_EQ(p.s.dlngflag, 1);

    // A send in 24-bit mode clears it.
    p.s.devlong = 0;
    run_send(0);
    EXPECT_EQ(p.s.dlngflag, 0);
}

TEST_F(SendTest, LongValueOtherThanOneSendsDEveryTime) {
    p.s.devlong = 1;
    zrn::assemble_words(p.s);
    p.s.devlong = 2;
    for (int i = 0; i < 2; ++i) {
        port.clear_writes();
        con.clear_window();
        keys.type("\r");
        run_send(1);
        EXPECT_EQ(text(1, 9, 23), "Request to send: D A1  ") << "send " << i;
        EXPECT_EQ(sent(), expected_words({3, a1})) << "send " << i;
    }
}

TEST_F(SendTest, SpeedUpHoldsTheStrobeHighUntilAKey) {
    p.s.pll1strobe = 0;
    keys.type("ab\r");
    bool checked = false;
    keys.then([&] {
        checked = true;
        ASSERT_FALSE(port.writes().empty());
        EXPECT_EQ(port.writes().back().value, 4);
        EXPECT_EQ(sent(), expected_words({0}));
        EXPECT_EQ(text(1, 10, 6), "SENT: ");
        EXPECT_EQ(text(1, 11, 42), "Speed-up is on.  Press any key to continue");
    });
    keys.type("x");
    run_send(1);
    EXPECT_TRUE(checked);
    EXPECT_EQ(text(1, 12, 4), "A B ");
    EXPECT_EQ(sent(), expected_words({0, 1}));
    const auto pulses = strobe_pulses();
    ASSERT_EQ(pulses.size(), 2u);
    EXPECT_EQ(pulses[1], 9500);
}

TEST_F(SendTest, StrobePauseFollowsModeAndWord) {
    struct Case {
        int16_t devmode, devlong, strobe;
        std::vector<int64_t> pulses;  // D C B A, or D A1
    };
    const std::vector<Case> cases{
        {0, 0, 100, {100, 100, 100, 100}},
        {0, 0, -3, {0, 0, 0, 0}},
        {0, 0, 0, {9500, 9500, 9500}},  // A waits for a key, measured apart
        {1, 0, -3, {10000, 10000, 10000, 10000}},
        {0, 1, 0, {9500, 0}},
        {0, 1, 250, {250, 250}},
        {1, 1, 0, {9500, 10000}},
    };
    for (const Case& c : cases) {
        port.clear_writes();
        p.s.devmode = c.devmode;
        p.s.devlong = c.devlong;
        p.s.pll1strobe = c.strobe;
        p.s.dlngflag = 0;
        zrn::assemble_words(p.s);
        keys.type("\r");
        if (c.strobe == 0 && c.devlong == 0) keys.type("x");
        run_send(1);
        auto pulses = strobe_pulses();
        if (c.strobe == 0 && c.devlong == 0) pulses.pop_back();
        EXPECT_EQ(pulses, c.pulses)
            << "devmode " << c.devmode << " devlong " << c.devlong << " strobe " << c.strobe;
    }
}

TEST_F(SendTest, QuickSendShiftsTheBWordAlone) {
    const zrn::Grid before = con.grid();
    run_send(2);
    EXPECT_EQ(con.grid(), before) << "nothing is printed";
    EXPECT_EQ(sent(), expected_words({1}));
    EXPECT_EQ(clock.now_us(), 74000 + 10000);
    // outword holds the last bit write: entry 23 of B is 1, clock low.
    EXPECT_EQ(p.s.outword, 2);
}

TEST_F(SendTest, OtherSendFlagsOnlyResetTheLines) {
    for (uint16_t flag : {uint16_t{0}, uint16_t{3}}) {
        port.clear_writes();
        run_send(flag);
        ASSERT_EQ(port.writes().size(), 1u);
        EXPECT_EQ(port.writes()[0].value, 0);
    }
}

TEST_F(SendTest, FlagsOutOfRangeReachOnlyTheDataLine) {
    p.s.devem = 2;    // entry 5 of D: data 0
    p.s.devea = 3;    // entry 2 of D: data 1
    p.s.pll2pa = -1;  // entry 7 of C: data 1
    zrn::assemble_words(p.s);
    ASSERT_EQ(p.s.map[3][5], 2);
    keys.type("dc\r");
    run_send(1);
    // Only the strobe writes raise the strobe, and no write drives a spare line.
    int strobes = 0;
    for (const auto& w : port.writes()) {
        EXPECT_EQ(w.value & ~0x07, 0);
        if ((w.value & 0x04) != 0) {
            ++strobes;
            EXPECT_EQ(w.value, 4);
        }
    }
    EXPECT_EQ(strobes, 2);
    const auto words = sent();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].bits, 0xA00A54u);
    EXPECT_EQ(words[1].bits, 0x93E8C1u);
}

// A port that stops working part way through a transfer, as one whose cable
// is pulled: the transfer ends there, and only the words that went out are
// listed after "SENT: ".
TEST_F(SendTest, APortThatFailsOnTheWayEndsTheTransfer) {
    class FailsAfter final : public zrn::PortIo {
      public:
        FailsAfter(zrn::PortIo& inner, int writes) : inner_(inner), left_(writes) {}
        void write_io_byte(uint16_t a, uint8_t v) override {
            if (left_ > 0) {
                --left_;
                inner_.write_io_byte(a, v);
            }
        }
        uint8_t read_io_byte(uint16_t a) override { return inner_.read_io_byte(a); }
        uint16_t read_bios_word(uint16_t o) override { return inner_.read_bios_word(o); }
        bool failed(uint16_t) override { return left_ == 0; }

      private:
        zrn::PortIo& inner_;
        int left_;
    };
    // The line reset, the 75 writes of D, and part of C.
    FailsAfter failing(port, 1 + 75 + 30);
    zrn::Program q(con, failing, clock, files);
    q.s = p.s;
    q.s.sendflag = 1;
    keys.type("\r");
    zrn::send(q);
    EXPECT_EQ(text(1, 10, 16), "SENT: D         ");
    EXPECT_EQ(sent(), expected_words({3}));
}

TEST_F(SendTest, PortZeroReachesNothing) {
    p.s.port = 0;
    keys.type("\r");
    run_send(1);
    EXPECT_TRUE(port.writes().empty());
    EXPECT_GT(port.stray_writes(), 0);
    EXPECT_EQ(text(1, 10, 14), "SENT: D C B A ");
}

// The trace of a transfer to the simulated board: the words read back from
// the clock, data and strobe edges of the VCD file, and the lock line.
TEST_F(SendTest, TheTraceShowsTheTransferAndTheLock) {
    const zrn::test::TempDir dir;
    const auto file = dir / "send.vcd";
    zrn::SimBoard board;
    port.attach(&board);
    p.s.pll1n = 900, p.s.pll1nf = 0, p.s.pll1fmod = 8, p.s.pll1cn = 128;
    p.s.devnr = 10, p.s.pll1sm = 0, p.s.pll2sa = 0, p.s.pll2na = 80;
    zrn::assemble_words(p.s);
    int64_t sent_at = 0;
    {
        auto opened = zrn::TracePort::open(port, clock, file.string());
        ASSERT_TRUE(opened.ok()) << opened.reason();
        zrn::TracePort& trace = **opened;
        zrn::Program traced(con, trace, clock, files);
        traced.s = p.s;
        traced.s.sendflag = 1;
        keys.type("\r");
        zrn::send(traced);
        sent_at = clock.now_us();
        trace.read_io_byte(zrn::SimulatedPort::base + 1);  // still settling
        clock.advance_us(20'000);
        trace.read_io_byte(zrn::SimulatedPort::base + 1);
    }
    port.attach(nullptr);

    const auto trace = zrn::test::vcd::read_trace(file);
    std::vector<Decoder::Word> words;
    std::vector<int64_t> word_times;
    for (const auto& w : trace.words) {
        words.push_back(w.decoded());
        word_times.push_back(w.latched_us);
    }
    const int64_t lock_rose = trace.lock_rises.empty() ? -1 : trace.lock_rises.back();
    EXPECT_EQ(words, expected_words({3, 2, 1, 0}));
    // Mode EPM: each word latched 10 ms before the next begins its 74 ms.
    ASSERT_EQ(word_times.size(), 4u);
    EXPECT_EQ(word_times[0], 74'000);
    EXPECT_EQ(word_times[3] - word_times[0], 3 * 84'000);
    EXPECT_EQ(lock_rose, sent_at + 20'000);
}

// A port of the table that cannot be opened: every attempt to send to it,
// on F10 or with a charge-pump hotkey, tries it again and says why it
// failed, and no word is listed as sent.
TEST(SendToAFailingPort, EveryAttemptSaysWhyAndListsNoWord) {
    zrn::test::TempDir dir;
    zrn::fake::EmulatedPorts machine(dir.path() / "machine", {0x378});
    machine.device(0).fail_open(ENODEV);
    zrn::PpdevPort link(machine.proc_dir(), machine.device_prefix());
    zrn::test::VirtualProgram v;
    v.files.put("init.cfg", zrn::test::example_init_cfg());  // names the port at 0x378
    zrn::Program p(v.con, link, v.clock, v.files);

    const std::string reason = machine.device(0).path() + " cannot be opened: No such device";
    std::vector<std::string> reports;
    bool dialog_shown = false;
    const auto look = [&] {
        std::string screen;  // run together, as a long reason wraps
        for (int r = 1; r <= 25; ++r)
            screen += v.row(r);
        const bool reported =
            screen.find("The parallel port cannot be used:") != std::string::npos &&
            screen.find(reason) != std::string::npos;
        reports.push_back(reported ? "reported" : "not reported");
        for (const char* dialog : {"Request to send", "SENT:"}) {
            if (screen.find(dialog) != std::string::npos) dialog_shown = true;
        }
    };
    v.keys.then(look);  // at start-up
    v.keys.type(" ");
    for (int attempt = 0; attempt < 2; ++attempt) {
        v.keys.type_extended(zrn::key::f10);
        v.keys.then(look);
        v.keys.type(" ");
    }
    v.keys.type("u");
    v.keys.pause();  // no key to throw away after the hotkey
    v.keys.then(look);
    v.keys.type(" ");
    v.keys.type_byte(zrn::key::ctrl_q);
    zrn::mainmenu(p);

    EXPECT_EQ(reports, std::vector<std::string>(4, "reported"));
    EXPECT_FALSE(dialog_shown);
    // Tried at start-up and on each attempt, never by the lock poll.
    const auto openers = machine.device(0).openers();
    EXPECT_EQ(openers, std::vector<std::vector<std::string>>(4, {"open !ENODEV"}));
}

}  // namespace
