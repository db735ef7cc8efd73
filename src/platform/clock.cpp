#include "platform/clock.h"

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/signals.h"

namespace zrn {
namespace {

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// How much of the end of a wait is spun instead of slept.
constexpr int64_t spin_ns = 200'000;

}  // namespace

RealClock::RealClock(const SignalWatch* signals) : signals_(signals), origin_ns_(monotonic_ns()) {
    // The default 50 us slack would be 5 % of every 1 ms wait.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

int64_t RealClock::chained_deadline(int64_t now, int64_t last_deadline, int64_t length_ns) {
    if (last_deadline == 0 || now - last_deadline >= chain_gap_ns) return now + length_ns;
    // A wait shorter than the minimum spacing (a fast bit period) makes up
    // with at most half its length.
    const int64_t shortest = length_ns < min_spacing_ns ? length_ns / 2 : min_spacing_ns;
    return std::max(last_deadline + length_ns, now + shortest);
}

int64_t RealClock::next_deadline(int64_t length_ns) {
    last_deadline_ = chained_deadline(monotonic_ns(), last_deadline_, length_ns);
    return last_deadline_;
}

void RealClock::wait_milliseconds(int ms) {
    if (ms <= 0) return;
    sleep_until(next_deadline(int64_t{ms} * 1'000'000), true);
}

void RealClock::wait_microseconds(int64_t us) {
    if (us <= 0) return;
    sleep_until(next_deadline(us * 1000), true);
}

bool RealClock::rest_until(int64_t deadline, bool signals, int fd) {
    const int signal_fd = signals && signals_ != nullptr ? signals_->fd() : -1;
    // A pending signal leaves its descriptor readable, so a poll that
    // watches it ends the wait at once: the descriptor is read only when
    // the poll says so, or when the wait was too short to poll at all.
    bool watched = false;
    for (;;) {
        const int64_t left = deadline - monotonic_ns();
        if (left <= 0) {
            if (signal_fd >= 0 && !watched) signals_->check();
            return false;
        }
        const int tap_fd = tap_ != nullptr ? tap_->input_fd() : -1;
        if (signal_fd < 0 && tap_fd < 0 && fd < 0) {
            const timespec until{static_cast<time_t>(deadline / 1'000'000'000),
                                 static_cast<long>(deadline % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
            continue;
        }
        pollfd fds[3] = {{signal_fd, POLLIN, 0}, {tap_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                               static_cast<long>(left % 1'000'000'000)};
        const int ready = ppoll(fds, 3, &timeout, nullptr);
        watched = true;
        if (ready <= 0) continue;
        if (fds[0].revents != 0) signals_->check();
        if (fds[1].revents != 0 && !tap_->take_input()) tap_ = nullptr;
        if (fds[2].revents != 0) return true;
    }
}

void RealClock::sleep_until(int64_t deadline, bool signals) {
    // A wait too short to sleep at all (a fast bit period) is spun whole; a
    // signal ends it too, as rest_until then reads the signal descriptor.
    rest_until(deadline - spin_ns, signals, -1);
    // The last stretch is spun: waking from a sleep takes tens of
    // microseconds, which would stretch every bit of a transfer.
    while (monotonic_ns() < deadline) {
    }
}

bool RealClock::sleep_until_us(int64_t until_us, int fd) {
    const int64_t deadline = origin_ns_ + until_us * 1000;
    const bool told = rest_until(deadline, true, fd);
    // Waits after it chain on from here, as from any wait's end.
    last_deadline_ = told ? monotonic_ns() : deadline;
    return told;
}

void RealClock::busy_wait(int counts) {
    if (counts <= 0) return;
    // A pause (the strobe held high) lasts its whole length from now, however
    // late it begins; the waits after it chain from its end.  Signals are
    // left for the next wait: the pause goes out whole.
    const int64_t deadline = monotonic_ns() + int64_t{counts} * 1000;
    last_deadline_ = deadline;
    sleep_until(deadline, false);
}

void RealClock::begin_paced() {
    if (paced_++ > 0) return;
    sched_param old{};
    old_policy_ = sched_getscheduler(0);
    if (old_policy_ < 0 || sched_getparam(0, &old) != 0) return;
    old_priority_ = old.sched_priority;
    // A modest real-time priority: above every normal process, below the
    // kernel's own threads and anything an administrator set higher; or the
    // highest the user's RLIMIT_RTPRIO allows, if that is lower.
    sched_param param{};
    param.sched_priority = 10;
    const int policy = SCHED_FIFO | SCHED_RESET_ON_FORK;
    if (sched_setscheduler(0, policy, &param) != 0) {
        rlimit limit{};
        if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur < 1 || limit.rlim_cur >= 10)
            return;
        param.sched_priority = static_cast<int>(limit.rlim_cur);
        if (sched_setscheduler(0, policy, &param) != 0) return;
    }
    realtime_ = true;
#if !defined(__SANITIZE_ADDRESS__)
    // Once a process, and kept: the pages a transfer touches stay resident
    // from the first transfer on, so that none waits for one to come back
    // from disk at a real-time priority.  On fault, not at once: locking
    // every mapped page (the whole of every library) cost about a
    // millisecond a transfer, and half again the resident size, for pages
    // a transfer never touches.  Later mappings are not locked, so a small
    // RLIMIT_MEMLOCK never makes an allocation fail.  (An address-sanitizer
    // build maps terabytes of shadow memory, which must not be locked.)
    if (!memory_locked_) {
        memory_locked_ = true;
        mlockall(MCL_CURRENT | MCL_ONFAULT);
    }
#endif
}

void RealClock::end_paced() {
    if (paced_ == 0 || --paced_ > 0) return;
    if (!realtime_) return;
    sched_param old{};
    old.sched_priority = old_priority_;
    sched_setscheduler(0, old_policy_, &old);
    realtime_ = false;
}

int64_t RealClock::now_us() const {
    return (monotonic_ns() - origin_ns_) / 1000;
}

}  // namespace zrn
