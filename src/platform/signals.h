// Signals that end the program, as an event instead of an asynchronous handler.
//
// Every signal whose default action ends the process and that is sent from
// outside (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time
// signals) is blocked while a SignalWatch lives and read from a signalfd, so
// the program notices it wherever it waits and leaves through its normal
// exit path: the terminal is restored, the port lines driven low and the
// trace file completed by the destructors on the way out; then the signal
// takes its own default action (see end_as_signalled).
//
// The signals a fault raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGSYS, SIGTRAP) cannot wait for that and are handled at once (see
// fatal_signals.h), as are the ones above where no SignalWatch lives.
// SIGPIPE and SIGXFSZ are ignored, so that a write that fails says so.
#pragma once

#include <signal.h>

#include <chrono>

#include "platform/exit_request.h"

namespace zrn {

// Thrown when a signal that ends the program arrives or the terminal goes away.
struct Terminated final : ExitRequest {
    explicit Terminated(int signal_number) : signo(signal_number) {}
    const char* what() const noexcept override { return "terminated by signal"; }
    int signo;
};

// The signals sent from outside whose default action ends the process.
sigset_t ending_signals();

class SignalWatch {
  public:
    SignalWatch();
    // Lets through again what it blocked; one that came meanwhile and was
    // not read is delivered then.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The descriptor to poll alongside other input; -1 if none could be made.
    int fd() const { return fd_; }
    // Throws Terminated if a termination signal is pending.
    void check() const;

  private:
    int fd_ = -1;
    sigset_t blocked_{};  // what this watch blocked, to be let through again
};

// Sleeps for the time given, or less when a signal that ends the program
// comes: one held back for a SignalWatch throws Terminated, any other takes
// its own course (its handler or default action ends the process).
void sleep_unless_ending(std::chrono::nanoseconds time);

// The status of a program that ended on Terminated(signo) is 128 + signo:
// for such a status the signal's own default action is taken now (a core
// dump for SIGQUIT and SIGXCPU, and a parent sees the process killed by it).
// Any other status is returned unchanged.
int end_as_signalled(int status);

}  // namespace zrn
