#include "platform/terminal/input_wait.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>

namespace zrn {

InputWait::InputWait() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {}

InputWait::~InputWait() {
    if (epoll_fd_ >= 0) close(epoll_fd_);
}

void InputWait::watch(int fd) {
    if (fd < 0) return;
    for (int& slot : fixed_) {
        if (slot >= 0) continue;
        slot = fd;
        if (epoll_fd_ >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
                // A descriptor epoll cannot watch: poll() watches them all.
                close(epoll_fd_);
                epoll_fd_ = -1;
            }
        }
        return;
    }
}

// The extra descriptor is registered lazily: a wait with the same one as
// the last costs nothing more.  A changed one is checked with a MOD, which
// fails with ENOENT when the descriptor was closed (and so left the set) and
// its number now names another file.
void InputWait::sync_extra() {
    if (epoll_fd_ < 0) return;
    if (registered_extra_ >= 0 && registered_extra_ != extra_) {
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, registered_extra_, nullptr);
        registered_extra_ = -1;
    }
    if (extra_ < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = extra_;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, extra_, &event) == 0 ||
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, extra_, &event) == 0) {
        registered_extra_ = extra_;
    } else {
        registered_extra_ = -1;  // not a descriptor epoll can watch: not waited on
    }
}

void InputWait::wait(std::optional<Clock::time_point> deadline) {
    ready_count_ = 0;
    std::chrono::microseconds left{-1};
    if (deadline) {
        left = std::max(std::chrono::microseconds(0),
                        std::chrono::ceil<std::chrono::microseconds>(*deadline - Clock::now()));
    }
    const int timeout_ms =
        left.count() < 0
            ? -1
            : static_cast<int>(std::min<long long>(
                  std::chrono::ceil<std::chrono::milliseconds>(left).count(), 24L * 3600 * 1000));
    if (epoll_fd_ < 0) {
        wait_with_poll(timeout_ms);
        return;
    }
    sync_extra();
    epoll_event events[most + 1];
    int n = -1;
    if (microsecond_waits_ && left.count() >= 0) {
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
        timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000) * 1000;
        n = epoll_pwait2(epoll_fd_, events, most + 1, &timeout, nullptr);
        if (n < 0 && errno == ENOSYS) microsecond_waits_ = false;  // before Linux 5.11
    }
    if (!microsecond_waits_ || left.count() < 0) {
        n = epoll_wait(epoll_fd_, events, most + 1, timeout_ms);
    }
    for (int i = 0; i < n; ++i)
        ready_[static_cast<std::size_t>(ready_count_++)] = events[i].data.fd;
}

void InputWait::wait_with_poll(int timeout_ms) {
    pollfd fds[most + 1];
    nfds_t count = 0;
    for (int fd : fixed_) {
        if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    }
    if (extra_ >= 0) fds[count++] = pollfd{extra_, POLLIN, 0};
    if (poll(fds, count, timeout_ms) <= 0) return;
    for (nfds_t i = 0; i < count; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            ready_[static_cast<std::size_t>(ready_count_++)] = fds[i].fd;
        }
    }
}

bool InputWait::ready(int fd) const {
    if (fd < 0) return false;
    return std::find(ready_.begin(), ready_.begin() + ready_count_, fd) !=
           ready_.begin() + ready_count_;
}

}  // namespace zrn
