// The charge-pump hotkeys u, U, j, J in the command loop: steps, caps, the
// signed comparisons, the B word they send, and the redraw after them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/wire.h"
#include "core/words.h"
#include "harness.h"
#include "ui/ui.h"

namespace {

using zrn::wire::Decoder;

// The command loop starts by loading init.cfg; each test's program has one,
// so the start-up asks for nothing.
class HotkeyTest : public ::testing::Test, public zrn::test::VirtualProgram {
  protected:
    void SetUp() override {
        std::string cfg;
        for (const char* line :
             {"900.000 ", "0", "8",  "900", "0",   "0",        "0", "1",  "0", "128",
              "2",        "7", "4",  "0",   "100", "80.000  ", "0", "80", "1", "0",
              "1",        "1", "10", "1",   "0",   "10.000  ", "0", "888"}) {
            cfg += std::string(line) + "\r\n";
        }
        files.put("init.cfg", cfg);
    }

    // Settings in force when the command loop takes its first key.
    void settings(int16_t devmode, int16_t cn) {
        keys.then([this, devmode, cn] {
            zrn::State& s = p.s;
            s.port = zrn::SimulatedPort::base;
            s.devmode = devmode;
            s.pll1cn = cn;
            s.pll1ck = 4, s.pll1cl = 2, s.pll1pr = 1, s.pll1g = 3, s.pll1mcp = 1;
            s.pll1strobe = 100;
            port.clear_writes();
        });
    }

    // Runs the program to its end on the keys given so far.
    void run(std::function<void()> before_quit = {}) {
        keys.pause();
        if (before_quit) keys.then(before_quit);
        keys.type_byte(zrn::key::ctrl_q);
        zrn::mainmenu(p);
    }

    std::vector<Decoder::Word> sent() const {
        std::vector<uint8_t> values;
        for (const auto& w : port.writes())
            values.push_back(w.value);
        return zrn::wire::decode(values);
    }

    // The B word that the settings with this CN make.
    uint64_t b_word(int16_t devmode, int16_t cn) const {
        zrn::State s;
        s.devmode = devmode;
        s.pll1cn = cn;
        s.pll1ck = 4, s.pll1cl = 2, s.pll1pr = 1, s.pll1g = 3, s.pll1mcp = 1;
        zrn::hotkey(s);
        uint64_t v = 0;
        for (int k = 23; k >= 0; --k)
            v = (v << 1) | static_cast<uint64_t>(s.map[1][static_cast<std::size_t>(k)]);
        return v;
    }
};

struct StepCase {
    std::string keys;
    int16_t before;
    int16_t after;
    bool sends;
};

TEST_F(HotkeyTest, StepsCapsAndSends) {
    const std::vector<StepCase> cases{
        {"u", 10, 11, true},
        {"u", 255, 255, true},
        {"U", 252, 255, true},
        {"U", 100, 105, true},
        {"u", 300, 255, true},
        {"j", 1, 0, true},
        {"j", 0, 0, false},
        {"J", 6, 1, true},
        {"J", 5, 5, false},
        {"J", 1, 1, false},
        {"J", 200, 195, true},
        {"j", -1, -1, false},
        {"J", -32768, -32768, false},
        {"u", -5, -4, true},
        {"u", 32767, -32768, true},
        {std::string("\0U", 2), 0, 5, true},  // Shift-F2's scan code is "U"
    };
    for (int16_t devmode : {int16_t{0}, int16_t{1}}) {
        for (const StepCase& c : cases) {
            SCOPED_TRACE("key " + c.keys + " CN " + std::to_string(c.before) + " devmode " +
                         std::to_string(devmode));
            port.clear_writes();
            settings(devmode, c.before);
            keys.type(c.keys);
            run();
            EXPECT_EQ(p.s.pll1cn, c.after);
            const auto words = sent();
            if (c.sends) {
                ASSERT_EQ(words.size(), 1u);
                EXPECT_EQ(words[0], (Decoder::Word{b_word(devmode, c.after), 24}));
            } else {
                EXPECT_TRUE(words.empty());
            }
        }
    }
}

TEST_F(HotkeyTest, AKeyWaitingAfterTheSendIsThrownAway) {
    settings(1, 100);
    keys.type("uu");  // the second press is waiting when the first is done
    keys.pause();
    keys.type("U");
    run();
    EXPECT_EQ(p.s.pll1cn, 106);
    const auto words = sent();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].bits, b_word(1, 101));
    EXPECT_EQ(words[1].bits, b_word(1, 106));
}

TEST_F(HotkeyTest, TheLockIndicatorIsRedrawnAfterAHotkey) {
    // Something covers the indicator; only a redraw brings it back.
    auto cover = [this] {
        con.set_window(72, 23, 80, 23);
        con.print("xxxxxxxx");
    };
    for (const char* key : {"j", "J", "u", ""}) {
        SCOPED_TRACE(std::string("key \"") + key + "\"");
        settings(0, 0);
        keys.then(cover);
        keys.type(key);
        std::string shown;
        run([&] { shown = text(72, 23, 8); });
        EXPECT_EQ(shown, *key != 0 ? "Unlocked" : "xxxxxxxx");
    }
}

}  // namespace
