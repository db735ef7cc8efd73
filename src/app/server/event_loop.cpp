#include "app/server/event_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/signals.h"

namespace zrn::server {

namespace {

// Keepalive on a client's connection, so that one whose machine went away
// does not keep its place.
void keep_alive(int fd) {
    const int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle_s, sizeof keepalive_idle_s);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_interval_s,
                     sizeof keepalive_interval_s);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepalive_count, sizeof keepalive_count);
    const unsigned unacknowledged_ms =
        (keepalive_idle_s + keepalive_interval_s * keepalive_count) * 1000;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_ms,
                     sizeof unacknowledged_ms);
}

}  // namespace

bool EventLoop::free_idle_place() {
    const int64_t now = clock_.now_us();
    std::optional<std::size_t> idlest;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        const Client& c = clients_[i];
        // One that waits for the instrument, or whose answers are still
        // on their way, is not idle.
        if (!c.socket || instrument_.held(c.id) || !c.output.empty() ||
            now - c.heard_us < idle_limit_us_)
            continue;
        if (!idlest || c.heard_us < clients_[*idlest].heard_us) idlest = i;
    }
    if (!idlest) return false;
    drop_client(*idlest);
    return true;
}

void EventLoop::accept_clients() {
    for (;;) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // nothing more waits, or the client went already
        if (clients_.size() >= most_clients && !free_idle_place()) {
            close(fd);
            continue;
        }
        keep_alive(fd);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            continue;
        }
        Client c;
        c.in = c.out = fd;
        c.watched = ev.events;
        c.id = instrument_.add_client();
        c.heard_us = clock_.now_us();
        clients_.push_back(std::move(c));
    }
}

bool EventLoop::read_client(Client& c) {
    char buffer[16384];
    // Bounded, so that one busy client does not keep the others waiting.
    for (int round = 0; round < 8 && !instrument_.held(c.id); ++round) {
        const ssize_t n = read(c.in, buffer, sizeof buffer);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        c.input.append(buffer, static_cast<std::size_t>(n));
        c.heard_us = clock_.now_us();
        run_lines(c);
        if (c.output.size() > most_pending_output) return false;
        if (!c.output.empty() && !flush_client(c)) return false;
        // A pipe is read once a wake-up: a second read could block.
        if (!c.socket || static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    update_watch(c);
    return true;
}

void EventLoop::run_lines(Client& c) {
    std::size_t start = 0;
    while (start < c.input.size() && !instrument_.held(c.id)) {
        const std::size_t end = c.input.find('\n', start);
        if (c.discarding) {
            if (end == std::string::npos) {
                start = c.input.size();
                break;
            }
            c.discarding = false;
            start = end + 1;
            continue;
        }
        const std::size_t length = (end == std::string::npos ? c.input.size() : end) - start;
        if (length > longest_line) {
            instrument_.push_error(
                c.id, standard_error(scpi_error::too_much_data, "a line is at most 64 KiB"));
            c.discarding = end == std::string::npos;
            start = end == std::string::npos ? c.input.size() : end + 1;
            continue;
        }
        if (end == std::string::npos) break;
        c.output += instrument_.execute(c.id, std::string_view(c.input).substr(start, length));
        start = end + 1;
    }
    c.input.erase(0, start);
}

bool EventLoop::flush_client(Client& c) {
    while (!c.output.empty()) {
        const ssize_t n = c.socket ? send(c.out, c.output.data(), c.output.size(), MSG_NOSIGNAL)
                                   : write(c.out, c.output.data(), c.output.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (!c.socket) stdio_failure_ = std::string("standard output: ") + std::strerror(errno);
            return false;
        }
        c.output.erase(0, static_cast<std::size_t>(n));
    }
    if (c.output.size() > most_pending_output) return false;
    update_watch(c);
    return true;
}

void EventLoop::update_watch(Client& c) {
    if (c.polled) return;
    const bool held = instrument_.held(c.id);
    if (!c.socket) {
        // A pipe that ended reports so for as long as it is watched: while
        // its client waits it is out of the set.
        if (held != c.unwatched) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = c.in;
            (void)epoll_ctl(epoll_, held ? EPOLL_CTL_DEL : EPOLL_CTL_ADD, c.in, &ev);
            c.unwatched = held;
        }
        return;
    }
    // Epoll reports a condition for as long as it lasts, so unread input of a held client, or a
    // writable socket with nothing to send, would keep waking the loop. EPOLLHUP and EPOLLERR come
    // without being asked for, and run deals with them.
    const uint32_t want = (held ? 0u : EPOLLIN | EPOLLRDHUP) | (c.output.empty() ? 0u : EPOLLOUT);
    if (want == c.watched) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.fd = c.in;
    (void)epoll_ctl(epoll_, EPOLL_CTL_MOD, c.in, &ev);
    c.watched = want;
}

void EventLoop::drop_client(std::size_t index) {
    Client& c = clients_[index];
    instrument_.remove_client(c.id);
    // Only a descriptor that is in the set is taken out: a held pipe has left it already, and a
    // regular file was never in it.
    if (!c.unwatched && !c.polled) (void)epoll_ctl(epoll_, EPOLL_CTL_DEL, c.in, nullptr);
    if (c.socket) {
        close(c.in);
    } else {
        // The standard descriptors stay open; the flag makes run return at the top of its next
        // turn.
        stdio_ended_ = true;
    }
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

void EventLoop::resume_clients() {
    for (const Instrument::ClientId id : instrument_.released()) {
        const auto it = std::find_if(clients_.begin(), clients_.end(),
                                     [id](const Client& c) { return c.id == id; });
        // The client may have been dropped since its wait began.
        if (it == clients_.end()) continue;
        // The answer of the command that waited goes in front of those of the lines behind it.
        it->output += instrument_.resume(id);
        // What it sent meanwhile runs now, up to the next wait.
        run_lines(*it);
        bool keep = it->output.size() <= most_pending_output;
        if (keep && !it->output.empty()) keep = flush_client(*it);
        if (keep) {
            update_watch(*it);
        } else {
            drop_client(static_cast<std::size_t>(it - clients_.begin()));
        }
    }
}

void EventLoop::watch_lock_line() {
    // Watched only while someone can see it: a client, a list playing
    // (whose hops change it), the watch after a transfer, or relock.  An
    // idle server wakes for nothing.
    const bool watching = (!clients_.empty() || instrument_.list_running() ||
                           instrument_.watching_lock() || instrument_.relock_on()) &&
                          !instrument_.lock_line_still();
    const int fd = watching ? instrument_.lock_event_fd() : -1;
    if (fd != lock_fd_) {
        if (lock_fd_ >= 0) (void)epoll_ctl(epoll_, EPOLL_CTL_DEL, lock_fd_, nullptr);
        lock_fd_ = -1;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (fd >= 0 && (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0 || errno == EEXIST))
            lock_fd_ = fd;
    }
    // Read at once when the watch begins (a client came), then on its
    // changes or slowly.
    if (watching && !line_watched_) instrument_.read_lock_line();
    line_watched_ = watching;
    if (!watching || lock_fd_ >= 0) {
        next_line_poll_.reset();
    } else if (!next_line_poll_) {
        next_line_poll_ = clock_.now_us() + lock_poll_us;
    }
}

void EventLoop::arm_timer() {
    std::optional<int64_t> due = instrument_.next_due_us();
    if (next_line_poll_ && !instrument_.watching_lock())
        due = due ? std::min(*due, *next_line_poll_) : *next_line_poll_;
    // Set only when the moment changes: no call a command.
    if (due == timer_at_) return;
    timer_at_ = due;
    itimerspec expiry{};
    if (due) {
        const int64_t wait = std::max<int64_t>(*due - clock_.now_us(), 0);
        // An all-zero time would disarm the timer, so a moment already past is set as 1 ns. A wait
        // of 1,500,000 us becomes 1 s and 500,000,000 ns. With nothing due, expiry stays zero and
        // disarms the timer on purpose.
        const int64_t ns = std::max<int64_t>(wait * 1000, 1);
        expiry.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        expiry.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    (void)timerfd_settime(timer_, 0, &expiry, nullptr);
}

// Calls the clock only when playing starts or stops, so that each begin_paced has one end_paced;
// paced_ also tells the destructor whether one is still owed.
void EventLoop::pace_list() {
    // A playing list is one paced run: raising the priority and locking the
    // pages for every hop, and letting them go after it, cost 2 ms a hop.
    const bool playing = instrument_.list_running();
    if (playing == paced_) return;
    if (playing) {
        clock_.begin_paced();
    } else {
        clock_.end_paced();
    }
    paced_ = playing;
}

void EventLoop::run_due() {
    pace_list();
    const int64_t now = clock_.now_us();
    // A hop that is due goes out now, between commands; and the lock watch
    // of the last transfer reads the line.
    instrument_.run_due(now);
    if (next_line_poll_ && now >= *next_line_poll_) {
        instrument_.read_lock_line();
        // Counted from after the reading, so a slow link does not leave a backlog of polls.
        next_line_poll_ = clock_.now_us() + lock_poll_us;
    }
}

void EventLoop::read_signal() {
    signalfd_siginfo info{};
    if (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        throw Terminated(static_cast<int>(info.ssi_signo));
}

Result<> EventLoop::run() {
    if (epoll_ < 0 || timer_ < 0) return Failure{"the event loop cannot be set up"};
    for (;;) {
        if (stdio_ && stdio_ended_) {
            if (stdio_failure_) return Failure{*stdio_failure_};
            return {};
        }
        watch_lock_line();
        arm_timer();
        const bool polled = std::any_of(clients_.begin(), clients_.end(), [this](const Client& c) {
            return c.polled && !instrument_.held(c.id);
        });
        epoll_event events[16];
        const int n = epoll_wait(epoll_, events, 16, polled || instrument_.yielding() ? 0 : -1);
        if (n < 0 && errno != EINTR) return Failure{std::string("epoll: ") + std::strerror(errno)};
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == signals_) {
                read_signal();
            } else if (fd == timer_) {
                uint64_t ticks = 0;
                (void)read(timer_, &ticks, sizeof ticks);
                timer_at_.reset();
            } else if (fd == listener_) {
                accept_clients();
            } else if (fd == lock_fd_) {
                instrument_.take_lock_events();
                instrument_.read_lock_line();
            } else {
                const auto it = std::find_if(clients_.begin(), clients_.end(),
                                             [fd](const Client& c) { return c.in == fd; });
                if (it == clients_.end()) continue;
                const auto index = static_cast<std::size_t>(it - clients_.begin());
                const uint32_t what = events[i].events;
                bool keep = true;
                if ((what & EPOLLOUT) != 0) keep = flush_client(*it);
                // A client whose connection broke while it waits is let go:
                // the broken connection would wake the loop again and again.
                if (keep && instrument_.held(it->id) && (what & (EPOLLHUP | EPOLLERR)) != 0)
                    keep = false;
                if (keep && !instrument_.held(it->id) &&
                    (what & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0)
                    keep = read_client(*it);
                if (!keep) drop_client(index);
            }
        }
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            if (clients_[i].polled && !instrument_.held(clients_[i].id) &&
                !read_client(clients_[i])) {
                drop_client(i);
                break;
            }
        }
        run_due();
        resume_clients();
        pace_list();
    }
}

}  // namespace zrn::server
