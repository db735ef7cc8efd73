#include "platform/files/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "core/settings_file.h"
#include "platform/files/temp_file.h"
#include "platform/signals.h"

namespace zrn {
namespace {

// A settings file is a few hundred bytes.  Reading stops after the last line
// the file can hold, or at this size, so a huge file is not read whole.
constexpr std::size_t max_file_bytes = std::size_t{1} << 20;

// The file a save replaces: a symbolic link is followed, so the file it points
// to gets the new settings and the link stays.
std::string save_target(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(name.c_str(), resolved) != nullptr) return resolved;
    }
    return name;
}

bool is_symbolic_link(const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes a rename or a new name in directory durable; the file is in place
// either way.
void sync_directory(const std::string& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

SaveFailure failed(SaveStatus status, int error, InPlace why = InPlace::no) {
    return {status, why, FileProblem{error, 0}};
}

// A file that could not be opened, or that another program did not let go
// of in time: nothing was written.
SaveFailure refused(const FileProblem& problem) {
    return {SaveStatus::cannot_open, InPlace::no, problem};
}

using Deadline = std::chrono::steady_clock::time_point;

// Takes the advisory lock how (LOCK_SH or LOCK_EX) on fd, waiting until the
// deadline for another program to let it go; a signal that ends the program
// ends the wait.  0 once held, or where the file system keeps no such locks;
// EWOULDBLOCK when the wait ran out; otherwise an errno.
int lock_file(int fd, int how, Deadline deadline) {
    using namespace std::chrono_literals;
    std::chrono::nanoseconds step = 1ms;
    for (;;) {
        if (::flock(fd, how | LOCK_NB) == 0) return 0;
        const int error = errno;
        if (error == EINTR) continue;
        if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return 0;
        if (error != EWOULDBLOCK) return error;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return EWOULDBLOCK;
        sleep_unless_ending(std::min<std::chrono::nanoseconds>(step, deadline - now));
        step = std::min<std::chrono::nanoseconds>(step * 2, 50ms);
    }
}

// What a lock that could not be had says.
FileProblem lock_problem(int error) {
    FileProblem problem{error == EWOULDBLOCK ? 0 : error, 0};
    problem.locked = error == EWOULDBLOCK;
    return problem;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Puts text into the open file fd from its start, then cuts the file to the
// text.  Overwriting before cutting needs no new room on the disk where the
// text is no longer than the old file, so a full disk rarely stops it.
int rewrite(UniqueFd& fd, std::string_view text) {
    if (!write_all(fd.get(), text) || ::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0 ||
        ::fsync(fd.get()) != 0) {
        return errno;
    }
    return fd.close();
}

// The plain save, for a file that cannot be replaced without becoming a
// different file to its users: what fails part way leaves it incomplete.
SaveResult save_in_place(UniqueFd& fd, std::string_view text, InPlace why) {
    if (const int error = rewrite(fd, text); error != 0) {
        return failed(SaveStatus::cannot_write_in_place, error, why);
    }
    return Saved{why};
}

bool denies_replacing(int error) {
    // EBUSY and EXDEV: the file is a mount point of its own.
    return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

// The file a save is about to replace.
struct OldFile {
    UniqueFd fd;  // open for writing, to write in place where it cannot be replaced
    struct stat status;
};

// Writes text into a temporary file and puts it in place of target: of the
// old file, or of nothing for a new name.
SaveResult replace(const std::string& target, std::string_view text, OldFile* old) {
    const std::string directory = directory_of(target);
    if (old != nullptr) remove_leftovers(directory, target);
    TempFile temp(directory, target);
    if (const int error = temp.error(); error != 0) {
        // Without a temporary file nothing was written; a new name then
        // fails just as a plain create in that directory would.
        if (old == nullptr) return failed(SaveStatus::cannot_open, error);
        if (denies_replacing(error)) return save_in_place(old->fd, text, InPlace::directory);
        return failed(SaveStatus::cannot_write, error);
    }

    mode_t mode = 0;
    if (old != nullptr) {
        // The new file must be the old one to everyone who uses it: same
        // owner, group and mode.  The mode goes after the owner, which
        // would clear a set-id bit.
        if (::fchown(temp.fd().get(), old->status.st_uid, old->status.st_gid) != 0) {
            const int error = errno;
            if (error == EPERM) {
                temp.discard();
                return save_in_place(old->fd, text, InPlace::owner);
            }
            return failed(SaveStatus::cannot_write, error);
        }
        mode = old->status.st_mode & 07777;
    } else {
        // A new file gets the mode a plain create would give it.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(temp.fd().get(), mode) != 0 || !write_all(temp.fd().get(), text) ||
        ::fsync(temp.fd().get()) != 0) {
        return failed(SaveStatus::cannot_write, errno);
    }
    // The text is on the disk (fsync); the descriptor stays open until the
    // rename, which a file without a name needs to be linked in.
    if (const int error = temp.rename_to(target); error != 0) {
        if (old != nullptr && denies_replacing(error)) {
            temp.discard();
            return save_in_place(old->fd, text, InPlace::directory);
        }
        return failed(SaveStatus::cannot_write, error);
    }
    sync_directory(directory);
    return Saved{};
}

// A link to nothing: the file it names is created through it, so the link
// stays a link.  A file that could not be written whole is removed again.
SaveResult create_through_link(const std::string& link, std::string_view text,
                               Deadline deadline) {
    struct stat created {};
    auto opened = open_regular_file(link, O_WRONLY | O_CREAT, 0666, &created);
    if (!opened) return refused(opened.error());
    UniqueFd& fd = *opened;
    // Another save through the same link takes its turn; what it wrote
    // meanwhile is no longer an empty file of ours.
    if (const int error = lock_file(fd.get(), LOCK_EX, deadline); error != 0) {
        return refused(lock_problem(error));
    }
    if (::fstat(fd.get(), &created) != 0) return failed(SaveStatus::cannot_write, errno);
    char resolved[PATH_MAX];
    const bool found = ::realpath(link.c_str(), resolved) != nullptr;
    if (const int error = rewrite(fd, text); error != 0) {
        // Only the empty file this save made goes, never one that appeared
        // meanwhile with contents of its own.
        struct stat now {};
        if (found && created.st_size == 0 && ::stat(resolved, &now) == 0 &&
            now.st_dev == created.st_dev && now.st_ino == created.st_ino) {
            ::unlink(resolved);
        }
        return failed(SaveStatus::cannot_write, error);
    }
    if (found) sync_directory(directory_of(resolved));
    return Saved{};
}

}  // namespace

Result<std::string, FileProblem> DiskSettingsStore::read(const std::string& name) {
    auto opened = open_regular_file(name, O_RDONLY);
    if (!opened) return opened.error();
    const int fd = opened->get();
    // A save that rewrites the file in place finishes first.
    if (const int error =
            lock_file(fd, LOCK_SH, std::chrono::steady_clock::now() + lock_wait_);
        error != 0) {
        return lock_problem(error);
    }
    std::string text;
    std::ptrdiff_t line_ends = 0;
    char buffer[4096];
    while (line_ends < settings_lines && text.size() < max_file_bytes) {
        const std::size_t want = std::min(sizeof buffer, max_file_bytes - text.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line_ends += std::count(buffer, buffer + got, '\n');
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::string_view in_place_reason(InPlace why) {
    switch (why) {
        case InPlace::no:
            break;
        case InPlace::directory:
            return "its directory does not allow replacing it";
        case InPlace::hard_links:
            return "it has other hard links";
        case InPlace::owner:
            return "its owner could not be kept otherwise";
    }
    return "it could be replaced";
}

SaveResult DiskSettingsStore::save(const std::string& name, std::string_view text) {
    const std::string target = save_target(name);

    const Deadline deadline = std::chrono::steady_clock::now() + lock_wait_;
    for (;;) {
        // Only a regular file we may write is saved to; a directory, a device
        // or a read-only file is refused as the plain open for writing would.
        // Opening without O_TRUNC leaves the old file untouched.
        OldFile old{};
        auto opened = open_regular_file(target, O_WRONLY, 0, &old.status);
        if (!opened) {
            if (opened.error().error != ENOENT) return refused(opened.error());
            if (is_symbolic_link(name)) return create_through_link(name, text, deadline);
            // A new name: the file appears whole, by the rename, or not at all.
            return replace(target, text, nullptr);
        }
        old.fd = std::move(*opened);
        if (const int error = lock_file(old.fd.get(), LOCK_EX, deadline); error != 0) {
            return refused(lock_problem(error));
        }
        // The save that held the lock may have put a new file in place of
        // the one this save waited for: that one is the file to save to now.
        struct stat now {};
        if (::stat(target.c_str(), &now) != 0 || !same_file(now, old.status)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return refused(lock_problem(EWOULDBLOCK));
            }
            continue;
        }
        if (::fstat(old.fd.get(), &old.status) != 0) return failed(SaveStatus::cannot_write, errno);
        // A new file would leave the other names with the old text.
        if (old.status.st_nlink > 1) return save_in_place(old.fd, text, InPlace::hard_links);
        return replace(target, text, &old);
    }
}

}  // namespace zrn
