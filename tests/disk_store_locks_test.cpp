// The settings store on disk when saves and loads meet: one waits while
// another holds the file, follows a file replaced meanwhile, gives up on one
// held too long, and a killed save leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "disk_store_fixture.h"
#include "platform/fatal_signals.h"
#include "platform/files/settings_store.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using namespace test;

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
