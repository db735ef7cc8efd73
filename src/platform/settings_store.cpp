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

SaveResult failed(SaveStatus status, int error, InPlace why = InPlace::no) {
    return {status, why, FileProblem{error, 0}};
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
    return {SaveStatus::saved_in_place, why, {}};
}

bool denies_replacing(int error) {
    // EBUSY and EXDEV: the file is a mount point of its own.
    return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

// A temporary file beside the target, removed again unless it was renamed.
class TempFile {
  public:
    explicit TempFile(const std::string& directory)
        : path_((directory == "/" ? std::string() : directory) + "/.zrn5130-save-XXXXXX"),
          fd_(::mkostemp(path_.data(), O_CLOEXEC)),
          error_(fd_ ? 0 : errno),
          created_(static_cast<bool>(fd_)) {}
    ~TempFile() { discard(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Removes the file now, before the old one is written in place.
    void discard() {
        fd_.close();
        if (created_ && !renamed_) ::unlink(path_.c_str());
        created_ = false;
    }

    // 0 once created, or the errno of the failed create.
    int error() const { return error_; }
    UniqueFd& fd() { return fd_; }
    // 0, or the errno of the rename.
    int rename_to(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
        renamed_ = true;
        return 0;
    }

  private:
    std::string path_;
    UniqueFd fd_;
    int error_;
    bool created_;
    bool renamed_ = false;
};

// The file a save is about to replace.
struct OldFile {
    UniqueFd fd;  // open for writing, to write in place where it cannot be replaced
    struct stat status;
};

// Writes text into a temporary file and puts it in place of target: of the
// old file, or of nothing for a new name.
SaveResult replace(const std::string& target, std::string_view text, OldFile* old) {
    const std::string directory = directory_of(target);
    TempFile temp(directory);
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
    if (const int error = temp.fd().close(); error != 0) {
        return failed(SaveStatus::cannot_write, error);
    }
    if (const int error = temp.rename_to(target); error != 0) {
        if (old != nullptr && denies_replacing(error)) {
            temp.discard();
            return save_in_place(old->fd, text, InPlace::directory);
        }
        return failed(SaveStatus::cannot_write, error);
    }
    sync_directory(directory);
    return {};
}

// A link to nothing: the file it names is created through it, so the link
// stays a link.  A file that could not be written whole is removed again.
SaveResult create_through_link(const std::string& link, std::string_view text) {
    struct stat created {};
    auto opened = open_regular_file(link, O_WRONLY | O_CREAT, 0666, &created);
    if (const auto* problem = std::get_if<FileProblem>(&opened)) {
        return {SaveStatus::cannot_open, InPlace::no, *problem};
    }
    UniqueFd& fd = std::get<UniqueFd>(opened);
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
    return {};
}

}  // namespace

std::variant<std::string, FileProblem> DiskSettingsStore::read(const std::string& name) {
    auto opened = open_regular_file(name, O_RDONLY);
    if (const auto* problem = std::get_if<FileProblem>(&opened)) return *problem;
    const int fd = std::get<UniqueFd>(opened).get();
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

    // Only a regular file we may write is saved to; a directory, a device or
    // a read-only file is refused as the plain open for writing would.
    // Opening without O_TRUNC leaves the old file untouched.
    OldFile old{};
    auto opened = open_regular_file(target, O_WRONLY, 0, &old.status);
    if (const auto* problem = std::get_if<FileProblem>(&opened)) {
        if (problem->error != ENOENT) return {SaveStatus::cannot_open, InPlace::no, *problem};
        if (is_symbolic_link(name)) return create_through_link(name, text);
        return replace(target, text, nullptr);
    }
    old.fd = std::move(std::get<UniqueFd>(opened));
    // A new file would leave the other names with the old text.
    if (old.status.st_nlink > 1) return save_in_place(old.fd, text, InPlace::hard_links);
    return replace(target, text, &old);
}

}  // namespace zrn
