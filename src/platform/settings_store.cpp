#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "core/settings_file.h"

namespace zrn {
namespace {

// A settings file is a few hundred bytes.  Reading stops after the last line
// the file can hold, or at this size, so a name such as /dev/zero cannot keep
// the program reading for ever.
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

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t done = ::write(fd, text.data(), text.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

}  // namespace

std::optional<std::string> read_settings_file(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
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
    ::close(fd);
    return text;
}

SaveResult save_settings_file(const std::string& name, std::string_view text) {
    const std::string target = save_target(name);

    // Only a regular file we may write is replaced; a directory, a device or
    // a read-only file is refused as the plain open for writing would.
    // Opening without O_TRUNC leaves the old file untouched.
    struct stat old {};
    bool exists = false;
    const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (probe >= 0) {
        const bool regular = ::fstat(probe, &old) == 0 && S_ISREG(old.st_mode);
        ::close(probe);
        if (!regular) return SaveResult::cannot_open;
        exists = true;
    } else if (errno != ENOENT) {
        return SaveResult::cannot_open;
    }

    const std::string directory = directory_of(target);
    std::string temp = (directory == "/" ? std::string() : directory) + "/.zrn5130-save-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    // Without a temporary file nothing was written; a new name then fails just
    // as a plain create in that directory would.
    if (fd < 0) return exists ? SaveResult::cannot_write : SaveResult::cannot_open;

    // The new file keeps the old one's mode and, where allowed, its owner; a
    // new file gets the mode a plain create would give it.
    mode_t mode = 0;
    if (exists) {
        mode = old.st_mode & 07777;
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not the owner: the file becomes ours, as any rewrite by us would.
        }
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return SaveResult::cannot_write;
    }

    // Make the rename itself durable; the new file is in place either way.
    const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return SaveResult::saved;
}

}  // namespace zrn
