// Loading and saving settings files on the virtual console, in a scratch
// directory that each test makes the current one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "ui/ui.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

const std::string example_text =
    "900.000 \r\n0\r\n8\r\n900\r\n0\r\n0\r\n0\r\n1\r\n0\r\n128\r\n2\r\n7\r\n4\r\n0\r\n100\r\n"
    "80.000  \r\n0\r\n80\r\n1\r\n0\r\n1\r\n1\r\n10\r\n1\r\n0\r\n10.000  \r\n0\r\n888\r\n";

// The example with its last line (the port) replaced.
std::string example_with_port(const std::string& port_line) {
    return example_text.substr(0, example_text.size() - 5) + port_line + "\r\n";
}

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

class FileIo : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "zrn-fileio-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Open to everyone, so a child that has given up root can work here.
        fs::permissions(dir_, fs::perms::all);
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(home_);
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry, fs::perms::all);
        }
        fs::remove_all(dir_);
    }

    // Names in a directory of the scratch area, sorted.
    static std::vector<std::string> names_in(const fs::path& d) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(d)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every name under the scratch directory, links not followed.
    std::set<std::string> all_names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            names.insert(entry.path().lexically_relative(dir_).string());
        }
        return names;
    }

    // Runs check in a child process, one that has given up root (so file
    // modes bind it) if unprivileged, and returns what it found wrong, or ""
    // if all was well.  A child that hangs is ended by an alarm and fails.
    static std::string in_child(const std::function<std::string()>& check, bool unprivileged) {
        int out[2];
        if (::pipe(out) != 0) return "pipe failed";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            ::alarm(10);
            std::string report;
            if (unprivileged && ::geteuid() == 0 &&
                (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                report = "cannot give up root";
            } else {
                report = check();
            }
            if (!report.empty() && ::write(out[1], report.data(), report.size()) < 0) {
                std::_Exit(2);
            }
            std::_Exit(0);
        }
        ::close(out[1]);
        std::string report;
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
            report.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child failed)";
        return report;
    }

    fs::path home_;
    fs::path dir_;
    test::VirtualProgram vp;
};

// Start-up: "init.cfg" without a prompt, the found message with the name on
// blue, the port report, and the two pauses.
TEST_F(FileIo, StartupLoadsInitCfgWithoutAPrompt) {
    write_file("init.cfg", example_text);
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
    write_file("first.cfg", example_text);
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
        EXPECT_TRUE(names_in(dir_).empty());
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
        write_file("init.cfg", example_with_port(c.port_line));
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
    Program p{vp.con, spy, vp.clock};
    write_file("init.cfg", example_text);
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
    write_file("init.cfg", "950.5\r\n3\r\n5\r\n");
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
    write_file("init.cfg", text);
    vp.p.s.initflag = 1;
    fileread(vp.p);
    EXPECT_DOUBLE_EQ(vp.p.s.pll1vcofreq, 123456.789);
    EXPECT_EQ(vp.p.s.pll1n, -2000000000);
    EXPECT_EQ(vp.p.s.devnr, 10);
    EXPECT_EQ(vp.p.s.port, 888);
    EXPECT_EQ(vp.text(1, 10, 29), "Parallel port #1 is selected.");
}

TEST_F(FileIo, SaveWritesTheFileAndSaysNothing) {
    State& s = vp.p.s;
    ASSERT_EQ(load_settings(example_text, s), settings_lines);
    vp.keys.type("saved.cfg\r");
    filesave(vp.p);
    EXPECT_EQ(read_file("saved.cfg"), example_text);
    EXPECT_EQ(vp.text(1, 7, 46), "Enter the filename you wish to save: saved.cfg");
    EXPECT_EQ(vp.row(8), std::string(80, ' '));
    EXPECT_TRUE(vp.con.cursor_visible());
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"saved.cfg"});
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat("saved.cfg", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(FileIo, SaveReplacesAnExistingFileAndKeepsItsMode) {
    write_file("old.cfg", "old contents\n");
    ::chmod("old.cfg", 0640);
    vp.p.s.port = 888;
    vp.keys.type("old.cfg\r");
    filesave(vp.p);
    EXPECT_EQ(read_file("old.cfg"), settings_text(vp.p.s));
    struct stat st {};
    ASSERT_EQ(::stat("old.cfg", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"old.cfg"});
}

TEST_F(FileIo, SaveThroughALinkWritesTheFileItPointsTo) {
    fs::create_directory("real");
    write_file("real/target.cfg", "old\n");
    fs::create_symlink("real/target.cfg", "link.cfg");
    vp.keys.type("link.cfg\r");
    filesave(vp.p);
    EXPECT_TRUE(fs::is_symlink("link.cfg"));
    EXPECT_EQ(read_file("real/target.cfg"), settings_text(vp.p.s));
    EXPECT_EQ(names_in("real"), std::vector<std::string>{"target.cfg"});
}

// A name longer than the old 49-character limit is taken whole.
TEST_F(FileIo, LongNamesAreTakenWhole) {
    const std::string name(120, 'n');
    vp.p.s.pll1cn = 77;
    vp.keys.type(name + "\r");
    filesave(vp.p);
    EXPECT_EQ(read_file(name), settings_text(vp.p.s));

    test::VirtualProgram q;
    q.keys.type(name + "\r");
    fileread(q.p);
    EXPECT_EQ(q.p.s.pll1cn, 77);
}

TEST_F(FileIo, ADirectoryCannotBeOpenedEitherWay) {
    fs::create_directory("settings.d");
    vp.keys.type("settings.d\rk");
    fileread(vp.p);
    EXPECT_EQ(vp.text(1, 9, 37), "File cannot be opened!  Press any key");
    EXPECT_TRUE(vp.keys.script_done());

    test::VirtualProgram q;
    q.keys.type("settings.d\rk");
    filesave(q.p);
    EXPECT_EQ(q.text(1, 9, 37), "File cannot be opened!  Press any key");
    EXPECT_TRUE(q.keys.script_done());
    EXPECT_TRUE(fs::is_directory("settings.d"));
    EXPECT_TRUE(names_in("settings.d").empty());
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.d"});
}

TEST_F(FileIo, SaveIntoAMissingDirectoryCannotBeOpened) {
    vp.keys.type("nowhere/new.cfg\rk");
    filesave(vp.p);
    EXPECT_EQ(vp.text(1, 9, 37), "File cannot be opened!  Press any key");
    EXPECT_TRUE(names_in(dir_).empty());
}

// The disk fills up half way through the new file.
TEST_F(FileIo, FailedWriteKeepsTheOldFile) {
    const std::string old(500, 'o');
    write_file("keep.cfg", old);
    const std::string report = in_child(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{60, 60};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
            test::VirtualProgram q;
            q.p.s.pll1vcofreq = 900.0;
            q.keys.type("keep.cfg\rk");
            filesave(q.p);
            std::string wrong;
            if (q.text(1, 9, 38) != "File cannot be written!  Press any key") {
                wrong += "message: [" + q.text(1, 9, 38) + "] ";
            }
            if (!q.keys.script_done()) wrong += "no key read ";
            return wrong;
        },
        false);
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_file("keep.cfg"), old);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"keep.cfg"});
}

// A file we may not write, in a directory we may not write to: the old file
// stays and no temporary file is left; an unreadable file cannot be loaded.
TEST_F(FileIo, ReadOnlyDirectoryAndUnreadableFile) {
    fs::create_directory("locked");
    write_file("locked/keep.cfg", example_text);
    ::chmod("locked/keep.cfg", 0644);
    ::chmod("locked", 0555);
    write_file("secret.cfg", example_text);
    ::chmod("secret.cfg", 0600);

    const std::string report = in_child(
        [] {
            std::string wrong;
            test::VirtualProgram q;
            q.p.s.pll1cn = 1;
            q.keys.type("locked/keep.cfg\rk");
            filesave(q.p);
            if (q.text(1, 9, 37) != "File cannot be opened!  Press any key") {
                wrong += "save message: [" + q.text(1, 9, 38) + "] ";
            }
            test::VirtualProgram r;
            r.keys.type("secret.cfg\rk");
            fileread(r.p);
            if (r.text(1, 9, 37) != "File cannot be opened!  Press any key") {
                wrong += "load message: [" + r.text(1, 9, 37) + "] ";
            }
            if (r.p.s.port != 0) wrong += "port loaded ";
            if (!q.keys.script_done() || !r.keys.script_done()) wrong += "no key read ";
            return wrong;
        },
        true);
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_file("locked/keep.cfg"), example_text);
    EXPECT_EQ(names_in("locked"), std::vector<std::string>{"keep.cfg"});
}

// A save the user may make is made.  Where a new file in the old one's place
// would not be the same file to its users (other names, another owner) or the
// directory does not take one, the file is written in place; the safe
// replace stays wherever it keeps the file what it was.
TEST_F(FileIo, SaveKeepsTheFileWhatItIs) {
    struct Case {
        const char* what;
        std::function<void()> make;        // as root, in the scratch directory
        std::string name;                  // typed at the prompt
        bool unprivileged;                 // saved by a user other than root
        std::vector<std::string> holders;  // every name that must show the new text
        std::optional<bool> same_file;     // holders[0] the same inode; nothing if new
        uid_t owner;                       // of holders[0] afterwards
    };
    const std::vector<Case> cases = {
        {"a writable file in a read-only directory",
         [] {
             fs::create_directory("locked");
             write_file("locked/f.cfg", "old\n");
             ::chmod("locked/f.cfg", 0666);
             ::chmod("locked", 0555);
         },
         "locked/f.cfg",
         true,
         {"locked/f.cfg"},
         true,
         0},
        {"a file with a second hard link",
         [] {
             write_file("a.cfg", "old\n");
             fs::create_hard_link("a.cfg", "b.cfg");
         },
         "a.cfg",
         false,
         {"a.cfg", "b.cfg"},
         true,
         0},
        {"another user's file that we may write",
         [] {
             write_file("theirs.cfg", "old\n");
             ::chmod("theirs.cfg", 0666);
         },
         "theirs.cfg",
         true,
         {"theirs.cfg"},
         true,
         0},
        {"another user's file, replaced by root who can keep its owner",
         [] {
             write_file("nobody.cfg", "old\n");
             if (::chown("nobody.cfg", 65534, 65534) != 0) std::perror("chown");
         },
         "nobody.cfg",
         false,
         {"nobody.cfg"},
         false,
         65534},
        {"a link to nothing",
         [] {
             fs::create_directory("real");
             fs::create_symlink("real/new.cfg", "link.cfg");
         },
         "link.cfg",
         false,
         {"real/new.cfg"},
         std::nullopt,
         0},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    State saved;
    saved.pll1cn = 42;
    const std::string text = settings_text(saved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::current_path(home_);
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry, fs::perms::all);
            fs::remove_all(entry);
        }
        fs::current_path(dir_);
        c.make();
        const bool was_link = fs::is_symlink(c.name);
        struct stat before {};
        ::stat(c.holders[0].c_str(), &before);
        std::set<std::string> names = all_names();

        const std::string report = in_child(
            [&] {
                test::VirtualProgram q;
                q.p.s.pll1cn = 42;
                q.keys.type(c.name + "\r");
                filesave(q.p);
                std::string wrong;
                if (q.row(8) != std::string(80, ' ') || q.row(9) != std::string(80, ' ')) {
                    wrong += "message: [" + q.row(9) + "] ";
                }
                if (!q.keys.script_done()) wrong += "prompt left unanswered ";
                return wrong;
            },
            c.unprivileged);
        EXPECT_EQ(report, "");
        for (const std::string& holder : c.holders) {
            EXPECT_EQ(read_file(holder), text) << holder;
        }
        struct stat after {};
        ASSERT_EQ(::stat(c.holders[0].c_str(), &after), 0);
        if (c.same_file) {
            EXPECT_EQ(after.st_ino == before.st_ino, *c.same_file);
        }
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(fs::is_symlink(c.name), was_link);
        // Nothing new but the file itself: no temporary file is left.
        names.insert(c.holders.begin(), c.holders.end());
        EXPECT_EQ(all_names(), names);
    }
}

// Names that are no regular file are refused at once, whatever waits behind
// them: a FIFO nobody writes to, a socket, a device that never ends.
TEST_F(FileIo, OnlyRegularFilesAreLoadedOrSaved) {
    ASSERT_EQ(::mkfifo("pipe.cfg", 0666), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "sock.cfg");
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(sock);

    for (const std::string name : {"pipe.cfg", "sock.cfg", "/dev/zero"}) {
        SCOPED_TRACE(name);
        const std::string report = in_child(
            [&] {
                std::string wrong;
                test::VirtualProgram q;
                q.p.s.devmode = 7;
                q.keys.type(name + "\rk");
                fileread(q.p);
                if (q.text(1, 9, 37) != "File cannot be opened!  Press any key") {
                    wrong += "load: [" + q.row(9) + "] ";
                }
                if (q.p.s.devmode != 7) wrong += "settings changed ";
                test::VirtualProgram r;
                r.keys.type(name + "\rk");
                filesave(r.p);
                if (r.text(1, 9, 37) != "File cannot be opened!  Press any key") {
                    wrong += "save: [" + r.row(9) + "] ";
                }
                if (!q.keys.script_done() || !r.keys.script_done()) wrong += "no key read ";
                return wrong;
            },
            false);
        EXPECT_EQ(report, "");
    }
    EXPECT_EQ(fs::symlink_status("pipe.cfg").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::symlink_status("sock.cfg").type(), fs::file_type::socket);

    // The start-up load of a FIFO named init.cfg, before any pane is shown.
    fs::rename("pipe.cfg", "init.cfg");
    const std::string report = in_child(
        [] {
            test::VirtualProgram q;
            q.p.s.initflag = 1;
            q.keys.type("k");
            fileread(q.p);
            if (q.text(1, 8, 37) != "File cannot be opened!  Press any key" ||
                !q.keys.script_done()) {
                return "start-up: [" + q.row(8) + "]";
            }
            return std::string();
        },
        false);
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace zrn
