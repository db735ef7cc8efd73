/*
 * Plays back a queue of scripted steps as keyboard input. Each wait runs the actions it meets and
 * ends at the first text or pause; false means the script has run out.
 */
#include "sim/virtual_console.h"

namespace zrn {

void VirtualConsole::type(std::string_view bytes) {
    if (!script_.empty()) {
        // Text joins a text step still at the back, so "a" then "b" arrives as "ab" in one wait,
        // unless a pause or action stands between.
        if (auto* last = std::get_if<std::string>(&script_.back())) {
            last->append(bytes);
            return;
        }
    }
    script_.emplace_back(std::string(bytes));
}

void VirtualConsole::type_extended(uint8_t scan_code) {
    type(std::string{'\0', static_cast<char>(scan_code)});
}

void VirtualConsole::pause() {
    script_.emplace_back(Pause{});
}

void VirtualConsole::then(std::function<void()> action) {
    script_.emplace_back(std::move(action));
}

void VirtualConsole::present(const Grid&, const CursorState& cursor) {
    cursor_ = cursor;
    ++presents_;
}

bool VirtualConsole::wait_input(std::deque<uint8_t>& keys, int timeout_ms) {
    while (!script_.empty()) {
        Step step = std::move(script_.front());
        // Removed before it runs, so an action can safely queue further steps.
        script_.pop_front();
        if (auto* action = std::get_if<std::function<void()>>(&step)) {
            (*action)();
            continue;
        }
        if (auto* bytes = std::get_if<std::string>(&step)) {
            for (char c : *bytes)
                keys.push_back(static_cast<uint8_t>(c));
            return true;
        }
        // A pause: nothing arrives within the timeout.
        if (timeout_ms > 0) clock_.wait_milliseconds(timeout_ms);
        return true;
    }
    return false;
}

}  // namespace zrn
