#include "platform/links/ppdev/claim_timer.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

namespace zrn::ppdev {
namespace {

// How long a port that another program holds is waited for, and how often
// that wait looks for a termination signal.
constexpr std::chrono::milliseconds claim_wait{1000};
constexpr std::chrono::milliseconds claim_tick{10};

// The signals the program ends on.  They are blocked and read from a
// signalfd (see SignalWatch), so they cannot interrupt a claim themselves.
constexpr std::array termination_signals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};

bool termination_pending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    return std::any_of(termination_signals.begin(), termination_signals.end(),
                       [&](int signo) { return sigismember(&pending, signo) == 1; });
}

sigset_t alarm_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    return set;
}

// Its only work is to be there: a handled signal makes a sleeping PPCLAIM
// return with EINTR.
void interrupt_claim(int) {}

// A timer that sends SIGALRM to this thread every tick while it lives, so
// that a PPCLAIM sleeping on a held port comes back.  SIGALRM is let through
// only during the claim itself; before and after, it is blocked and the
// signal's old handling stands.
class ClaimTimer {
  public:
    ClaimTimer() {
        const sigset_t alarm = alarm_only();
        pthread_sigmask(SIG_BLOCK, &alarm, &old_mask_);
        claim_mask_ = old_mask_;
        sigdelset(&claim_mask_, SIGALRM);
        struct sigaction action {};
        action.sa_handler = interrupt_claim;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the claim must come back
        sigaction(SIGALRM, &action, &old_action_);

        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
#ifdef sigev_notify_thread_id
        event.sigev_notify_thread_id = gettid();
#else
        event._sigev_un._tid = gettid();  // older C libraries name it only so
#endif
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            error_ = errno;
            return;
        }
        created_ = true;
        itimerspec every{};
        every.it_interval.tv_nsec =
            std::chrono::duration_cast<std::chrono::nanoseconds>(claim_tick).count();
        every.it_value = every.it_interval;
        if (timer_settime(timer_, 0, &every, nullptr) != 0) error_ = errno;
    }

    ~ClaimTimer() {
        if (created_) timer_delete(timer_);
        // A tick that came after the last try is taken here, so that it never
        // reaches the old handling (which, by default, ends the program).
        const sigset_t alarm = alarm_only();
        const timespec now{};
        while (sigtimedwait(&alarm, nullptr, &now) == SIGALRM) {
        }
        sigaction(SIGALRM, &old_action_, nullptr);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }

    ClaimTimer(const ClaimTimer&) = delete;
    ClaimTimer& operator=(const ClaimTimer&) = delete;

    // Why the timer could not be set up; 0 when it runs.
    int error() const {
        return error_;
    }

    // PPCLAIM on fd, with the ticks let through.
    int claim(int fd) {
        pthread_sigmask(SIG_SETMASK, &claim_mask_, nullptr);
        const int result = ioctl(fd, PPCLAIM);
        const int err = errno;
        const sigset_t alarm = alarm_only();
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        errno = err;
        return result;
    }

  private:
    sigset_t old_mask_{};
    sigset_t claim_mask_{};
    struct sigaction old_action_ {};
    timer_t timer_{};
    bool created_ = false;
    int error_ = 0;
};

}  // namespace

Claim claim(int& fd, const char* device, int& error) {
    ClaimTimer timer;
    if (timer.error() != 0) {
        error = timer.error();
        return Claim::failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + claim_wait;
    for (;;) {
        if (termination_pending()) return Claim::interrupted;
        if (timer.claim(fd) == 0) return Claim::claimed;
        if (errno != EINTR) {
            error = errno;
            return Claim::failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) return Claim::held;
        ::close(fd);
        fd = ::open(device, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return Claim::failed;
        }
    }
}

}  // namespace zrn::ppdev
