// The command loop on the virtual console with a simulated lock line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/links/trace_port.h"
#include "sim/sim_board.h"
#include "ui/pauses.h"
#include "ui/ui.h"

namespace zrn {
namespace {

using test::VirtualProgram;

// Scribbles over the lock indicator so a redraw can be seen.
void scribble(Program& p) {
    p.con.set_window(72, 23, 80, 23);
    p.con.print("xxxxxxxx");
}

TEST(CommandLoop, LockIndicatorFollowsTheLineOnTheNextPass) {
    VirtualProgram v;
    v.files.put("init.cfg", test::example_init_cfg());  // chooses the port at 0x378
    std::vector<std::string> seen;
    auto look = [&] { seen.push_back(v.text(72, 23, 8)); };
    v.keys.pause();
    v.keys.then(look);
    v.keys.then([&] { v.port.set_status(0x40); });
    v.keys.pause();
    v.keys.then(look);
    v.keys.then([&] { v.port.set_status(0xBF); });  // every bit but lock detect
    v.keys.pause();
    v.keys.then(look);
    v.keys.type_byte(key::ctrl_q);
    mainmenu(v.p);
    EXPECT_EQ(seen, (std::vector<std::string>{"Unlocked", "Locked  ", "Unlocked"}));
}

// How long three idle passes of the loop wait on the virtual clock, once the
// settings name port.
int64_t three_idle_passes_us(VirtualConsole& keys, const VirtualClock& clock, Program& p,
                             uint16_t port) {
    keys.type(" ");  // start-up reports the missing init.cfg and waits for a key
    keys.then([&] { p.s.port = port; });
    keys.pause();
    int64_t from = -1;
    keys.then([&] { from = clock.now_us(); });
    keys.pause();
    keys.pause();
    keys.pause();
    int64_t waited = -1;
    keys.then([&] { waited = clock.now_us() - from; });
    keys.type_byte(key::ctrl_q);
    mainmenu(p);
    return waited;
}

// An idle pass waits for a key alone where nothing can move the lock line
// (the virtual clock stands still), and bounds its wait where a line may
// move without telling.
TEST(CommandLoop, IdlePassesWaitForAKeyAloneWhereNothingCanMoveTheLine) {
    struct Case {
        const char* what;
        uint16_t port;
        bool board;
        int64_t waited_us;  // over three idle passes
    };
    const Case cases[] = {
        {"no port selected", 0, false, 0},
        {"an address not in the table", 0x278, false, 0},
        {"the simulated board, nothing sent", 0x378, true, 0},
        {"a line set by hand, polled", 0x378, false, 3 * pause::idle_wait_polled_ms * 1000},
    };
    for (const auto& c : cases) {
        VirtualProgram v;
        SimBoard board;
        if (c.board) v.port.attach(&board);
        const int64_t waited = three_idle_passes_us(v.keys, v.clock, v.p, c.port);
        v.port.attach(nullptr);
        EXPECT_EQ(waited, c.waited_us) << c.what;
    }
}

// Printer port #1 at 0x378 whose lock line tells of its changes on a
// descriptor, sure of them or on a guess.
class TellingPort final : public PortIo {
  public:
    explicit TellingPort(bool sure) : sure_(sure) {}
    ~TellingPort() override { close(fd_); }
    TellingPort(const TellingPort&) = delete;
    TellingPort& operator=(const TellingPort&) = delete;
    void write_io_byte(uint16_t, uint8_t) override {}
    uint8_t read_io_byte(uint16_t) override { return 0; }
    uint16_t read_bios_word(uint16_t offset) override {
        return offset == port_table_offsets[0] ? 0x378 : 0;
    }
    int lock_event_fd(uint16_t address) override { return address == 0x379 ? fd_ : -1; }
    bool lock_events_sure(uint16_t) override { return sure_; }

  private:
    int fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool sure_;
};

// Where the link is sure to tell of the line's change, an idle pass waits
// for that or a key and nothing else; where it tells on a guess (a port's
// interrupt edge not yet seen), the wait stays bounded, so that a change
// the guess misses is still read.
TEST(CommandLoop, IdlePassesWaitForTheLinesWordAloneWhereItIsSure) {
    for (const bool sure : {true, false}) {
        VirtualClock clock;
        VirtualConsole keys{clock};
        Console con{keys, clock};
        TellingPort port(sure);
        MemorySettingsStore files;
        Program p{con, port, clock, files};
        EXPECT_EQ(three_idle_passes_us(keys, clock, p, 0x378),
                  sure ? 0 : 3 * pause::idle_wait_with_events_ms * 1000)
            << (sure ? "sure" : "on a guess");
    }
}

TEST(CommandLoop, IndicatorShowsLockedInItsColours) {
    VirtualProgram v;
    v.files.put("init.cfg", test::example_init_cfg());
    std::vector<std::string> seen;
    v.keys.pause();
    v.keys.then([&] {
        v.p.s.port = 0x378;
        v.port.set_status(0x40);
    });
    v.keys.pause();
    v.keys.then([&] { seen.push_back(v.text(72, 23, 8)); });
    v.keys.then([&] { v.port.set_status(0x00); });
    v.keys.pause();
    v.keys.then([&] {
        seen.push_back(v.text(72, 23, 8));
        EXPECT_EQ(v.fg(72, 23), 13);
        EXPECT_EQ(v.bg(79, 23), 1);
    });
    v.keys.type_byte(key::ctrl_q);
    mainmenu(v.p);
    EXPECT_EQ(seen, (std::vector<std::string>{"Locked  ", "Unlocked"}));
}

TEST(CommandLoop, IndicatorIsRedrawnAfterACommandAndNotOtherwise) {
    VirtualProgram v;
    v.files.put("init.cfg", test::example_init_cfg());
    std::vector<std::string> seen;
    auto look = [&] { seen.push_back(v.text(72, 23, 8)); };
    v.keys.then([&] { scribble(v.p); });
    v.keys.pause();
    v.keys.pause();
    v.keys.then(look);  // idle passes: nothing redrawn
    v.keys.type("x");   // a key without a command: still nothing
    v.keys.pause();
    v.keys.then(look);
    v.keys.type_extended(key::f7);  // a command: redrawn on the next pass
    v.keys.type("9x");              // no port chosen, and the key that closes the screen
    v.keys.pause();
    v.keys.then(look);
    v.keys.type_byte(key::ctrl_q);
    mainmenu(v.p);
    EXPECT_EQ(seen, (std::vector<std::string>{"xxxxxxxx", "xxxxxxxx", "Unlocked"}));
}

TEST(CommandLoop, WithoutInitCfgThePortStaysUnchosenAndNothingIsDriven) {
    VirtualProgram v;
    v.keys.type(" ");  // answers "File cannot be opened!  Press any key"
    v.keys.pause();
    v.keys.type_byte(key::ctrl_q);
    mainmenu(v.p);
    EXPECT_EQ(v.p.s.devmode, 1);
    EXPECT_EQ(v.p.s.port, 0);
    EXPECT_TRUE(v.port.writes().empty());  // port 0 reaches nothing
}

TEST(CommandLoop, StartUpDrivesTheChosenPortLowAndCtrlQRestoresTheScreen) {
    VirtualProgram v;
    v.files.put("init.cfg", test::example_init_cfg());
    v.keys.type_byte(key::ctrl_q);
    mainmenu(v.p);
    EXPECT_EQ(v.p.s.port, 0x378);
    ASSERT_FALSE(v.port.writes().empty());
    EXPECT_EQ(v.port.writes().front().value, 0);
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(v.row(row), std::string(80, ' '));
        EXPECT_EQ(v.bg(1, row), 0);
        EXPECT_EQ(v.fg(80, row), 7);
    }
    EXPECT_TRUE(v.keys.cursor().visible);
    // Where the exit's clear put it: the terminal keeps it there.
    EXPECT_EQ(v.keys.cursor().column, 1);
    EXPECT_EQ(v.keys.cursor().row, 1);
}

// Ctrl-L repaints the terminal and does nothing else: no redraw, no
// setting changed, nothing sent.
TEST(CommandLoop, CtrlLRepaintsTheTerminalAndNothingElse) {
    VirtualProgram v;
    v.files.put("init.cfg", test::example_init_cfg());
    Grid before;
    State state_before;
    int repaints = 0;
    std::size_t writes = 0;
    v.keys.pause();
    v.keys.then([&] {
        scribble(v.p);  // a redraw of the indicator would show
        v.con.present();
        before = v.con.grid();
        state_before = v.p.s;
        repaints = v.keys.repaints();
        writes = v.port.writes().size();
    });
    v.keys.type_byte(key::ctrl_l);
    v.keys.pause();
    v.keys.then([&] {
        EXPECT_EQ(v.keys.repaints(), repaints + 1);
        EXPECT_EQ(v.con.grid(), before);
        EXPECT_EQ(v.p.s.pll1cn, state_before.pll1cn);
        EXPECT_EQ(v.p.s.map, state_before.map);
        EXPECT_EQ(v.port.writes().size(), writes);
    });
    v.keys.type_byte(key::ctrl_q);
    mainmenu(v.p);
    EXPECT_TRUE(v.keys.script_done());
}

// The screens that clear the whole screen paint the terminal afresh; a
// command that draws over part of it does not.
TEST(CommandLoop, WholeScreenClearsRepaintTheTerminal) {
    VirtualProgram v;
    v.files.put("init.cfg", test::example_init_cfg());
    std::vector<int> seen;
    const auto look = [&] { seen.push_back(v.keys.repaints()); };
    v.keys.then(look);              // after the greeting and the start-up clear
    v.keys.type_extended(key::f5);  // the bit map
    v.keys.then(look);
    v.keys.type("x");               // leaves it
    v.keys.type_extended(key::f7);  // the port selection, in the message area
    v.keys.type("9x");
    v.keys.then(look);
    v.keys.type_byte(key::ctrl_q);  // the exit clears the whole screen
    mainmenu(v.p);
    look();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_GE(seen[0], 1);
    EXPECT_EQ(seen[1], seen[0] + 1) << "the bit map";
    EXPECT_EQ(seen[2], seen[1]) << "the port selection";
    EXPECT_EQ(seen[3], seen[2] + 1) << "the exit";
}

TEST(CommandLoop, AnExtendedKeyIsLookedUpByItsSecondByte) {
    // 0 matches nothing; 0x11 after it is Ctrl-Q's byte and ends the loop.
    VirtualProgram v;
    v.files.put("init.cfg", test::example_init_cfg());
    v.keys.type(std::string{'\0', '\x11'});
    mainmenu(v.p);
    EXPECT_TRUE(v.keys.script_done());
}

// A trace file that stops taking the changes (the file-size limit here) is
// told once in the message area; the chip is driven on, by F10 and by the
// charge-pump keys alike.  The limit is the child's alone.
TEST(CommandLoop, ATraceThatCannotBeWrittenIsToldOnceAndTheChipIsDrivenOn) {
    const test::TempDir dir;
    const std::string path = (dir.path() / "t.vcd").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        VirtualClock clock;
        VirtualConsole keys{clock};
        Console con{keys, clock};
        SimulatedPort port{clock};
        auto opened = TracePort::open(port, clock, path);
        if (!opened) std::_Exit(101);
        TracePort& trace = **opened;
        const rlimit limit{1024, 1024};  // the header and a little more
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(100);
        MemorySettingsStore files;
        files.put("init.cfg", test::example_init_cfg());
        Program p{con, trace, clock, files};
        std::vector<std::string> seen;
        auto look = [&] { seen.push_back(con.grid().row_text(7).substr(0, 14)); };
        keys.type_extended(key::f10);
        keys.type("\r");
        keys.then(look);  // the message, waiting for a key
        keys.type("x");
        keys.type("u");  // a charge-pump step sends the B word
        keys.pause();
        keys.then(look);
        keys.type_byte(key::ctrl_q);
        mainmenu(p);
        int strobes = 0;
        for (const auto& w : port.writes())
            strobes += w.value == line::strobe ? 1 : 0;
        const bool told_once = seen.size() == 2 && seen[0] == "Tracing stops:" &&
                               seen[1] != "Tracing stops:";
        std::_Exit(!told_once ? 3 : strobes != 5 ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not told once; 4: not every word went out";
}

// The command loop's keys: every byte with a command, and what the loop does
// once it has run; any other byte has none.
TEST(CommandTable, HoldsTheKeysOfTheCommandLoopAndWhatFollowsThem) {
    const std::map<uint8_t, AfterCommand> expected = {
        {0x11, AfterCommand::end_loop},      // Ctrl-Q
        {0x0C, AfterCommand::nothing},       // Ctrl-L, the terminal repainted
        {0x3B, AfterCommand::full_redraw},   // F1
        {0x3C, AfterCommand::full_redraw},   // F2
        {0x3E, AfterCommand::full_redraw},   // F4
        {0x3F, AfterCommand::full_redraw},   // F5
        {0x41, AfterCommand::full_redraw},   // F7
        {0x42, AfterCommand::full_redraw},   // F8
        {0x43, AfterCommand::full_redraw},   // F9
        {0x44, AfterCommand::full_redraw},   // F10
        {'u', AfterCommand::hotkey_redraw},  // charge pump +1
        {'U', AfterCommand::hotkey_redraw},  // +5
        {'j', AfterCommand::hotkey_redraw},  // -1
        {'J', AfterCommand::hotkey_redraw},  // -5
    };
    std::map<uint8_t, AfterCommand> table;
    for (const Command& command : commands()) {
        EXPECT_TRUE(table.emplace(command.key, command.then).second)
            << "two rows for " << int{command.key};
        EXPECT_NE(command.run, nullptr) << int{command.key};
    }
    EXPECT_EQ(table, expected);
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<uint8_t>(byte);
        const Command* found = find_command(b);
        ASSERT_EQ(found != nullptr, expected.contains(b)) << byte;
        if (found != nullptr) {
            EXPECT_EQ(found->then, expected.at(b)) << byte;
        }
    }
}

}  // namespace
}  // namespace zrn
