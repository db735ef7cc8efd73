#include "platform/clock.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>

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

void RealClock::wait_milliseconds(int ms) {
    if (ms <= 0) return;
    const int64_t deadline = monotonic_ns() + int64_t{ms} * 1'000'000;
    for (;;) {
        const int64_t left = deadline - monotonic_ns() - spin_ns;
        if (left <= 0) break;
        if (signals_ != nullptr && signals_->fd() >= 0) {
            pollfd pfd{signals_->fd(), POLLIN, 0};
            const timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                                   static_cast<long>(left % 1'000'000'000)};
            if (ppoll(&pfd, 1, &timeout, nullptr) > 0) signals_->check();
        } else {
            const int64_t wake = deadline - spin_ns;
            const timespec until{static_cast<time_t>(wake / 1'000'000'000),
                                 static_cast<long>(wake % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        }
    }
    // The last stretch is spun: waking from a sleep takes tens of
    // microseconds, which would stretch every bit of a transfer.
    while (monotonic_ns() < deadline) {
    }
}

void RealClock::busy_wait(int counts) {
    if (counts <= 0) return;
    const int64_t deadline = monotonic_ns() + int64_t{counts} * 1000;
    while (monotonic_ns() < deadline) {
    }
}

int64_t RealClock::now_us() const {
    return (monotonic_ns() - origin_ns_) / 1000;
}

}  // namespace zrn
