// Port selection on the virtual console: the listed ports, the choice, and
// what reaches the port link.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_ppdev.h"
#include "harness.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "ui/ui.h"

namespace zrn {
namespace {

std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

const std::string select_line = "Select one of the parallel ports below for use with this program.";
const std::string enter_line =
    "Enter a parallel port number, not an address, from the list above: ";
const std::string none_line = "No Parallel Port was selected!";
const std::string exit_line = "Press any key to exit.";

// Covers the working screen's rows 7-18 with blue, so that what the message
// area repaints and what it leaves can be told apart.
void fill_working_screen(test::VirtualProgram& v) {
    v.con.set_window(1, 1, 80, 25);
    v.con.set_background_colour(1);
    v.con.set_text_colour(14);
    v.con.clear_window();
    v.con.move_cursor(1, 18);
    v.con.print("row eighteen");
}

struct Case {
    const char* name;
    std::array<uint16_t, 3> table;
    std::string key;
    std::vector<std::string> listed;
    std::string echo;    // what the key leaves after the prompt
    std::string result;  // the line after the prompt
    uint16_t port;       // port afterwards; it starts at 0x1234
};

TEST(Paraport, ListsStandardPortsAndTakesOneDigit) {
    const std::string p1_378 = "Parallel Port #1 is at Address = 378 hex";
    const std::vector<Case> cases{
        {"gap in the table",
         {0x378, 0, 0x3BC},
         "2",
         {p1_378, "Parallel Port #3 is at Address = 3bc hex"},
         "2",
         none_line,
         0x1234},
        {"third of three",
         {0x378, 0, 0x3BC},
         "3",
         {p1_378, "Parallel Port #3 is at Address = 3bc hex"},
         "3",
         "Parallel Port #3 selected at address 3bc hex.",
         0x3BC},
        {"duplicate entry, second",
         {0x378, 0x378, 0},
         "2",
         {p1_378, "Parallel Port #2 is at Address = 378 hex"},
         "2",
         "Parallel Port #2 selected at address 378 hex.",
         0x378},
        {"duplicate entry, first",
         {0x378, 0x378, 0},
         "1",
         {p1_378, "Parallel Port #2 is at Address = 378 hex"},
         "1",
         "Parallel Port #1 selected at address 378 hex.",
         0x378},
        {"unusual address not offered",
         {0x2BC, 0x278, 0},
         "1",
         {"Parallel Port #2 is at Address = 278 hex"},
         "1",
         none_line,
         0x1234},
        {"past an unusual address",
         {0x2BC, 0x278, 0},
         "2",
         {"Parallel Port #2 is at Address = 278 hex"},
         "2",
         "Parallel Port #2 selected at address 278 hex.",
         0x278},
        {"empty table", {0, 0, 0}, "1", {}, "1", none_line, 0x1234},
        {"digit past the table",
         {0x378, 0x278, 0x3BC},
         "4",
         {p1_378, "Parallel Port #2 is at Address = 278 hex",
          "Parallel Port #3 is at Address = 3bc hex"},
         "4",
         none_line,
         0x1234},
        {"letter", {0x378, 0, 0}, "a", {p1_378}, "a", none_line, 0x1234},
        {"Enter", {0x378, 0, 0}, "\r", {p1_378}, "", none_line, 0x1234},
        {"zero", {0x378, 0, 0}, "0", {p1_378}, "0", none_line, 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::VirtualProgram v;
        fill_working_screen(v);
        v.port.set_table(c.table);
        v.p.s.port = 0x1234;
        v.keys.type(c.key);
        v.keys.type("x");  // the closing key
        paraport(v.p);
        EXPECT_TRUE(v.keys.script_done());
        EXPECT_EQ(v.p.s.port, c.port);

        std::vector<std::string> want = c.listed;
        want.insert(want.end(),
                    {"", "", select_line, enter_line + c.echo, "", c.result, exit_line});
        // Enter, echoed, only returns the cursor: the prompt stays as it was.
        if (c.key == "\r") want[want.size() - 4] = trimmed(enter_line);
        for (int r = 7; r <= 17; ++r) {
            const std::size_t i = static_cast<std::size_t>(r - 7);
            EXPECT_EQ(trimmed(v.row(r)), i < want.size() ? want[i] : "") << "row " << r;
            for (int col = 1; col <= 80; ++col)
                ASSERT_EQ(v.bg(col, r), 6) << col << "," << r;
        }
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (!want[i].empty()) {
                EXPECT_EQ(v.fg(1, 7 + static_cast<int>(i)), 15) << i;
            }
        }
        // The area's last row and the rows around it are left alone.
        EXPECT_EQ(v.text(1, 18, 12), "row eighteen");
        EXPECT_EQ(v.bg(1, 18), 1);
        EXPECT_EQ(v.bg(1, 6), 1);
        EXPECT_TRUE(v.con.cursor_visible());
    }
}

TEST(Paraport, OnlyAChosenPortIsWrittenTo) {
    {
        test::VirtualProgram v;
        v.keys.type("1x");
        paraport(v.p);
        ASSERT_EQ(v.port.writes().size(), 1u);  // lines low on the port just chosen
        EXPECT_EQ(v.port.writes()[0].value, 0);
        EXPECT_EQ(v.port.stray_writes(), 0);
    }
    {
        test::VirtualProgram v;
        v.p.s.port = SimulatedPort::base;
        v.keys.type("2x");
        paraport(v.p);
        EXPECT_TRUE(v.port.writes().empty());
        EXPECT_EQ(v.port.stray_writes(), 0);
        EXPECT_EQ(v.p.s.port, SimulatedPort::base);
    }
}

TEST(Paraport, ExtendedKeySelectsNothingAndItsCodeClosesTheScreen) {
    test::VirtualProgram v;
    v.p.s.port = 0x1234;
    v.keys.type_extended(0x31);  // the scan code is "1", and still selects nothing
    paraport(v.p);               // would run out of script if it waited for another key
    EXPECT_TRUE(v.keys.script_done());
    EXPECT_EQ(v.p.s.port, 0x1234);
    EXPECT_EQ(trimmed(v.row(13)), none_line);
}

// A machine whose parport0 sits at 0x378 but whose device file cannot be
// opened.
class UnopenablePort : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "proc/parport0");
        test::write_file(dir_ / "proc/parport0/base-addr", "888\t0\n");
    }

    const test::TempDir scratch_{"zrn-paraport"};
    const std::filesystem::path& dir_ = scratch_.path();
};

int row_with(const test::VirtualProgram& v, const std::string& text) {
    for (int r = 1; r <= 25; ++r) {
        if (v.row(r).find(text) != std::string::npos) return r;
    }
    return 0;
}

TEST_F(UnopenablePort, ReasonIsShownOnEverySelection) {
    PpdevPort link((dir_ / "proc").string(), (dir_ / "dev/parport").string());
    test::VirtualProgram v;
    Program p(v.con, link, v.clock, v.files);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        v.keys.type("1x");
        paraport(p);
        EXPECT_EQ(p.s.port, 0x378);
        const int selected = row_with(v, "Parallel Port #1 selected at address 378 hex.");
        ASSERT_EQ(selected, 13);
        EXPECT_EQ(v.text(1, 14, 25), "The port cannot be used: ");
        // The reason may wrap onto the next rows.
        std::string area;
        for (int r = 14; r <= 18; ++r)
            area += v.row(r);
        EXPECT_NE(area.find("parport0 cannot be opened: No such file or directory"),
                  std::string::npos)
            << area;
        const int closing = row_with(v, exit_line);
        EXPECT_GT(closing, 14);
        EXPECT_LE(closing, 18);
        EXPECT_EQ(v.bg(1, 14), 6);
        // Reported here, so the command loop has nothing left to report.
        EXPECT_FALSE(link.take_error().has_value());
    }
}

// The program drives one port.  One it no longer uses, because another was
// chosen on F7 or a loaded file names another, is let go with its lines low,
// so that other programs can have it; a port nobody chose is never opened.
TEST(PortSelection, APortNoLongerInUseIsLetGo) {
    test::TempDir dir;
    fake::EmulatedPorts machine(dir.path() / "machine", {0x378, 0x278});
    PpdevPort link(machine.proc_dir(), machine.device_prefix());
    test::VirtualProgram v;
    const std::string init = test::example_init_cfg();  // names the port at 0x378
    v.files.put("init.cfg", init);
    v.files.put("none.cfg", init.substr(0, init.rfind("888")) + "0\r\n");
    Program p(v.con, link, v.clock, v.files);

    // What the program is doing with device i: "unused", "held", or "let
    // go" when its last opener wrote 0, released and closed.
    const auto state = [&](std::size_t i) -> std::string {
        const auto openers = machine.device(i).openers();
        if (openers.empty()) return "unused";
        const auto& calls = openers.back();
        const std::vector<std::string> ending{"write 0x00", "release", "close"};
        if (calls.size() >= 3 && std::equal(ending.begin(), ending.end(), calls.end() - 3)) {
            return "let go";
        }
        return calls.back() == "close" ? "closed" : "held";
    };
    std::vector<std::string> seen;
    const auto look = [&] { seen.push_back(state(0) + ", " + state(1)); };
    v.keys.pause();
    v.keys.then(look);
    v.keys.type_extended(key::f7);
    v.keys.type("2x");
    v.keys.pause();
    v.keys.then(look);
    v.keys.type_extended(key::f8);
    v.keys.type("none.cfg\r");
    v.keys.pause();
    v.keys.then(look);
    v.keys.type_byte(key::ctrl_q);
    mainmenu(p);
    EXPECT_TRUE(v.keys.script_done());
    EXPECT_EQ(seen, (std::vector<std::string>{"held, unused", "let go, held", "let go, let go"}));
    EXPECT_EQ(machine.device(0).openers().size(), 1u);
}

}  // namespace
}  // namespace zrn
