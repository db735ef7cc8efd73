// The descriptors a wait for input ends on, kept in one epoll set.
//
// An idle program wakes about a hundred times a second to read a polled lock
// line; with poll() the kernel looks at every descriptor again on each wait,
// with epoll it does not, which makes each wake-up about a fifth cheaper.
// The deadline is kept to the microsecond, so that waits one after another
// do not drift by a rounded-up millisecond each.
#pragma once

#include <array>
#include <chrono>
#include <optional>

namespace zrn {

class InputWait {
  public:
    using Clock = std::chrono::steady_clock;

    InputWait();
    ~InputWait();
    InputWait(const InputWait&) = delete;
    InputWait& operator=(const InputWait&) = delete;

    // A descriptor watched for as long as this set lives; -1 is ignored.
    void watch(int fd);
    // One more descriptor, changed from wait to wait (-1: none).  It may be
    // closed and its number used again between waits.
    void set_extra(int fd) { extra_ = fd; }

    // Waits until a descriptor is readable, has hung up or failed, or the
    // deadline passes (none: no limit; a deadline passed: just looks).
    // Interrupted by a signal, it returns with nothing ready.
    void wait(std::optional<Clock::time_point> deadline);
    // After a wait: whether fd was found readable, hung up or failed.
    bool ready(int fd) const;

  private:
    static constexpr int most = 4;
    void sync_extra();
    void wait_with_poll(int timeout_ms);

    int epoll_fd_ = -1;  // -1: epoll could not be had, poll() is used
    std::array<int, most> fixed_{-1, -1, -1, -1};
    int extra_ = -1;
    int registered_extra_ = -1;
    std::array<int, most + 1> ready_{};
    int ready_count_ = 0;
    bool microsecond_waits_ = true;  // epoll_pwait2 known to work
};

}  // namespace zrn
