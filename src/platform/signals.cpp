#include "platform/signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace zrn {
namespace {

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    return set;
}

}  // namespace

SignalWatch::SignalWatch() {
    const sigset_t set = termination_signals();
    if (sigprocmask(SIG_BLOCK, &set, nullptr) == 0) {
        fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    }
}

SignalWatch::~SignalWatch() {
    if (fd_ >= 0) close(fd_);
}

void SignalWatch::check() const {
    if (fd_ < 0) return;
    signalfd_siginfo info{};
    if (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        throw Terminated(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace zrn
