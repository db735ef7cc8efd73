// The terminal's input: bytes read as they come, stamped with their arrival
// time so that an Escape alone is told from the start of a sequence.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/signals.h"
#include "platform/terminal/keymap.h"
#include "platform/terminal/terminal.h"

namespace zrn {

// The terminal's description may name sequences of its own for keys; the
// decoder takes them where its common forms know no key.
void TerminalConsole::learn_terminal_keys() {
    for (const auto& [sequence, bytes] : described_keys()) {
        if (bytes.size() == 1) {
            decoder_.teach(sequence, plain_key(bytes[0]));
        } else if (bytes.size() == 2) {
            decoder_.teach(sequence, extended_key(bytes[1]));
        }
    }
}

bool TerminalConsole::read_terminal() {
    if (input_ended_) return false;
    for (;;) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0) return true;
        if ((fd.revents & POLLIN) == 0) {  // hung up, with nothing left to read
            input_ended_ = true;
            return false;
        }
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0) return errno == EINTR || errno == EAGAIN;
        if (got == 0) {
            input_ended_ = true;
            return false;
        }
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(got)), Clock::now(),
                      decoded_);
    }
}

void TerminalConsole::hand_on(std::deque<uint8_t>& keys) {
    if (!too_small_) {
        hand_on_keys(decoded_, pastes_wanted_, keys);
        return;
    }
    // While the notice stands, keys typed (and text pasted) at it are
    // dropped; Ctrl-Q still ends the program the normal way.
    for (const PcKey k : decoded_) {
        if (k == plain_key(key::ctrl_q)) keys.push_back(k.code);
    }
    decoded_.clear();
}

int TerminalConsole::input_fd() const {
    return input_ended_ ? -1 : STDIN_FILENO;
}

bool TerminalConsole::take_input() {
    const bool open = read_terminal();
    // Keys typed at the notice are judged now, so they cannot act once the
    // terminal is large again.
    if (too_small_) hand_on(held_);
    return open;
}

void TerminalConsole::idle() {
    follow_terminal_signals();
    if (signals_ != nullptr) signals_->check();
    take_input();
    decoder_.expire(Clock::now(), decoded_);
    if (too_small_) hand_on(held_);
}

bool TerminalConsole::wait_input(std::deque<uint8_t>& keys, int timeout_ms) {
    if (!held_.empty()) {
        keys.insert(keys.end(), held_.begin(), held_.end());
        held_.clear();
        return true;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    const std::size_t had = keys.size();
    const int signals_fd = signals_ != nullptr ? signals_->fd() : -1;
    wait_.set_extra(wake_fd_);
    // Keys read during the program's waits are handed on first; bytes sent
    // meanwhile are read before a started sequence can time out.
    bool readable = true;
    bool woken = false;
    for (;;) {
        const bool open = !readable || read_terminal();
        const auto now = Clock::now();
        if (open) {
            decoder_.expire(now, decoded_);
        } else {
            decoder_.time_out(decoded_);
        }
        hand_on(keys);
        if (keys.size() > had) return true;
        if (!open) return false;
        // The caller looks at what woke it; keys that came meanwhile are
        // read by the next wait, which finds them at once.
        if (woken) return true;
        if (timeout_ms >= 0 && now >= deadline) return true;
        // Until the deadline, or until a started sequence is due to be
        // settled.
        std::optional<Clock::time_point> until;
        if (timeout_ms >= 0) until = deadline;
        if (const auto due = decoder_.due(); due && (!until || *due < *until)) until = due;
        wait_.wait(until);
        if (wait_.ready(signals_fd)) signals_->check();
        if (wait_.ready(terminal_signals_fd_)) follow_terminal_signals();
        readable = wait_.ready(STDIN_FILENO);
        woken = wait_.ready(wake_fd_);
    }
}

}  // namespace zrn
