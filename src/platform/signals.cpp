#include "platform/signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace zrn {

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signo : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                            SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT}) {
        sigaddset(&set, signo);
    }
    // The C library keeps the real-time signals below SIGRTMIN for itself.
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
        sigaddset(&set, signo);
    return set;
}

SignalWatch::SignalWatch() {
    sigset_t set = ending_signals();
    // A signal the program was started with ignored (nohup) stays so.
    for (int signo = 1; signo < NSIG; ++signo) {
        struct sigaction now {};
        if (sigismember(&set, signo) == 1 && sigaction(signo, nullptr, &now) == 0 &&
            now.sa_handler == SIG_IGN) {
            sigdelset(&set, signo);
        }
    }
    sigset_t before;
    sigemptyset(&blocked_);
    if (sigprocmask(SIG_BLOCK, &set, &before) != 0) return;
    for (int signo = 1; signo < NSIG; ++signo) {
        if (sigismember(&set, signo) == 1 && sigismember(&before, signo) == 0)
            sigaddset(&blocked_, signo);
    }
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

SignalWatch::~SignalWatch() {
    if (fd_ >= 0) close(fd_);
    sigprocmask(SIG_UNBLOCK, &blocked_, nullptr);
}

void SignalWatch::check() const {
    if (fd_ < 0) return;
    signalfd_siginfo info{};
    if (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        throw Terminated(static_cast<int>(info.ssi_signo));
    }
}

void sleep_unless_ending(std::chrono::nanoseconds time) {
    if (time.count() <= 0) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    const timespec span{static_cast<time_t>(seconds.count()),
                        static_cast<long>((time - seconds).count())};
    // The ending signals held back now: a wait for one of them is the sleep.
    const sigset_t ending = ending_signals();
    sigset_t mask;
    sigset_t held;
    sigemptyset(&held);
    if (sigprocmask(SIG_BLOCK, nullptr, &mask) == 0) {
        for (int signo = 1; signo < NSIG; ++signo) {
            if (sigismember(&ending, signo) == 1 && sigismember(&mask, signo) == 1)
                sigaddset(&held, signo);
        }
    }
    if (sigisemptyset(&held) == 0) {
        const int signo = sigtimedwait(&held, nullptr, &span);
        if (signo > 0) throw Terminated(signo);
        return;
    }
    // Nothing held back: a signal that ends the program is delivered, and
    // ends it, during the sleep.
    nanosleep(&span, nullptr);
}

int end_as_signalled(int status) {
    const int signo = status - 128;
    if (signo <= 0 || signo >= NSIG) return status;
    const sigset_t ending = ending_signals();
    if (sigismember(&ending, signo) != 1) return status;
    // Whatever is still buffered goes out first: the default action does not
    // flush it.
    std::fflush(nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signo, &plain, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signo);
    raise(signo);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    // A signal the process cannot die of here (a debugger holds it, say).
    return status;
}

}  // namespace zrn
