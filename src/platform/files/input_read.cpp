/*
 * Gathers bytes from a descriptor into one string, blocking in poll rather than in read, so that a
 * signal held for the watch can end the wait.
 */
#include "platform/files/input_read.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/signals.h"

namespace zrn {

Result<std::string> read_input(int fd, const SignalWatch* watch, std::size_t max_lines,
                               std::size_t max_bytes) {
    const bool by_lines = max_lines != SIZE_MAX;
    std::array<char, 64 * 1024> buffer{};
    std::string text;
    std::size_t lines = 0;
    while (lines < max_lines && text.size() < max_bytes) {
        // poll skips a negative descriptor and leaves its revents 0, so without a watch the call
        // on watch below is never reached.
        pollfd fds[2] = {{fd, POLLIN, 0}, {watch != nullptr ? watch->fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Failure{"cannot be read: " + std::generic_category().message(errno)};
        }
        // The signal comes before the data: when both are ready, a throw here leaves the waiting
        // bytes unread.
        if (fds[1].revents != 0) watch->check();
        if (fds[0].revents == 0) continue;
        // With max_bytes 100000 and no line bound, the first read asks for 65536 bytes and, if
        // filled, the next for 34464.
        const std::size_t want = by_lines ? 1 : std::min(buffer.size(), max_bytes - text.size());
        const ssize_t got = ::read(fd, buffer.data(), want);
        if (got == 0) break;
        if (got < 0) {
            // Interrupted, or a descriptor left non-blocking: poll again.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Failure{"cannot be read: " + std::generic_category().message(errno)};
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
        if (by_lines && buffer[0] == '\n') ++lines;
    }
    return text;
}

}  // namespace zrn
