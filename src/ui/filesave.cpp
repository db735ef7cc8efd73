// Saving the settings to a file named by the user (F9).
//
// The old file is replaced only once the new one is safely on disk: the text
// goes to a temporary file in the same directory, is synced, and is renamed
// over the old one.  A failure at any step leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/settings_file.h"
#include "ui/ui.h"

namespace zrn {
namespace {

enum class SaveResult { saved, cannot_open, cannot_write };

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

// The name is only ever a path given to open() and rename().
SaveResult save_file(const std::string& name, std::string_view text) {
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

}  // namespace

void filesave(Program& p) {
    Console& con = p.con;
    con.set_window(1, 7, 80, 18);
    con.set_cursor_shape(CursorShape::normal);
    open_message_area(p, 11);
    con.move_cursor(1, 1);
    con.set_text_colour(14);

    con.print("Enter the filename you wish to save: ");
    const std::string filename = con.read_word();
    if (filename.empty()) return;

    switch (save_file(filename, settings_text(p.s))) {
        case SaveResult::saved:
            return;
        case SaveResult::cannot_open:
            con.print("\n\rFile cannot be opened!  Press any key");
            break;
        case SaveResult::cannot_write:
            con.print("\n\rFile cannot be written!  Press any key");
            break;
    }
    con.read_key();
}

}  // namespace zrn
