// Opening files by name without ever waiting.
//
// A FIFO opened the plain way waits for a process at its other end, and a
// device can feed a read for ever or act on being opened at all.  So every
// file the program reads or writes by name must be a regular file: anything
// else is refused before it is used, and the open itself never blocks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <streambuf>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zrn {

// A file descriptor that is closed when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now, so that an error of the close can be seen: 0 or an errno.
    int close();

  private:
    int fd_ = -1;
};

// Why a name could not be used: an error of the system, or a name that is
// no regular file.
struct FileProblem {
    int error = 0;    // an errno value; 0 when type or locked says what is wrong
    mode_t type = 0;  // what the name is (S_IFIFO, S_IFDIR, ...) when error is 0
    bool locked = false;  // another program kept it locked for longer than we wait

    // "No such file or directory", "not a regular file (a FIFO)", ...
    std::string reason() const;
};

// open(2) of name with flags, and mode for a file it creates, but only if
// name is a regular file: anything else is refused without being opened
// where the name shows it, and closed again where it changed in between.
// The open does not wait (O_NONBLOCK, cleared afterwards); O_NOCTTY and
// O_CLOEXEC are added.  info, if given, gets the file's status.
Result<UniqueFd, FileProblem> open_regular_file(const std::string& name, int flags,
                                                mode_t mode = 0666, struct stat* info = nullptr);

// Writes all of text, going on after an interrupted or short write; false,
// with errno set, if the system refuses the rest.
bool write_all(int fd, std::string_view text);

// Whether fd is a pipe or FIFO that nobody reads any more, so that every
// write to it fails with EPIPE (the reader of "| head" has gone).
bool reader_gone(int fd);

// An output stream buffer over a descriptor it owns.  Whatever cannot be
// written is dropped and the stream using it goes bad; error() says why.
class FileOutBuf final : public std::streambuf {
  public:
    explicit FileOutBuf(UniqueFd fd);
    ~FileOutBuf() override;
    FileOutBuf(const FileOutBuf&) = delete;
    FileOutBuf& operator=(const FileOutBuf&) = delete;

    // The errno of the first write the system refused (EPIPE: the reader of
    // a pipe went away; ENOSPC: a full disk), or 0.
    int error() const { return error_; }

  protected:
    int_type overflow(int_type ch) override;
    int sync() override;

  private:
    bool drain();
    UniqueFd fd_;
    int error_ = 0;
    std::array<char, 8192> buffer_{};
};

}  // namespace zrn
