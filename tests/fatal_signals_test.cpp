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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/lines.h"
#include "harness.h"
#include "platform/clock.h"
#include "platform/links/trace_port.h"
#include "platform/signals.h"
#include "sim/sim_port.h"
#include "support/vcd.h"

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

using test::read_file;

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

    // A trace with changes not yet written, and a temporary file not yet in
    // place.
    const test::TempDir dir;
    const std::string trace = (dir.path() / "trace.vcd").string();
    const std::string temp = (dir.path() / ".zrn5130-save-abcdef").string();
    const pid_t child = test::fork_to_fault();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FatalSignalGuard guard;
        const int trace_fd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int temp_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (trace_fd < 0 || temp_fd < 0 || ::write(trace_fd, "header\n", 7) != 7) ::_exit(5);
        const int output = fatal::add_pending_output(trace_fd);
        if (!fatal::append_pending(output, "#1\n1!\n") || fatal::write_pending(output) != 0 ||
            !fatal::append_pending(output, "#2\n0!\n") || fatal::add_file_removal(temp) < 0) {
            ::_exit(6);
        }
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
    EXPECT_EQ(read_file(trace), "header\n#1\n1!\n#2\n0!\n") << "each change once, none lost";
    EXPECT_FALSE(std::filesystem::exists(temp));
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
                      FatalCase{"SegvResetRemoved", SIGSEGV, raise_it, true},
                      FatalCase{"Sys", SIGSYS, raise_it}, FatalCase{"Trap", SIGTRAP, raise_it},
                      // Sent from outside where no SignalWatch holds them back.
                      FatalCase{"Term", SIGTERM, kill_it}, FatalCase{"Usr1", SIGUSR1, kill_it},
                      FatalCase{"Usr2", SIGUSR2, kill_it}, FatalCase{"Alrm", SIGALRM, kill_it},
                      FatalCase{"Xcpu", SIGXCPU, kill_it}, FatalCase{"Vtalrm", SIGVTALRM, kill_it},
                      FatalCase{"Prof", SIGPROF, kill_it}, FatalCase{"Rtmin", SIGRTMIN, kill_it}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A fault in the middle of a word, the lines high and their changes not yet
// in the file: the trace ends as the wire does, with the fall the handler
// drove and a closing time after it, so that a viewer shows that fall too.
class FaultTrace : public ::testing::TestWithParam<int> {};

TEST_P(FaultTrace, EndsWithTheLinesLowAndAClosingTime) {
    const int signo = GetParam();
    const test::TempDir dir;
    const std::string path = (dir.path() / "trace.vcd").string();
    const pid_t child = test::fork_to_fault();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FatalSignalGuard guard;
        RealClock clock;
        SimulatedPort sim(clock);
        auto opened = TracePort::open(sim, clock, path);
        if (!opened) ::_exit(3);
        TracePort& trace = **opened;
        trace.write_io_byte(0x378, line::data);
        clock.wait_milliseconds(2);
        trace.write_io_byte(0x378, line::data | line::clock);
        clock.wait_milliseconds(2);
        trace.write_io_byte(0x378, line::data | line::clock | line::strobe);
        if (signo == SIGABRT) std::abort();
        ::raise(signo);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signo);

    const std::string text = read_file(path);
    const test::vcd::Trace trace = test::vcd::parse(text);
    const auto levels = trace.levels_at_end();
    EXPECT_EQ(levels.at("clock"), '0') << text;
    EXPECT_EQ(levels.at("data"), '0') << text;
    EXPECT_EQ(levels.at("strobe"), '0') << text;
    // The changes as they went, then the fall of all three at one time,
    // after the rise of the strobe, on the trace's clock.
    ASSERT_GE(trace.changes.size(), 4u + 6u) << text;
    const auto fall = trace.changes.end() - 3;
    for (auto c = fall; c != trace.changes.end(); ++c) {
        EXPECT_EQ(c->level, '0') << text;
        EXPECT_EQ(c->time_us, fall->time_us) << text;
    }
    EXPECT_EQ((fall - 1)->text(), "1#") << text;
    EXPECT_GE((fall - 1)->time_us, 4000) << "the clock's two waits" << text;
    EXPECT_GT(fall->time_us, (fall - 1)->time_us) << text;
    // A closing time after it, and nothing else.
    const std::string closing = "#" + std::to_string(fall->time_us + 1) + "\n";
    ASSERT_GE(text.size(), closing.size());
    EXPECT_EQ(text.substr(text.size() - closing.size()), closing) << text;
}

INSTANTIATE_TEST_SUITE_P(Signals, FaultTrace, ::testing::Values(SIGSEGV, SIGBUS, SIGABRT));

// The signals sent from outside that end the program become events while a
// SignalWatch lives: the program winds down in order, then the signal takes
// its own default action.
class WatchedSignal : public ::testing::TestWithParam<int> {};

TEST_P(WatchedSignal, IsReadAsAnEventThenTakesItsDefaultAction) {
    const int signo = GetParam();
    int seen[2];
    ASSERT_EQ(::pipe(seen), 0);
    const pid_t child = test::fork_to_fault();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(seen[0]);
        const FatalSignalGuard guard;
        int status = 3;  // the signal was not seen as an event
        {
            const SignalWatch watch;
            ::kill(::getpid(), signo);
            try {
                watch.check();
            } catch (const Terminated& t) {
                status = t.signo == signo ? 128 + signo : 4;
            }
        }
        // The way out in order comes first: here, a word to the parent.
        if (status == 128 + signo && ::write(seen[1], "seen", 4) != 4) ::_exit(7);
        ::_exit(end_as_signalled(status) == status ? 5 : 6);
    }
    ::close(seen[1]);
    char word[8] = {};
    const ssize_t got = ::read(seen[0], word, sizeof word);
    ::close(seen[0]);
    EXPECT_EQ(std::string(word, got > 0 ? static_cast<std::size_t>(got) : 0), "seen");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signo);
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchedSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR));

// A wait that a signal sent from outside ends at once, through the watch.
TEST(WatchedSignal, EndsAWaitAtOnce) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const SignalWatch watch;
        ::alarm(1);
        const auto start = std::chrono::steady_clock::now();
        try {
            sleep_unless_ending(std::chrono::seconds(20));
        } catch (const Terminated& t) {
            const auto waited = std::chrono::steady_clock::now() - start;
            ::_exit(t.signo == SIGALRM && waited < std::chrono::seconds(5) ? 0 : 3);
        }
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An ordinary status is left alone.
TEST(WatchedSignal, OtherStatusesAreKept) {
    for (const int status : {0, 1, 2, 128, 128 + SIGSEGV, 128 + SIGPIPE, 255})
        EXPECT_EQ(end_as_signalled(status), status);
}

}  // namespace
}  // namespace zrn
