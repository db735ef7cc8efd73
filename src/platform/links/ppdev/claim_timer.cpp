#include "platform/links/ppdev/claim_timer.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/signals.h"

namespace zrn::ppdev {
namespace {

// How long a port that another program holds is waited for, and how often
// that wait looks for an ending signal.
constexpr std::chrono::milliseconds claim_wait{1000};
constexpr std::chrono::milliseconds claim_tick{10};

// What the timer's ticks carry, to tell them from the same signal sent by
// someone else.
constexpr int tick_value = 0x7a726e35;

bool is_tick(const siginfo_t& info) {
    return info.si_code == SI_TIMER && info.si_value.sival_int == tick_value;
}

sigset_t only(int signo) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    return set;
}

// The timer's signal sent from outside while a claim waits: counted, to be
// given back to the program's way out when the wait ends.  A handler can
// keep nothing but a lock-free atomic; one process has one claim at a time.
std::atomic<int>& sent_from_outside() {
    static std::atomic<int> count{0};
    static_assert(std::atomic<int>::is_always_lock_free);
    return count;
}

// A tick only has to be there: a handled signal makes a sleeping PPCLAIM
// return with EINTR.  The same signal sent from outside is no tick: it is
// counted, and the wait ends on it at the next tick at the latest (the
// ticks are never held back, so one that came just before the claim went
// to sleep cannot leave it sleeping).
void on_tick(int /*signo*/, siginfo_t* info, void* /*context*/) {
    if (info != nullptr && is_tick(*info)) return;
    sent_from_outside().fetch_add(1, std::memory_order_relaxed);
}

// A timer that interrupts this thread every tick while it lives, so that a
// PPCLAIM sleeping on a held port comes back.  Its signal is the last
// real-time one, told apart by what its ticks carry; no signal a user may
// send is taken from the program.  The signal is let through only during
// the claim itself; before and after, it is blocked and its old handling
// stands.
class ClaimTimer {
  public:
    ClaimTimer() : signo_(SIGRTMAX) {
        const sigset_t tick = only(signo_);
        pthread_sigmask(SIG_BLOCK, &tick, &old_mask_);
        claim_mask_ = old_mask_;
        sigdelset(&claim_mask_, signo_);
        struct sigaction action {};
        action.sa_sigaction = on_tick;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;  // no SA_RESTART: the claim must come back
        sigaction(signo_, &action, &old_action_);

        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = signo_;
        event.sigev_value.sival_int = tick_value;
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
        // reaches the old handling (which, by default, ends the program); the
        // same signal sent from outside goes to it, as it would have.
        take_pending();
        sigaction(signo_, &old_action_, nullptr);
        sent_ += sent_from_outside().exchange(0);
        for (; sent_ > 0; --sent_)
            ::raise(signo_);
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
        const sigset_t tick = only(signo_);
        pthread_sigmask(SIG_BLOCK, &tick, nullptr);
        errno = err;
        return result;
    }

    // Whether a signal that ends the program has come: one held back for
    // the program's signal watch, or the timer's own signal sent from
    // outside.
    bool ending_pending() {
        take_pending();
        if (sent_ > 0 || sent_from_outside().load() > 0) return true;
        sigset_t pending;
        if (sigpending(&pending) != 0) return false;
        const sigset_t ending = ending_signals();
        for (int signo = 1; signo < NSIG; ++signo) {
            if (signo != signo_ && sigismember(&ending, signo) == 1 &&
                sigismember(&pending, signo) == 1)
                return true;
        }
        return false;
    }

  private:
    // Takes the timer's signal where it is pending: the ticks go, what was
    // sent from outside is counted, to be given back.
    void take_pending() {
        const sigset_t tick = only(signo_);
        const timespec now{};
        siginfo_t info{};
        while (sigtimedwait(&tick, &info, &now) == signo_) {
            if (!is_tick(info)) ++sent_;
        }
    }

    int signo_;
    sigset_t old_mask_{};
    sigset_t claim_mask_{};
    struct sigaction old_action_ {};
    timer_t timer_{};
    bool created_ = false;
    int error_ = 0;
    int sent_ = 0;  // the timer's signal, sent from outside and taken here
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
        if (timer.ending_pending()) return Claim::interrupted;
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
