#include "platform/files/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fatal_signals.h"

namespace zrn {
namespace {

// Six characters for a temporary name, as mkstemp would choose them.
std::string random_suffix() {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No randomness yet this early in boot: a clash only costs a retry.
        const auto seed = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid());
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (8 * i));
    }
    std::string suffix;
    for (const unsigned char b : bytes)
        suffix += letters[b % (sizeof letters - 1)];
    return suffix;
}

// Every catchable signal held back for the few calls between a temporary
// name and the rename that takes it away, so that no signal's handler or
// default action can end the program in between.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        held_ = ::pthread_sigmask(SIG_BLOCK, &all, &before_) == 0;
    }
    ~SignalsHeld() {
        if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t before_{};
    bool held_ = false;
};

// The start of the hidden names a save of target uses, told apart by a hash
// of target's own name, so that the next save of the same file knows what a
// save before it may have left.
std::string temp_prefix(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(target)
                                      : std::string_view(target).substr(slash + 1);
    uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string prefix = ".zrn5130-save-";
    for (int shift = 60; shift >= 0; shift -= 4)
        prefix += digits[(hash >> shift) & 0xf];
    return prefix + "-";
}

}  // namespace

void remove_leftovers(const std::string& directory, const std::string& target) {
    const std::string prefix = temp_prefix(target);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::string_view(entry->d_name).starts_with(prefix)) found.emplace_back(entry->d_name);
    }
    const int fd = ::dirfd(dir);
    for (const std::string& name : found)
        ::unlinkat(fd, name.c_str(), 0);
    ::closedir(dir);
}

TempFile::TempFile(const std::string& directory, const std::string& target)
    : prefix_((directory == "/" ? std::string() : directory) + "/" + temp_prefix(target)) {
    fd_ = UniqueFd(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error_ = errno;
        return;
    }
    // No nameless files here.  The fault handler learns the name before
    // any signal can end the program.
    const SignalsHeld held;
    path_ = prefix_ + "XXXXXX";
    fd_ = UniqueFd(::mkostemp(path_.data(), O_CLOEXEC));
    if (!fd_) {
        error_ = errno;
        return;
    }
    removal_ = fatal::add_file_removal(path_);
    named_ = true;
}

void TempFile::discard() {
    fd_.close();
    if (named_) ::unlink(path_.c_str());
    forget_name();
}

int TempFile::rename_to(const std::string& target) {
    const SignalsHeld held;
    if (!named_) {
        if (const int error = give_name(); error != 0) return error;
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    forget_name();
    return 0;
}

int TempFile::give_name() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix_ + random_suffix();
        int result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        // Without /proc, the descriptor itself (which may need privilege).
        if (result != 0 && errno == ENOENT)
            result = ::linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
        if (result == 0) {
            path_ = std::move(path);
            removal_ = fatal::add_file_removal(path_);
            named_ = true;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

void TempFile::forget_name() {
    fatal::remove_file_removal(removal_);
    removal_ = -1;
    named_ = false;
}

}  // namespace zrn
