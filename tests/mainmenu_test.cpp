// The command loop on the virtual console with a simulated lock line.
#include <gtest/gtest.h>

#include "harness.h"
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

}  // namespace
}  // namespace zrn
