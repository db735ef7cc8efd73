// Loading and saving settings files: the screens on the virtual console with
// the settings in memory, and the store on disk in a scratch directory named
// by absolute paths.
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

const std::string example_text =
    "900.000 \r\n0\r\n8\r\n900\r\n0\r\n0\r\n0\r\n1\r\n0\r\n128\r\n2\r\n7\r\n4\r\n0\r\n100\r\n"
    "80.000  \r\n0\r\n80\r\n1\r\n0\r\n1\r\n1\r\n10\r\n1\r\n0\r\n10.000  \r\n0\r\n888\r\n";

// The example with its last line (the port) replaced.
std::string example_with_port(const std::string& port_line) {
    return example_text.substr(0, example_text.size() - 5) + port_line + "\r\n";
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

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

// The store on disk, in a scratch directory open to everyone.
class DiskStore : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zrn-fileio-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Open to everyone, so a child that has given up root can work here.
        fs::permissions(dir_, fs::perms::all);
    }
    void TearDown() override {
        unlock_all();
        fs::remove_all(dir_);
    }

    // Lets every directory under the scratch one be written and entered.
    void unlock_all() const {
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry, fs::perms::all);
        }
    }

    // The absolute path of name in the scratch directory.
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    // Names in a directory of the scratch area, sorted.
    std::vector<std::string> names_in(const std::string& d = "") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_ / d)) {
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
        return report_of(pid, out[0]);
    }

    // What a child wrote to fd until it ended, and whether it failed.
    static std::string report_of(pid_t pid, int fd) {
        std::string report;
        char buffer[256];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            report.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child failed)";
        return report;
    }

    // Runs act in a child while this process holds an exclusive lock on the
    // file name, as another save would; after a pause in which the child
    // must be waiting, runs meanwhile (given the locked descriptor), lets
    // go, and returns what the child found wrong, or "".
    static std::string with_lock_held(const std::string& name,
                                      const std::function<std::string()>& act,
                                      const std::function<void(int fd)>& meanwhile) {
        const int fd = ::open(name.c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return "cannot lock " + name;
        int out[2];
        if (::pipe(out) != 0) return "pipe failed";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            ::close(fd);  // the lock stays with the parent's descriptor
            ::alarm(20);
            const std::string report = act();
            if (!report.empty() && ::write(out[1], report.data(), report.size()) < 0) {
                std::_Exit(2);
            }
            std::_Exit(0);
        }
        ::close(out[1]);
        ::usleep(300'000);
        meanwhile(fd);
        ::close(fd);
        return report_of(pid, out[0]);
    }

    fs::path dir_;
    DiskSettingsStore disk_;
};

// What a read gave: the text, or "problem: " and the reason.
std::string read_result(const Result<std::string, FileProblem>& read) {
    if (!read) return "problem: " + read.error().reason();
    return *read;
}

// What a save said, as one value for the cases below: saved, saved in place,
// or what kind of failure.
enum class Outcome { saved, saved_in_place, cannot_open, cannot_write, cannot_write_in_place };

Outcome outcome(const SaveResult& saved) {
    if (saved) return saved->in_place == InPlace::no ? Outcome::saved : Outcome::saved_in_place;
    switch (saved.error().status) {
        case SaveStatus::cannot_open:
            return Outcome::cannot_open;
        case SaveStatus::cannot_write:
            return Outcome::cannot_write;
        case SaveStatus::cannot_write_in_place:
            break;
    }
    return Outcome::cannot_write_in_place;
}

// Why the file was, or was to be, written in place.
InPlace in_place_of(const SaveResult& saved) {
    return saved ? saved->in_place : saved.error().in_place;
}

// What went wrong; nothing for a save that was made.
FileProblem problem_of(const SaveResult& saved) {
    return saved ? FileProblem{} : saved.error().problem;
}

TEST_F(DiskStore, ANewFileGetsTheModeOfAPlainCreateAndReadsBack) {
    const SaveResult saved = disk_.save(at("saved.cfg"), example_text);
    EXPECT_EQ(outcome(saved), Outcome::saved);
    EXPECT_EQ(read_file(at("saved.cfg")), example_text);
    EXPECT_EQ(read_result(disk_.read(at("saved.cfg"))), example_text);
    EXPECT_EQ(names_in(), std::vector<std::string>{"saved.cfg"});
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(at("saved.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(DiskStore, SaveReplacesAnExistingFileAndKeepsItsMode) {
    write_file(at("old.cfg"), "old contents\n");
    ::chmod(at("old.cfg").c_str(), 0640);
    EXPECT_EQ(outcome(disk_.save(at("old.cfg"), example_text)), Outcome::saved);
    EXPECT_EQ(read_file(at("old.cfg")), example_text);
    struct stat st {};
    ASSERT_EQ(::stat(at("old.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(), std::vector<std::string>{"old.cfg"});
}

TEST_F(DiskStore, SaveThroughALinkWritesTheFileItPointsTo) {
    fs::create_directory(at("real"));
    write_file(at("real/target.cfg"), "old\n");
    fs::create_symlink("real/target.cfg", at("link.cfg"));
    EXPECT_EQ(outcome(disk_.save(at("link.cfg"), example_text)), Outcome::saved);
    EXPECT_TRUE(fs::is_symlink(at("link.cfg")));
    EXPECT_EQ(read_file(at("real/target.cfg")), example_text);
    EXPECT_EQ(names_in("real"), std::vector<std::string>{"target.cfg"});
}

TEST_F(DiskStore, ADirectoryCannotBeOpenedEitherWay) {
    fs::create_directory(at("settings.d"));
    EXPECT_EQ(read_result(disk_.read(at("settings.d"))),
              "problem: not a regular file (a directory)");
    EXPECT_EQ(outcome(disk_.save(at("settings.d"), example_text)), Outcome::cannot_open);
    EXPECT_TRUE(fs::is_directory(at("settings.d")));
    EXPECT_TRUE(names_in("settings.d").empty());
    EXPECT_EQ(names_in(), std::vector<std::string>{"settings.d"});
}

TEST_F(DiskStore, SaveIntoAMissingDirectoryCannotBeOpened) {
    const SaveResult saved = disk_.save(at("nowhere/new.cfg"), example_text);
    EXPECT_EQ(outcome(saved), Outcome::cannot_open);
    EXPECT_EQ(problem_of(saved).error, ENOENT);
    EXPECT_TRUE(names_in().empty());
}

// The disk fills up half way through the new file.
TEST_F(DiskStore, FailedWriteKeepsTheOldFile) {
    const std::string old(500, 'o');
    write_file(at("keep.cfg"), old);
    const std::string report = in_child(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{60, 60};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
            const SaveResult saved = disk_.save(at("keep.cfg"), example_text);
            if (outcome(saved) != Outcome::cannot_write) return std::string("not cannot_write");
            if (problem_of(saved).error != EFBIG) return "error " + problem_of(saved).reason();
            return std::string();
        },
        false);
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_file(at("keep.cfg")), old);
    EXPECT_EQ(names_in(), std::vector<std::string>{"keep.cfg"});
}

// A file we may not write, in a directory we may not write to: the old file
// stays and no temporary file is left; an unreadable file cannot be read.
TEST_F(DiskStore, ReadOnlyDirectoryAndUnreadableFile) {
    fs::create_directory(at("locked"));
    write_file(at("locked/keep.cfg"), example_text);
    ::chmod(at("locked/keep.cfg").c_str(), 0644);
    ::chmod(at("locked").c_str(), 0555);
    write_file(at("secret.cfg"), example_text);
    ::chmod(at("secret.cfg").c_str(), 0600);

    const std::string report = in_child(
        [&] {
            std::string wrong;
            const SaveResult saved = disk_.save(at("locked/keep.cfg"), "new\n");
            if (outcome(saved) != Outcome::cannot_open || problem_of(saved).error != EACCES) {
                wrong += "save: " + problem_of(saved).reason() + " ";
            }
            const std::string read = read_result(disk_.read(at("secret.cfg")));
            if (read != "problem: " + FileProblem{EACCES, 0}.reason()) {
                wrong += "read: [" + read.substr(0, 40) + "] ";
            }
            return wrong;
        },
        true);
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_file(at("locked/keep.cfg")), example_text);
    EXPECT_EQ(names_in("locked"), std::vector<std::string>{"keep.cfg"});
}

// A save the user may make is made.  Where a new file in the old one's place
// would not be the same file to its users (other names, another owner) or the
// directory does not take one, the file is written in place; the safe
// replace stays wherever it keeps the file what it was.
TEST_F(DiskStore, SaveKeepsTheFileWhatItIs) {
    struct Case {
        const char* what;
        std::function<void()> make;        // as root, in the scratch directory
        std::string name;                  // saved to
        bool unprivileged;                 // saved by a user other than root
        Outcome status;                    // what the save says
        InPlace in_place;                  // and why in place, if so
        std::vector<std::string> holders;  // every name that must show the new text
        std::optional<bool> same_file;     // holders[0] the same inode; nothing if new
        uid_t owner;                       // of holders[0] afterwards
    };
    const std::vector<Case> cases = {
        {"a writable file in a read-only directory",
         [this] {
             fs::create_directory(at("locked"));
             write_file(at("locked/f.cfg"), "old\n");
             ::chmod(at("locked/f.cfg").c_str(), 0666);
             ::chmod(at("locked").c_str(), 0555);
         },
         "locked/f.cfg",
         true,
         Outcome::saved_in_place,
         InPlace::directory,
         {"locked/f.cfg"},
         true,
         0},
        {"a file with a second hard link",
         [this] {
             write_file(at("a.cfg"), "old\n");
             fs::create_hard_link(at("a.cfg"), at("b.cfg"));
         },
         "a.cfg",
         false,
         Outcome::saved_in_place,
         InPlace::hard_links,
         {"a.cfg", "b.cfg"},
         true,
         0},
        {"another user's file that we may write",
         [this] {
             write_file(at("theirs.cfg"), "old\n");
             ::chmod(at("theirs.cfg").c_str(), 0666);
         },
         "theirs.cfg",
         true,
         Outcome::saved_in_place,
         InPlace::owner,
         {"theirs.cfg"},
         true,
         0},
        {"another user's file, replaced by root who can keep its owner",
         [this] {
             write_file(at("nobody.cfg"), "old\n");
             if (::chown(at("nobody.cfg").c_str(), 65534, 65534) != 0) std::perror("chown");
         },
         "nobody.cfg",
         false,
         Outcome::saved,
         InPlace::no,
         {"nobody.cfg"},
         false,
         65534},
        {"a link to nothing",
         [this] {
             fs::create_directory(at("real"));
             fs::create_symlink("real/new.cfg", at("link.cfg"));
         },
         "link.cfg",
         false,
         Outcome::saved,
         InPlace::no,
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
        unlock_all();
        for (const auto& entry : fs::directory_iterator(dir_)) {
            fs::remove_all(entry);
        }
        c.make();
        const bool was_link = fs::is_symlink(at(c.name));
        struct stat before {};
        ::stat(at(c.holders[0]).c_str(), &before);
        std::set<std::string> names = all_names();

        const std::string report = in_child(
            [&] {
                const SaveResult result = disk_.save(at(c.name), text);
                std::string wrong;
                if (outcome(result) != c.status || in_place_of(result) != c.in_place) {
                    wrong += "status " + std::to_string(static_cast<int>(outcome(result))) +
                             " as " + std::string(in_place_reason(in_place_of(result))) + " ";
                }
                return wrong;
            },
            c.unprivileged);
        EXPECT_EQ(report, "");
        for (const std::string& holder : c.holders) {
            EXPECT_EQ(read_file(at(holder)), text) << holder;
        }
        struct stat after {};
        ASSERT_EQ(::stat(at(c.holders[0]).c_str(), &after), 0);
        if (c.same_file) {
            EXPECT_EQ(after.st_ino == before.st_ino, *c.same_file);
        }
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(fs::is_symlink(at(c.name)), was_link);
        // Nothing new but the file itself: no temporary file is left.
        names.insert(c.holders.begin(), c.holders.end());
        EXPECT_EQ(all_names(), names);
    }
}

// Names that are no regular file are refused at once, whatever waits behind
// them: a FIFO nobody writes to, a socket, a device that never ends.
TEST_F(DiskStore, OnlyRegularFilesAreReadOrSaved) {
    ASSERT_EQ(::mkfifo(at("pipe.cfg").c_str(), 0666), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = at("sock.cfg");
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sock_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(sock);

    for (const std::string& name : {at("pipe.cfg"), at("sock.cfg"), std::string("/dev/zero")}) {
        SCOPED_TRACE(name);
        const std::string report = in_child(
            [&] {
                std::string wrong;
                const std::string read = read_result(disk_.read(name));
                if (read.rfind("problem: not a regular file", 0) != 0) {
                    wrong += "read: [" + read.substr(0, 40) + "] ";
                }
                const SaveResult saved = disk_.save(name, example_text);
                if (outcome(saved) != Outcome::cannot_open) wrong += "save not refused ";
                return wrong;
            },
            false);
        EXPECT_EQ(report, "");
    }
    EXPECT_EQ(fs::symlink_status(at("pipe.cfg")).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::symlink_status(at("sock.cfg")).type(), fs::file_type::socket);
}

// Saves and loads of one file take turns: while another save holds the
// file, a save waits and writes nothing, and a load waits rather than read a
// file half written; each goes on once the other lets go.
TEST_F(DiskStore, SavesAndLoadsWaitWhileAnotherSaveHoldsTheFile) {
    struct Case {
        const char* what;
        bool hard_link;  // written in place rather than replaced
        bool load;
    };
    for (const Case& c : {Case{"a save that replaces the file", false, false},
                          Case{"a save in place", true, false},
                          Case{"a load", false, true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "t.cfg");
        fs::remove_all(dir_ / "link.cfg");
        write_file(at("t.cfg"), "old\r\n");
        if (c.hard_link) fs::create_hard_link(at("t.cfg"), at("link.cfg"));
        const std::string report = with_lock_held(
            at("t.cfg"),
            [&]() -> std::string {
                DiskSettingsStore store(std::chrono::seconds(10));
                if (c.load) {
                    const std::string read = read_result(store.read(at("t.cfg")));
                    return read == example_text ? "" : "read [" + read.substr(0, 20) + "]";
                }
                const SaveResult saved = store.save(at("t.cfg"), example_text);
                return outcome(saved) == Outcome::saved ||
                               outcome(saved) == Outcome::saved_in_place
                           ? ""
                           : "save: " + problem_of(saved).reason();
            },
            [&](int fd) {
                if (c.load) {
                    // The other save writes its text in place meanwhile.
                    EXPECT_EQ(::pwrite(fd, example_text.data(), example_text.size(), 0),
                              static_cast<ssize_t>(example_text.size()));
                } else {
                    EXPECT_EQ(read_file(at("t.cfg")), "old\r\n") << "written while held";
                }
            });
        EXPECT_EQ(report, "");
        EXPECT_EQ(read_file(at("t.cfg")), example_text);
        if (c.hard_link) {
            EXPECT_EQ(read_file(at("link.cfg")), example_text);
        }
    }
}

// A save that waited for a file another save then replaced saves to the new
// file, not to the old one that no longer has the name.
TEST_F(DiskStore, ASaveThatWaitedFollowsAReplacedFile) {
    write_file(at("a.cfg"), "old\r\n");
    fs::create_hard_link(at("a.cfg"), at("b.cfg"));
    const std::string report = with_lock_held(
        at("a.cfg"),
        [&]() -> std::string {
            DiskSettingsStore store(std::chrono::seconds(10));
            const SaveResult saved = store.save(at("a.cfg"), example_text);
            return outcome(saved) == Outcome::saved ? "" : "save: " + problem_of(saved).reason();
        },
        [&](int) {
            write_file(at("new.cfg"), "theirs\r\n");
            fs::rename(at("new.cfg"), at("a.cfg"));
        });
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_file(at("a.cfg")), example_text);
    EXPECT_EQ(read_file(at("b.cfg")), "old\r\n");
    EXPECT_EQ(names_in(), (std::vector<std::string>{"a.cfg", "b.cfg"}));
}

// A file held for longer than the wait is given up, saying why, and left
// as it was.
TEST_F(DiskStore, AFileHeldTooLongIsGivenUpWithTheReason) {
    write_file(at("t.cfg"), "old\r\n");
    const std::string report = with_lock_held(
        at("t.cfg"),
        [&]() -> std::string {
            DiskSettingsStore store(std::chrono::milliseconds(100));
            std::string wrong;
            const SaveResult saved = store.save(at("t.cfg"), example_text);
            if (outcome(saved) != Outcome::cannot_open || !problem_of(saved).locked)
                wrong += "save: " + problem_of(saved).reason() + " ";
            const auto read = store.read(at("t.cfg"));
            if (read || !read.error().locked) wrong += "read: " + read_result(read);
            return wrong;
        },
        [](int) {});
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_file(at("t.cfg")), "old\r\n");
    EXPECT_EQ(names_in(), std::vector<std::string>{"t.cfg"});
    const FileProblem held{0, 0, true};
    EXPECT_NE(held.reason().find("locked"), std::string::npos);
}

// A save killed at any moment, even by SIGKILL, leaves the old file or the
// new one whole, and no temporary file.
TEST_F(DiskStore, KilledSavesLeaveNothingBehind) {
    write_file(at("k.cfg"), example_text);
    for (const int signo : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signo);
        for (int round = 0; round < 100; ++round) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const FatalSignalGuard guard;
                DiskSettingsStore store;
                for (;;)
                    static_cast<void>(store.save(at("k.cfg"), example_text));
            }
            ::usleep(static_cast<useconds_t>(1000 + (round % 10) * 300));
            ::kill(pid, signo);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        // SIGKILL can land between the link that names the new file and the
        // rename that takes the name away; the next save of the file removes
        // what such a save left.  Any other signal leaves nothing at all.
        if (signo == SIGKILL) {
            EXPECT_EQ(outcome(DiskSettingsStore().save(at("k.cfg"), example_text)),
                      Outcome::saved);
        }
        EXPECT_EQ(names_in(), std::vector<std::string>{"k.cfg"});
        EXPECT_EQ(read_file(at("k.cfg")), example_text);
    }
}

}  // namespace
}  // namespace zrn
