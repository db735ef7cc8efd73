/*
 * Opens regular files by name and carries bytes out through descriptors. open_regular_file hands
 * its result over as a UniqueFd, which also closes the descriptor on each early return after the
 * open. FileOutBuf owns such a descriptor and empties its buffer through write_all, whose errno it
 * keeps for the stream's user.
 */
#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zrn {

UniqueFd::~UniqueFd() {
    close();
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::close() {
    // An empty holder reports success, so the destructor may run after an explicit close.
    if (fd_ < 0) return 0;
    // Linux frees the descriptor even when close fails, so it is never retried.
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
}

std::string FileProblem::reason() const {
    // A lock outranks an errno, and an errno outranks the type, which counts only when error is 0.
    if (locked) return "another program kept it locked (it is being saved or loaded)";
    if (error != 0) return std::generic_category().message(error);
    switch (type) {
        case S_IFIFO:
            return "not a regular file (a FIFO)";
        case S_IFSOCK:
            return "not a regular file (a socket)";
        case S_IFCHR:
            return "not a regular file (a character device)";
        case S_IFBLK:
            return "not a regular file (a block device)";
        case S_IFDIR:
            return "not a regular file (a directory)";
        default:
            return "not a regular file";
    }
}

Result<UniqueFd, FileProblem> open_regular_file(const std::string& name, int flags, mode_t mode,
                                                struct stat* info) {
    // Opening a device may already do something (a serial line raises its
    // modem lines), so what the name shows to be no regular file is refused
    // unopened.  The check after the open covers a name that changed since.
    struct stat st {};
    // A failed stat is no refusal: the name may be one that flags ask to create, and otherwise
    // open reports the error.
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return FileProblem{0, st.st_mode & S_IFMT};
    }
    UniqueFd fd(::open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd) return FileProblem{errno, 0};
    if (::fstat(fd.get(), &st) != 0) return FileProblem{errno, 0};
    if (!S_ISREG(st.st_mode)) return FileProblem{0, st.st_mode & S_IFMT};
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        // errno is copied into the result before fd's destructor closes the file and could change
        // it.
        return FileProblem{errno, 0};
    }
    if (info != nullptr) *info = st;
    return fd;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t done = ::write(fd, text.data(), text.size());
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return false;
        // A write of 0 bytes sets no errno, so one is supplied here; going on instead could loop
        // for ever.
        if (done == 0) {
            errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

bool reader_gone(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
    // The writing end of a pipe without readers polls as an error.
    pollfd p{fd, POLLOUT, 0};
    // The timeout of 0 makes this a look at the present state, never a wait.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

FileOutBuf::FileOutBuf(UniqueFd fd) : fd_(std::move(fd)) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FileOutBuf::~FileOutBuf() {
    // Runs before fd_ is destroyed and closes the descriptor. A failure here can no longer be
    // asked for, so flush first where error() matters.
    drain();
}

FileOutBuf::int_type FileOutBuf::overflow(int_type ch) {
    // A successful drain resets the put area, which makes room for ch; an eof ch asks only for the
    // flush.
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int FileOutBuf::sync() {
    return drain() ? 0 : -1;
}

bool FileOutBuf::drain() {
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    bool written = pending.empty();
    if (!written) {
        written = fd_ && write_all(fd_.get(), pending);
        // Only the first failure is kept; EBADF stands for a buffer that holds no descriptor.
        if (!written && error_ == 0) error_ = fd_ ? errno : EBADF;
    }
    // The buffer is emptied after a failure too, so the destructor does not send the same bytes
    // again.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return written;
}

}  // namespace zrn
