// What must happen even when the program dies of a fault.
//
// On SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS or SIGTRAP, and on any
// other signal that ends the process while no SignalWatch holds it back (see
// signals.h), the output lines of every claimed port are driven low, what
// the trace has not yet written goes to its file, followed by the lines'
// fall and a closing time, a half-made temporary file is removed and the
// terminal gets back the modes it had before the program started; then the
// signal takes its default action, so a core dump still happens.  The
// handler uses async-signal-safe calls only: ioctl, write, unlink,
// clock_gettime and tcsetattr on what was registered beforehand.
//
// A signal handler can reach nothing but process-wide state, so the registry
// behind this header is the one piece of such state in the program.  It
// holds plain copies and descriptors in atomics, never pointers into objects
// that may be gone.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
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

// Output on its way to a file, kept here so that the handler can write it
// out when the program dies before it does.  add_pending_output gives a slot
// for fd (or -1 when every slot is taken); append_pending adds text if it
// fits (false otherwise, and always for slot -1); write_pending writes what
// is pending to fd with write(2) and empties the slot: 0, or the errno of a
// failed write (what was pending is dropped then).
inline constexpr std::size_t pending_output_size = 64 * 1024;
int add_pending_output(int fd);
bool append_pending(int slot, std::string_view text);
int write_pending(int slot);
// Forgets the slot; what is pending is dropped.
void remove_pending_output(int slot);

// How a trace in a slot ends when the handler has driven the lines low: after
// what is pending, "#T\n" and low (the changes that bring the lines that
// stand high to 0, at most 31 bytes), then the closing time "#T+1\n"; with
// low empty, only a closing time, and that only when open (the last change
// has none after it yet).  T is the time of the fault on the trace's clock,
// (CLOCK_MONOTONIC - origin_ns) / 1000 microseconds, and always after
// after_us, the time of the last change.  What the handler finds is either
// the closing set before this call or this one, never a mix.
void set_pending_closing(int slot, int64_t origin_ns, int64_t after_us, std::string_view low,
                         bool open);

// A file the handler removes: a temporary file that is not yet in place.
// path is copied (at most 4095 bytes; a longer one gets no slot).  Returns
// a slot, or -1 when every slot is taken.
int add_file_removal(std::string_view path);
void remove_file_removal(int slot);

}  // namespace fatal
}  // namespace zrn
