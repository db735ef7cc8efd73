// What every emulated device needs to stand in for calls of the C library
// (or of a library such as libftdi): the definition behind its own, the
// arguments of open and ioctl, a log line written whole, and threads that
// leave the program's signals alone.  Each emulation keeps only what its
// device does.
//
// Linked into a test program, the emulation's definitions come ahead of the
// C library's; preloaded, ahead of everything.  Either way RTLD_NEXT finds
// the definition it stands in front of.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

// The calls taken over stay visible to the program when the rest of a
// preloaded emulation (its board and core among them) is hidden from it.
#define ZRN_FAKE_EXPORT __attribute__((visibility("default")))

namespace zrn::fake {

using OpenFn = int (*)(const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using CloseFn = int (*)(int);

// The definition of name that this one stands in front of.
template <class Fn>
Fn next_definition(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The C library's own calls, for the emulation's own descriptors and for
// every path and descriptor that is not a device's.
inline OpenFn real_open() {
    static const OpenFn fn = next_definition<OpenFn>("open");
    return fn;
}
inline OpenFn real_open64() {
    static const OpenFn fn = next_definition<OpenFn>("open64");
    return fn;
}
inline IoctlFn real_ioctl() {
    static const IoctlFn fn = next_definition<IoctlFn>("ioctl");
    return fn;
}
inline CloseFn real_close() {
    static const CloseFn fn = next_definition<CloseFn>("close");
    return fn;
}

// The mode argument of open, which is there only when the flags create a file.
inline int open_mode(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

// The one argument that every ioctl of the emulated devices takes.
inline void* ioctl_argument(va_list args) {
    return va_arg(args, void*);
}

// An errno as the logs say it: "EBUSY", or the number where it has no name.
inline std::string error_name(int error) {
    const char* name = strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

inline int64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

inline int64_t monotonic_us() {
    return monotonic_ns() / 1000;
}

// Appends a line to the log at path in one write, so that the lines of
// processes that share a device never run into one another.  Opened with
// the C library's open, which no emulation takes over.
inline void append_line(const std::string& path, std::string_view line) {
    std::string text(line);
    text += '\n';
    const int fd = real_open()(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    real_close()(fd);
}

// A thread of the emulation: it takes no signals, which stay the program's.
template <class... Args>
std::thread quiet_thread(Args&&... args) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread thread(std::forward<Args>(args)...);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}

}  // namespace zrn::fake
