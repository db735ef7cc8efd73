// Loading and saving settings files on the screens: the virtual console with
// the settings in memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings_file.h"
#include "harness.h"
#include "platform/fatal_signals.h"
#include "platform/files/settings_store.h"
#include "ui/ui.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

const std::string example_text = test::example_init_cfg();

// The example with its last line (the port) replaced.
std::string example_with_port(const std::string& port_line) {
    return test::example_with_lines({{28, port_line}});
}

class FileIo : public ::testing::Test {
  protected:
    test::VirtualProgram vp;
};

// Start-up: "init.cfg" without a prompt, the found message with the name on
// blue, the port report, and the two pauses.
TEST_F(FileIo, StartupLoadsInitCfgWithoutAPrompt) {
    vp.files.put("init.cfg", example_text);
    vp.p.s.initflag = 1;
    vp.p.s.devmode = 0;
    fileread(vp.p);  // a read of any key would end the empty script

    EXPECT_EQ(vp.p.s.pll1vcofreq, 900.0);
    EXPECT_EQ(vp.p.s.pll1cn, 128);
    EXPECT_EQ(vp.p.s.devmode, 1);
    EXPECT_EQ(vp.p.s.port, 888);
    EXPECT_EQ(vp.row(7), std::string(80, ' '));
    EXPECT_EQ(vp.text(1, 8, 50), "init.cfg  file has been found and is being loaded.");
    EXPECT_EQ(vp.bg(1, 8), 1);
    EXPECT_EQ(vp.bg(8, 8), 1);
    EXPECT_EQ(vp.bg(9, 8), 6);
    EXPECT_EQ(vp.fg(1, 8), 14);
    EXPECT_EQ(vp.text(1, 10, 29), "Parallel port #1 is selected.");
    EXPECT_EQ(vp.bg(80, 17), 6);
    EXPECT_EQ(vp.clock.now_us(), 3'000'000);
}

TEST_F(FileIo, MissingInitCfgChangesNothingAndWaitsForAKey) {
    vp.p.s.initflag = 1;
    vp.p.s.devmode = 1;
    vp.keys.type("x");
    fileread(vp.p);
    EXPECT_TRUE(vp.keys.script_done());
    EXPECT_EQ(vp.text(1, 8, 37), "File cannot be opened!  Press any key");
    EXPECT_EQ(vp.p.s.devmode, 1);
    EXPECT_EQ(vp.p.s.port, 0);
    EXPECT_EQ(vp.clock.now_us(), 0);
}

// The name is one word: the rest of the line answers the next prompt.
TEST_F(FileIo, PromptedLoadTakesOneWordAndLeavesTheRest) {
    vp.files.put("first.cfg", example_text);
    vp.keys.type("  first.cfg second.cfg\r");
    fileread(vp.p);
    EXPECT_EQ(vp.text(1, 7, 37), "Enter the filename you wish to load: ");
    EXPECT_EQ(vp.text(1, 9, 51), "first.cfg  file has been found and is being loaded.");
    EXPECT_EQ(vp.p.s.port, 888);
    EXPECT_FALSE(vp.con.cursor_visible());

    vp.keys.type("k");  // only for the "cannot be opened" wait
    fileread(vp.p);
    EXPECT_TRUE(vp.keys.script_done());
    EXPECT_EQ(vp.text(1, 8, 37), "File cannot be opened!  Press any key");
}

TEST_F(FileIo, EscapeOrNoNameEndsSilently) {
    for (const char* typed : {"\x1b", ""}) {
        test::VirtualProgram q;
        q.p.s.pll1cn = 5;
        q.keys.type(typed);  // an empty script is the end of input
        fileread(q.p);
        q.keys.type(typed);
        filesave(q.p);
        EXPECT_EQ(q.p.s.pll1cn, 5);
        EXPECT_EQ(q.row(8), std::string(80, ' '));
        EXPECT_EQ(q.clock.now_us(), 0);
        EXPECT_TRUE(q.files.files().empty());
    }
}

TEST_F(FileIo, PortReportListsEveryMatchingTableEntry) {
    struct Case {
        std::array<uint16_t, 3> table;
        const char* port_line;
        std::vector<std::string> messages;
    };
    const std::string p1 = "Parallel port #1 is selected.";
    const std::string p2 = "Parallel port #2 is selected.";
    const std::string p3 = "Parallel port #3 is selected.";
    const std::vector<Case> cases = {
        {{0x378, 0, 0}, "768", {}},  // 0x300 is no printer port here, yet it is used
        {{0x378, 0, 0}, "888", {p1}},   {{0x378, 0x278, 0}, "632", {p2}},
        {{0x378, 0, 0}, "0", {p2, p3}}, {{888, 888, 888}, "888", {p1, p2, p3}},
    };
    for (const Case& c : cases) {
        test::VirtualProgram q;
        q.port.set_table(c.table);
        q.files.put("init.cfg", example_with_port(c.port_line));
        q.p.s.initflag = 1;
        q.p.s.port = 1;
        fileread(q.p);
        EXPECT_EQ(q.p.s.port, static_cast<uint16_t>(std::atoi(c.port_line)));
        for (int i = 0; i < 3; ++i) {
            const std::string want = i < static_cast<int>(c.messages.size())
                                         ? c.messages[static_cast<std::size_t>(i)]
                                         : std::string(29, ' ');
            EXPECT_EQ(q.text(1, 10 + i, 29), want) << c.port_line << " row " << 10 + i;
        }
    }
}

// A new port is tried afresh even if it failed before; the same port is not.
TEST_F(FileIo, LoadingANewPortForgetsPortFailures) {
    struct SpyPort final : PortIo {
        void write_io_byte(uint16_t, uint8_t) override {}
        uint8_t read_io_byte(uint16_t) override { return 0; }
        uint16_t read_bios_word(uint16_t) override { return 0; }
        void forget_failures() override { ++forgets; }
        int forgets = 0;
    } spy;
    Program p{vp.con, spy, vp.clock, vp.files};
    vp.files.put("init.cfg", example_text);
    p.s.initflag = 1;
    p.s.port = 888;
    fileread(p);
    EXPECT_EQ(spy.forgets, 0);
    p.s.port = 0x278;
    fileread(p);
    EXPECT_EQ(spy.forgets, 1);
    EXPECT_EQ(p.s.port, 888);
}

TEST_F(FileIo, ShortFileLoadsWhatItHasAndSaysSo) {
    vp.files.put("init.cfg", "950.5\r\n3\r\n5\r\n");
    vp.p.s.initflag = 1;
    vp.p.s.devnr = 10;
    vp.p.s.port = 888;
    fileread(vp.p);
    EXPECT_EQ(vp.p.s.pll1vcofreq, 950.5);
    EXPECT_EQ(vp.p.s.pll1nf, 3);
    EXPECT_EQ(vp.p.s.pll1fmod, 5);
    EXPECT_EQ(vp.p.s.devnr, 10);
    EXPECT_EQ(vp.p.s.port, 888);
    EXPECT_EQ(vp.text(1, 10, 71),
              "Only 3 of the 28 lines were found; the other settings are unchanged.   ");
    EXPECT_EQ(vp.text(1, 11, 29), "Parallel port #1 is selected.");
}

TEST_F(FileIo, LongLinesAndLfOnlyFilesLoadIntoTheirOwnVariables) {
    // What this program itself saves for a VCO of 123456.789 MHz, with LF ends.
    State s;
    s.pll1vcofreq = 123456.789;
    s.pll1n = -2000000000;
    s.devnr = 10;
    s.port = 888;
    std::string text;
    for (char c : settings_text(s)) {
        if (c != '\r') text += c;
    }
    vp.files.put("init.cfg", text);
    vp.p.s.initflag = 1;
    fileread(vp.p);
    EXPECT_DOUBLE_EQ(vp.p.s.pll1vcofreq, 123456.789);
    EXPECT_EQ(vp.p.s.pll1n, -2000000000);
    EXPECT_EQ(vp.p.s.devnr, 10);
    EXPECT_EQ(vp.p.s.port, 888);
    EXPECT_EQ(vp.text(1, 10, 29), "Parallel port #1 is selected.");
}

TEST_F(FileIo, SaveKeepsTheTextAndSaysNothing) {
    State& s = vp.p.s;
    ASSERT_EQ(load_settings(example_text, s), settings_lines);
    vp.files.put("saved.cfg", "old\n");
    vp.keys.type("saved.cfg\r");
    filesave(vp.p);
    EXPECT_EQ(vp.files.text("saved.cfg"), example_text);
    EXPECT_EQ(vp.text(1, 7, 46), "Enter the filename you wish to save: saved.cfg");
    EXPECT_EQ(vp.row(8), std::string(80, ' '));
    EXPECT_TRUE(vp.con.cursor_visible());
    EXPECT_EQ(vp.files.files().size(), 1u);
}

// A name longer than the old 49-character limit is taken whole.
TEST_F(FileIo, LongNamesAreTakenWhole) {
    const std::string name(120, 'n');
    vp.p.s.pll1cn = 77;
    vp.keys.type(name + "\r");
    filesave(vp.p);
    EXPECT_EQ(vp.files.text(name), settings_text(vp.p.s));

    vp.p.s.pll1cn = 0;
    vp.keys.type(name + "\r");
    fileread(vp.p);
    EXPECT_EQ(vp.p.s.pll1cn, 77);
}

// Every byte of a typed name is kept: a name in UTF-8 is neither cut down to
// its ASCII letters (and so another file) nor refused.
TEST_F(FileIo, NamesInUtf8AreKeptByteForByte) {
    const std::string name = "caf\xC3\xA9-\xE2\x82\xAC.cfg";  // café-€.cfg
    vp.files.put("caf-.cfg", "someone else's\n");
    vp.p.s.pll1cn = 77;
    vp.keys.type(name + "\r");
    filesave(vp.p);
    EXPECT_EQ(vp.files.text(name), settings_text(vp.p.s));
    EXPECT_EQ(vp.files.text("caf-.cfg"), "someone else's\n");

    vp.p.s.pll1cn = 0;
    vp.keys.type(name + "\r");
    fileread(vp.p);
    EXPECT_EQ(vp.p.s.pll1cn, 77);
    // One cell a character: the name fills 10 cells after the prompt.
    EXPECT_EQ(vp.text(38, 7, 11), "caf\xC3-\xE2.cfg ");
}

// A line longer than the prompt holds is refused, with a message and a key
// to answer it, not cut short to another name; one that fits is taken.
TEST_F(FileIo, NamesLongerThanThePromptHoldsAreRefused) {
    struct Case {
        const char* what;
        std::size_t length;
        bool taken;
    };
    for (const Case& c :
         {Case{"as long as it may be", Console::max_line, true},
          Case{"one byte longer", Console::max_line + 1, false}, Case{"far longer", 3000, false}}) {
        test::VirtualProgram v;
        const std::string name(c.length, 'n');
        v.p.s.pll1cn = 77;
        v.keys.type(name + "\r");
        if (!c.taken) v.keys.type("k");  // answers the message
        filesave(v.p);
        EXPECT_TRUE(v.keys.script_done()) << c.what;
        if (c.taken) {
            EXPECT_EQ(v.files.text(name), settings_text(v.p.s)) << c.what;
            continue;
        }
        EXPECT_TRUE(v.files.files().empty()) << c.what;
        const auto& g = v.con.grid();
        bool said = false;
        for (int row = 7; row <= 18; ++row)
            said = said || g.row_text(row).starts_with("File name too long (at most 255 bytes)!");
        EXPECT_TRUE(said) << c.what;

        // The name cut short must not be what is loaded either.
        v.p.s.pll1cn = 0;
        State other{};
        other.pll1cn = 99;
        v.files.put(name.substr(0, Console::max_line), settings_text(other));
        v.keys.type(name + "\rk");
        fileread(v.p);
        EXPECT_EQ(v.p.s.pll1cn, 0) << c.what << ": nothing loaded";
        EXPECT_TRUE(v.keys.script_done()) << c.what;
    }
}

// What the store refuses is shown, the key that answers it is read, and the
// settings stay as they were.
TEST_F(FileIo, RefusalsOfTheStoreAreShownAndWaitForAKey) {
    enum class Op { load, save };
    struct Case {
        const char* what;
        Op op;
        std::function<void(MemorySettingsStore&)> make;
        std::string message;
    };
    const std::string cannot_open = "File cannot be opened!  Press any key ";
    const std::string cannot_write = "File cannot be written!  Press any key";
    const std::vector<Case> cases = {
        {"load of a missing name", Op::load, [](MemorySettingsStore&) {}, cannot_open},
        {"load of a name that cannot be opened", Op::load,
         [](MemorySettingsStore& m) {
             m.put("f.cfg", example_text);
             m.fail_open("f.cfg");
         },
         cannot_open},
        {"save to a name that cannot be opened", Op::save,
         [](MemorySettingsStore& m) { m.fail_open("f.cfg"); }, cannot_open},
        {"save that cannot be written", Op::save,
         [](MemorySettingsStore& m) {
             m.put("f.cfg", "old\n");
             m.fail_write("f.cfg");
         },
         cannot_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::VirtualProgram q;
        c.make(q.files);
        const auto before = q.files.files();
        q.p.s.devmode = 7;
        q.keys.type("f.cfg\rk");
        if (c.op == Op::load) {
            fileread(q.p);
        } else {
            filesave(q.p);
        }
        EXPECT_EQ(q.text(1, 9, 38), c.message);
        EXPECT_TRUE(q.keys.script_done());
        EXPECT_EQ(q.p.s.devmode, 7);
        EXPECT_EQ(q.files.files(), before);
        EXPECT_EQ(q.clock.now_us(), 0);
    }
}

}  // namespace
}  // namespace zrn
