// The real program in a terminal: start, the lock indicator, Ctrl-Q, signals.
#include <gtest/gtest.h>
#include <signal.h>

#include "tmux_session.h"

namespace {

// The arguments go in unquoted, so the shell that runs the command splits them, and a caller can
// put in quotes, a command substitution or a redirection.
std::string program(const std::string& args = "--simulate") {
    // Appended piece by piece: GCC 12 warns falsely about string + " " + string
    // in an optimised build.
    std::string command(ZRN_BINARY);
    command += ' ';
    command += args;
    return command;
}

TEST(Startup, ShowsUnlockedAndQuitsOnCtrlQ) {
    e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    const auto screen = t.capture();
    // Colours count in the PC's order, not ANSI's: background 1 is blue, where ANSI's 1 is red.
    EXPECT_EQ(screen.at(72, 23).fg, 13);
    EXPECT_EQ(screen.at(72, 23).bg, 1);
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

TEST(Startup, SigtermRestoresTheTerminal) {
    e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000));
    // kill() takes 0 as the caller's own process group and -1 as every process it may signal, so a
    // failed lookup must end the test here.
    ASSERT_GT(t.pid(), 0);
    kill(t.pid(), SIGTERM);
    ASSERT_TRUE(t.wait_exit());
    // A shell's way of reporting death by a signal: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(t.exit_status(), 128 + SIGTERM);
    const std::string modes = t.tty_modes();
    // stty writes a mode that is off as "-icanon", which the leading space rules out; the space
    // after "echo" below also keeps "echoe" and "echok" from matching.
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
}

TEST(Startup, SmallTerminalShowsNoticeUntilEnlarged) {
    // One row short of the 25 needed.
    e2e::TmuxSession t(program(), 80, 24, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for("Please enlarge the terminal to 80 x 25", 10000)) << t.capture().dump();
    t.resize(80, 25);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    t.keys({"C-q"});
    EXPECT_TRUE(t.wait_exit());
}

TEST(CommandLine, HelpVersionAndBadArguments) {
    int status = -1;
    EXPECT_NE(e2e::shell(program("--help"), &status).find("--simulate"), std::string::npos);
    EXPECT_EQ(status, 0);
    EXPECT_NE(e2e::shell(program("--version"), &status).find("zrn5130 "), std::string::npos);
    EXPECT_EQ(status, 0);
    // With stderr dropped, the empty result shows that nothing about the error went to stdout.
    EXPECT_EQ(e2e::shell(program("--bogus") + " 2>/dev/null", &status), "");
    EXPECT_EQ(status, 2);

    // An option given twice; a name that would retitle and clear the
    // terminal comes back escaped.
    EXPECT_EQ(e2e::shell(program("--link sim --link sim") + " 2>&1", &status),
              "zrn5130: --link given twice. Try 'zrn5130 --help'.\n");
    EXPECT_EQ(status, 2);
    // The shell's printf turns \033 and \007 into real ESC and BEL bytes within the argument.
    const std::string said = e2e::shell(
        program("--link \"$(printf 'gpio:\\033]0;t\\007\\033[2J')\"") + " 2>&1", &status);
    EXPECT_TRUE(said.starts_with("zrn5130: $'--link gpio:\\e]0;t\\a\\e[2J: ")) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_EQ(status, 2);
}

}  // namespace
