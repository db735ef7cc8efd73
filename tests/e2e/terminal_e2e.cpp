// The terminal itself against the real program: the notice of a small
// terminal, keys sent as escape sequences under a terminal type that does not
// describe them, a stop and continue from outside, and a terminal that cannot
// address the cursor.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

struct ScratchDir {
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "zrn-terminal-e2e-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~ScratchDir() { fs::remove_all(path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    fs::path path;
};

std::string program() {
    return std::string(ZRN_BINARY) + " --simulate";
}

TEST(Terminal, WhileTooSmallTheNoticeIsLegibleAndOnlyCtrlQActs) {
    e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    t.keys({"F1", "Enter"});  // typing into the VCO cell
    ASSERT_TRUE(t.wait_for("ENTER NEW DATA")) << t.capture().dump();

    t.resize(70, 20);
    ASSERT_TRUE(t.wait_for("Please enlarge the terminal to 80 x 25 (it is 70 x 20)."))
        << t.capture().dump();
    const auto notice = t.capture();
    EXPECT_EQ(notice.at(1, 1).fg, 7) << "light grey";
    EXPECT_EQ(notice.at(1, 1).bg, 0) << "on black";
    t.type("7");
    t.keys({"Enter"});
    // Nothing on the screen shows that ignored keys were read: give the
    // program time to read (and ignore) them before it is enlarged.
    e2e::sleep_ms(300);

    t.resize(80, 25);
    ASSERT_TRUE(t.wait_for("ENTER NEW DATA")) << t.capture().dump();
    t.type("5");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for_at(33, 2, "5       ")) << t.capture().dump();

    // Back to the main loop, where Ctrl-Q still ends the program while small.
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("Press any key to continue.")) << t.capture().dump();
    t.type("x");
    ASSERT_TRUE(t.wait_for(" F8:LOAD FILE")) << t.capture().dump();
    t.resize(70, 20);
    ASSERT_TRUE(t.wait_for("Please enlarge the terminal")) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

// screen's terminal description knows no modified keys, yet they arrive in
// xterm's form; each must still be one key that acts as on a PC.
TEST(Terminal, ModifiedKeysUnderScreenAreEachOneKey) {
    e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES, "screen");
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    ASSERT_EQ(t.capture().text(33, 6, 8), "128     ") << "main charge-pump current CN";

    // Alt-u is not Escape then "u", Ctrl-Left's ";" does not open the editor.
    // A plain "j" after them steps CN down once: when 127 shows, they have
    // all been read, and none of them may have acted (a "u" read from Alt-u
    // would leave 128, an open editor would take the "j").
    t.keys({"M-u", "C-Left", "S-F5", "C-F1"});
    t.type("j");
    t.wait_for_at(33, 6, "127     ");
    auto screen = t.capture();
    EXPECT_EQ(screen.text(33, 6, 8), "127     ") << screen.dump();
    EXPECT_TRUE(screen.contains(" F8:LOAD FILE")) << screen.dump();

    t.keys({"F1", "Enter"});
    ASSERT_TRUE(t.wait_for("ENTER NEW DATA")) << t.capture().dump();
    t.type("9");
    t.keys({"C-Left", "S-Up", "S-F5", "C-F1", "M-F3", "M-u", "M-7"});
    t.type("0");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("ENTER-TO MOD FIELD")) << t.capture().dump();
    EXPECT_EQ(t.capture().text(33, 2, 8), "90      ") << t.capture().dump();
}

TEST(Terminal, StopAndContinueGiveBackTheProgramsModesAndScreen) {
    e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    const auto before = t.capture();
    const int pid = t.pid();
    ASSERT_GT(pid, 0);

    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::stopped(pid); }, 2000, 20));
    // What a job-control shell does meanwhile: its own modes back, and a
    // line of its own on the screen.
    const std::string tty = t.tty_path();
    e2e::shell("stty -F " + tty + " sane; printf '\\r\\n[1]+  Stopped  zrn5130\\r\\n$ ' > " + tty);
    ASSERT_TRUE(t.wait_for("Stopped  zrn5130")) << t.capture().dump();
    ASSERT_EQ(kill(pid, SIGCONT), 0);

    EXPECT_TRUE(e2e::wait_until([&] { return before.same_as(t.capture()); }, 3000))
        << "before:\n"
        << before.dump() << "after:\n"
        << t.capture().dump();
    // A key acts at once, without Enter.
    t.keys({"F4"});
    ASSERT_TRUE(t.wait_for("ARROW & TAB KEYS", 2000)) << t.capture().dump();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for(" F8:LOAD FILE")) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    const std::string modes = t.tty_modes();
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
}

TEST(Terminal, TerminalThatCannotAddressTheCursorIsRefused) {
    ScratchDir scratch;
    const fs::path& dir = scratch.path;
    e2e::TmuxSession untouched("true", 80, 25, dir.string(), "dumb");
    e2e::TmuxSession t(program() + " 2>stderr.txt", 80, 25, dir.string(), "dumb");
    ASSERT_TRUE(t.wait_exit(5000)) << t.capture().dump();
    EXPECT_EQ(t.exit_status(), 2);
    std::ifstream in(dir / "stderr.txt");
    std::string message;
    std::getline(in, message);
    EXPECT_EQ(message, "zrn5130: terminal type 'dumb' cannot address the cursor (check TERM)");
    ASSERT_TRUE(untouched.wait_exit(5000));
    EXPECT_EQ(t.tty_modes(), untouched.tty_modes());
}

}  // namespace
