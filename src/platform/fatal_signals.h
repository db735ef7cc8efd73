// What must happen even when the program dies of a fault.
//
// On SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT the terminal gets back the
// modes it had before the program started and the output lines of every
// claimed port are driven low; then the signal takes its default action, so
// a core dump still happens.  The handler uses async-signal-safe calls only:
// tcsetattr, write and ioctl on what was registered beforehand.
//
// A signal handler can reach nothing but process-wide state, so the registry
// behind this header is the one piece of such state in the program.  It
// holds plain copies and descriptors in atomics, never pointers into objects
// that may be gone.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>

namespace zrn {

// Installs the handlers (and an alternate stack, so a stack overflow is
// caught too) for its lifetime; the previous dispositions come back after.
class FatalSignalGuard {
  public:
    FatalSignalGuard();
    ~FatalSignalGuard();
    FatalSignalGuard(const FatalSignalGuard&) = delete;
    FatalSignalGuard& operator=(const FatalSignalGuard&) = delete;
};

namespace fatal {

// The terminal on fd gets modes back and, first, the bytes of reset (leave
// the alternate screen, show the cursor, plain attributes; at most 255).
void set_terminal(int fd, const termios& modes, std::string_view reset);
void clear_terminal();

// One ioctl that drives a link's output lines low: request with a copy of
// the len bytes at arg (at most 64), on fd.  Returns a slot for
// remove_line_reset, or -1 when every slot is taken.
int add_line_reset(int fd, unsigned long request, const void* arg, std::size_t len);
void remove_line_reset(int slot);

}  // namespace fatal
}  // namespace zrn
