// The subcommands on files that are no regular file, and solve --save where
// the file cannot simply be replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "core/settings_file.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using namespace test;

// ---------------------------------------------------------------------------
// Files that are no regular file, and saves that cannot replace the file

class CliFiles : public Cli {
  protected:
    // Open to everyone, so a child that has given up root can work here.
    CliFiles() { dir.open_to_everyone(); }

    struct ChildRun {
        bool finished = false;  // ended by itself rather than by the alarm
        int status = -1;
        std::string err;
    };

    // Runs a command in a child process, so that one that hangs is ended by
    // an alarm and fails rather than stopping the tests.  The child gives up
    // root first if unprivileged, and may grow no file beyond size_limit
    // bytes if that is not 0.
    ChildRun run_in_child(const std::vector<std::string>& args, bool unprivileged = false,
                          rlim_t size_limit = 0) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            ::alarm(10);
            int status = 99;
            std::string text = "cannot give up root";
            if (!unprivileged || ::geteuid() != 0 ||
                (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
                if (size_limit != 0) {
                    ::signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit{size_limit, size_limit};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                status = run(args);
                text = err.str();
            }
            if (::write(pipe_fds[1], text.data(), text.size()) < 0) std::_Exit(98);
            std::_Exit(status);
        }
        ::close(pipe_fds[1]);
        ChildRun result;
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
            result.err.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.finished = WIFEXITED(status);
        if (result.finished) result.status = WEXITSTATUS(status);
        return result;
    }
};

// A FIFO, a device or a missing file: status 2 at once, with the reason.
TEST_F(CliFiles, FilesThatAreNoRegularFileAreRefusedWithTheReason) {
    ASSERT_EQ(::mkfifo(at("pipe.cfg").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(at("t.fifo").c_str(), 0666), 0);
    save_example("ex.cfg");
    // An old trace, longer than the new one will be.
    write_file(at("old.vcd"), std::string(100000, 'x'));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string fifo = "not a regular file (a FIFO)\n";
    const std::string device = "not a regular file (a character device)\n";
    const std::vector<Case> cases{
        {{"words", "pipe.cfg"}, 2, "zrn5130 words: pipe.cfg: cannot be opened: " + fifo},
        {{"solve", "pipe.cfg", "--save"}, 2, "zrn5130 solve: pipe.cfg: cannot be opened: " + fifo},
        {{"send", "pipe.cfg", "--simulate"},
         2,
         "zrn5130 send: pipe.cfg: cannot be opened: " + fifo},
        {{"words", "/dev/zero"}, 2, "zrn5130 words: /dev/zero: cannot be opened: " + device},
        {{"words", "missing.cfg"},
         2,
         "zrn5130 words: missing.cfg: cannot be opened: No such file or directory\n"},
        // The server's settings not there yet: the example is a command away.
        {{"serve", "--simulate"},
         2,
         "zrn5130 serve: init.cfg: cannot be opened: No such file or directory ('zrn5130 init' "
         "writes the example settings there)\n"},
        {{"serve", "lab.cfg", "--simulate"},
         2,
         "zrn5130 serve: lab.cfg: cannot be opened: No such file or directory ('zrn5130 init "
         "lab.cfg' writes the example settings there)\n"},
        {{"serve", "pipe.cfg", "--simulate"},
         2,
         "zrn5130 serve: pipe.cfg: cannot be opened: " + fifo},
        {{"send", "ex.cfg", "--simulate", "--trace", "t.fifo"},
         2,
         "zrn5130 send: cannot create the trace file " + at("t.fifo").string() + ": " + fifo},
        {{"sweep", "ex.cfg", "--from", "900", "--to", "900", "--step", "125", "--send",
          "--simulate", "--dwell", "0", "--trace", "/dev/null"},
         2,
         "zrn5130 sweep: cannot create the trace file /dev/null: " + device},
        {{"send", "ex.cfg", "--simulate", "--trace", "old.vcd"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        const ChildRun r = run_in_child(c.args);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(fs::symlink_status(at("pipe.cfg")).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::symlink_status(at("t.fifo")).type(), fs::file_type::fifo);
    // The old trace was emptied before the new one was written.
    const std::string vcd = read_file(at("old.vcd"));
    EXPECT_TRUE(vcd.starts_with("$version")) << vcd.substr(0, 40);
    EXPECT_EQ(vcd.find('x'), std::string::npos);
    EXPECT_EQ(read_trace(at("old.vcd")).words.size(), 4u);
}

// solve --save says what became of the file: saved in place where a new file
// would not be the same file, or why it is not saved and whether the old
// file stands.
TEST_F(CliFiles, SolveSaveSaysWhatBecameOfTheFile) {
    State s = sa7025();
    s.pll1nf = 7, s.pll1nm1 = 1, s.pll1nm2 = 2, s.pll1nm3 = 3, s.pll2na = 5;
    State result = s;
    result.pll1nf = 1, result.pll1nm1 = 62, result.pll1nm2 = 4, result.pll1nm3 = 1;
    result.pll2na = 400;
    enum class After { solved, unchanged, unknown };
    struct Case {
        const char* what;
        std::string name;
        std::function<void()> make;  // as root
        bool unprivileged;
        rlim_t size_limit;
        int status;
        std::string err;
        After after;
    };
    const auto plain = [&] { save("s.cfg", s); };
    const auto linked = [&] {
        save("s.cfg", s);
        fs::create_hard_link(at("s.cfg"), at("other.cfg"));
    };
    const std::string head = "zrn5130 solve: s.cfg: ";
    const std::vector<Case> cases{
        {"hard-linked", "s.cfg", linked, false, 0, 0,
         head + "saved in place, as it has other hard links\n", After::solved},
        {"read-only directory", "d/s.cfg",
         [&] {
             fs::create_directory(at("d"));
             save("d/s.cfg", s);
             ::chmod(at("d/s.cfg").c_str(), 0666);
             ::chmod(at("d").c_str(), 0555);
         },
         true, 0, 0,
         "zrn5130 solve: d/s.cfg: saved in place, as its directory does not allow replacing it\n",
         After::solved},
        {"disk full", "s.cfg", plain, false, 60, 2,
         head + "cannot be written: File too large; the file is as it was\n", After::unchanged},
        {"disk full, hard-linked", "s.cfg", linked, false, 60, 2,
         head + "cannot be written in place, as it has other hard links: File too large; the file "
                "may be incomplete\n",
         After::unknown},
        {"read-only file", "s.cfg", plain, true, 0, 2,
         head + "cannot be opened for writing: Permission denied; not saved\n", After::unchanged},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files to another user";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.clear();
        c.make();
        const ChildRun r = run_in_child({"solve", c.name, "--save"}, c.unprivileged, c.size_limit);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.after == After::solved) {
            EXPECT_EQ(read_file(at(c.name)), settings_text(result));
        } else if (c.after == After::unchanged) {
            EXPECT_EQ(read_file(at(c.name)), settings_text(s));
        }
    }
}

}  // namespace
}  // namespace zrn
