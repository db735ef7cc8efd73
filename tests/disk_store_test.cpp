// The settings store on disk, in a scratch directory named by absolute
// paths: new files, replaced files, links, directories, failed writes and
// files that stay what they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/settings_file.h"
#include "core/state.h"
#include "disk_store_fixture.h"
#include "platform/files/settings_store.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using namespace test;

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
        scratch_.clear();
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

}  // namespace
}  // namespace zrn
