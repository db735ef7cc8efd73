// Termination signals as an event instead of an asynchronous handler.
//
// SIGTERM, SIGHUP, SIGINT and SIGQUIT are blocked and read from a signalfd, so
// the program notices them wherever it waits and leaves through its normal
// exit path: the terminal is restored, the port lines driven low and the trace
// file completed by the destructors on the way out.
#pragma once

#include "platform/exit_request.h"

namespace zrn {

// Thrown when a termination signal arrives or the terminal goes away.
struct Terminated final : ExitRequest {
    explicit Terminated(int signal_number) : signo(signal_number) {}
    const char* what() const noexcept override { return "terminated by signal"; }
    int signo;
};

class SignalWatch {
  public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The descriptor to poll alongside other input; -1 if none could be made.
    int fd() const { return fd_; }
    // Throws Terminated if a termination signal is pending.
    void check() const;

  private:
    int fd_ = -1;
};

}  // namespace zrn
