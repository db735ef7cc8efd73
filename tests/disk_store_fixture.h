// What the tests of the settings store on disk share: a scratch directory
// named by absolute paths, children that give up root, a lock held as
// another save would hold it, and what a save said as one value.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/files/settings_store.h"

// Not in an unnamed namespace: the fixture is one class in every file that
// has tests of it, as gtest wants of a suite.
namespace zrn::test {

namespace fs = std::filesystem;

// The example settings file, as shipped.
inline const std::string example_text = example_init_cfg();

// The store on disk, in a scratch directory open to everyone.
class DiskStore : public ::testing::Test {
  protected:
    // Open to everyone, so a child that has given up root can work here.
    void SetUp() override { scratch_.open_to_everyone(); }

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

    TempDir scratch_{"zrn-fileio"};
    const fs::path& dir_ = scratch_.path();
    DiskSettingsStore disk_;
};

// What a read gave: the text, or "problem: " and the reason.
inline std::string read_result(const Result<std::string, FileProblem>& read) {
    if (!read) return "problem: " + read.error().reason();
    return *read;
}

// What a save said, as one value for the cases below: saved, saved in place,
// or what kind of failure.
enum class Outcome { saved, saved_in_place, cannot_open, cannot_write, cannot_write_in_place };

inline Outcome outcome(const SaveResult& saved) {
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
inline InPlace in_place_of(const SaveResult& saved) {
    return saved ? saved->in_place : saved.error().in_place;
}

// What went wrong; nothing for a save that was made.
inline FileProblem problem_of(const SaveResult& saved) {
    return saved ? FileProblem{} : saved.error().problem;
}

}  // namespace zrn::test
