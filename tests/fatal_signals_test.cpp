// A fault ends the program with the terminal's modes back and the port lines
// low, and still with the signal's own default action.
#include "platform/fatal_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness.h"

namespace zrn {
namespace {

// A pseudo-terminal stands in for both the user's terminal and a link: its
// window size is set by an ioctl as a port's lines are, and both are visible
// from the parent after the child has died.
struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    int master = -1;
    int slave = -1;
};

std::string drain(int fd) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string out;
    char buffer[256];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));
    return out;
}

struct FatalCase {
    const char* name;
    int signo;
    void (*die)(int signo);
    bool reset_removed = false;  // a port released before the fault is left alone
};

class FatalSignal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalSignal, RestoresTheTerminalDrivesTheLinesThenTakesTheDefaultAction) {
    const FatalCase& c = GetParam();
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(pty.slave, &cooked), 0);
    winsize small{};
    small.ws_row = 10;
    small.ws_col = 10;
    ASSERT_EQ(::ioctl(pty.slave, TIOCSWINSZ, &small), 0);

    const pid_t child = test::fork_to_fault();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FatalSignalGuard guard;
        termios raw = cooked;
        ::cfmakeraw(&raw);
        ::tcsetattr(pty.slave, TCSANOW, &raw);
        fatal::set_terminal(pty.slave, cooked, "\x1b[?1049l\x1b[?25h");
        winsize low{};
        low.ws_row = 25;
        low.ws_col = 80;
        const int slot = fatal::add_line_reset(pty.slave, TIOCSWINSZ, &low, sizeof low);
        if (slot < 0) ::_exit(3);
        if (c.reset_removed) fatal::remove_line_reset(slot);
        c.die(c.signo);
        ::_exit(4);  // the signal did not end the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signo);

    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    winsize lines{};
    ASSERT_EQ(::ioctl(pty.slave, TIOCGWINSZ, &lines), 0);
    EXPECT_EQ(lines.ws_row, c.reset_removed ? 10 : 25);
    EXPECT_EQ(lines.ws_col, c.reset_removed ? 10 : 80);
    EXPECT_NE(drain(pty.master).find("\x1b[?1049l\x1b[?25h"), std::string::npos);
}

void raise_it(int signo) {
    ::raise(signo);
}
void kill_it(int signo) {
    ::kill(::getpid(), signo);
}
void abort_it(int) {
    std::abort();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FatalSignal,
    ::testing::Values(FatalCase{"Segv", SIGSEGV, raise_it}, FatalCase{"SegvSent", SIGSEGV, kill_it},
                      FatalCase{"Bus", SIGBUS, raise_it}, FatalCase{"Fpe", SIGFPE, raise_it},
                      FatalCase{"Ill", SIGILL, raise_it}, FatalCase{"Abort", SIGABRT, abort_it},
                      FatalCase{"SegvResetRemoved", SIGSEGV, raise_it, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zrn
