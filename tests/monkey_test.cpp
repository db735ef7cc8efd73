// The whole program fed long random key streams on the virtual console with
// the simulated board.  It must never crash or trip a sanitizer, never drive
// an address but the chosen port, never leave the cursor outside the current
// window, and end cleanly on a final Ctrl-Q.
#include <gtest/gtest.h>

#include <random>

#include "core/settings_file.h"
#include "harness.h"
#include "sim/sim_board.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// Passes writes on, and counts those at an address other than the port the
// program has chosen at that moment.
class GuardedPort final : public PortIo {
  public:
    explicit GuardedPort(PortIo& inner) : inner_(inner) {}
    void write_io_byte(uint16_t address, uint8_t value) override {
        if (address != state->port) ++wrong_writes;
        inner_.write_io_byte(address, value);
    }
    uint8_t read_io_byte(uint16_t address) override {
        if (address != static_cast<uint16_t>(state->port + 1u)) ++wrong_reads;
        return inner_.read_io_byte(address);
    }
    uint16_t read_bios_word(uint16_t offset) override { return inner_.read_bios_word(offset); }
    const State* state = nullptr;
    int wrong_writes = 0;
    int wrong_reads = 0;

  private:
    PortIo& inner_;
};

// Checks the console each time the program looks for input.
class CheckedBackend final : public ConsoleBackend {
  public:
    explicit CheckedBackend(VirtualConsole& inner) : inner_(inner) {}
    void present(const Grid& grid, const CursorState& cursor) override {
        inner_.present(grid, cursor);
    }
    bool wait_input(std::deque<uint8_t>& keys, int timeout_ms) override {
        check();
        return inner_.wait_input(keys, timeout_ms);
    }
    void check() {
        if (con == nullptr) return;
        const int width = con->window_right() - con->window_left() + 1;
        const int height = con->window_bottom() - con->window_top() + 1;
        if (con->cursor_column() < 1 || con->cursor_column() > width || con->cursor_row() < 1 ||
            con->cursor_row() > height) {
            ++cursor_outside;
        }
    }
    const Console* con = nullptr;
    int cursor_outside = 0;

  private:
    VirtualConsole& inner_;
};

struct Monkey {
    VirtualClock clock;
    VirtualConsole script{clock};
    CheckedBackend backend{script};
    Console con{backend, clock};
    SimulatedPort sim{clock};
    SimBoard board;
    GuardedPort guard{sim};
    MemorySettingsStore files;
    Program p{con, guard, clock, files};

    // Starts with the example init.cfg.
    Monkey() {
        files.put("init.cfg", test::example_init_cfg());
        sim.attach(&board);
        guard.state = &p.s;
        backend.con = &con;
    }
};

// A random key stream, weighted towards what the program acts on.
// Without editing keys it holds no F1, F2, F4 or F8 (nor their bytes).
std::string key_stream(uint32_t seed, std::size_t length, bool editing) {
    std::mt19937 rng(seed);
    const std::string commands_editing = ";<>?ABCD";
    const std::string commands_safe = "?ACD";
    const std::string& commands = editing ? commands_editing : commands_safe;
    const std::string scans = std::string{'\x48', '\x50', '\x4B', '\x4D'} + commands;
    std::string out;
    auto pick = [&](const std::string& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
    };
    while (out.size() < length) {
        const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
        if (kind < 15) {
            out += '\0';
            out += pick(scans);  // function and cursor keys
        } else if (kind < 20) {
            out += pick("uUjJ");
        } else if (kind < 45) {
            out += pick("0123456789.");
        } else if (kind < 60) {
            out += '\r';
        } else if (kind < 68) {
            out += '\x1b';
        } else if (kind < 74) {
            out += '\t';
        } else if (kind < 78) {
            out += '\b';
        } else if (kind < 85) {
            out += pick("abcdeABCDEfz123 ");
        } else {
            char c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
            out += c;
        }
    }
    std::string filtered;
    for (char c : out) {
        if (c == key::ctrl_q) continue;  // only the final Ctrl-Q ends the run
        if (!editing && std::string(";<>B").find(c) != std::string::npos) continue;
        filtered += c;
    }
    return filtered;
}

// Leaves any editor, dialog or report, then quits.
void way_out(VirtualConsole& script) {
    for (int i = 0; i < 12; ++i) {
        script.type("\r");
        script.pause();
        script.type("\x1b");
        script.pause();
    }
    for (int i = 0; i < 4; ++i) {
        script.type_byte(key::ctrl_q);
        script.pause();
    }
}

void feed(VirtualConsole& script, const std::string& keys, uint32_t seed) {
    std::mt19937 rng(seed ^ 0x5A5A5A5Au);
    std::size_t at = 0;
    while (at < keys.size()) {
        const std::size_t burst = std::uniform_int_distribution<std::size_t>(1, 6)(rng);
        script.type(keys.substr(at, burst));
        script.pause();
        at += burst;
    }
}

class MonkeyRun : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MonkeyRun, SurvivesARandomKeyStream) {
    Monkey m;
    feed(m.script, key_stream(GetParam(), 100'000, true), GetParam());
    way_out(m.script);
    ASSERT_NO_THROW(mainmenu(m.p));
    EXPECT_EQ(m.guard.wrong_writes, 0);
    EXPECT_EQ(m.guard.wrong_reads, 0);
    EXPECT_EQ(m.backend.cursor_outside, 0);
    EXPECT_GT(m.board.words_latched(), 0);  // the stream did reach the transfers
    EXPECT_EQ(m.con.grid().row_text(1), std::string(80, ' '));  // the exit screen
    EXPECT_TRUE(m.script.cursor().visible);
}

TEST_P(MonkeyRun, CommandsWithoutEditorsChangeNoSettingButTheChargePump) {
    Monkey m;
    feed(m.script, key_stream(GetParam() + 1000, 30'000, false), GetParam());
    way_out(m.script);
    ASSERT_NO_THROW(mainmenu(m.p));
    // Compare with a fresh load of the same init.cfg.
    Monkey fresh;
    fresh.script.type_byte(key::ctrl_q);
    mainmenu(fresh.p);
    State a = m.p.s;
    a.pll1cn = fresh.p.s.pll1cn;  // the hotkeys' to change
    a.port = fresh.p.s.port;      // F7's to change
    EXPECT_EQ(settings_text(a), settings_text(fresh.p.s));
    EXPECT_EQ(m.guard.wrong_writes, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MonkeyRun, ::testing::Values(1u, 7u, 42u, 2026u));

}  // namespace
}  // namespace zrn
