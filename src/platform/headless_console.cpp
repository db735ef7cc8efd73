#include "platform/headless_console.h"

namespace zrn {

bool HeadlessConsole::wait_input(std::deque<uint8_t>& keys, int timeout_ms) {
    if (timeout_ms < 0) {
        // A blocking read: nobody will press a key, so Enter comes after the hold.
        clock_.busy_wait(hold_counts_);
        keys.push_back(key::enter);
        ++answered_;
    } else if (timeout_ms > 0) {
        // A wait with a limit: no key comes within it.
        clock_.wait_milliseconds(timeout_ms);
    }
    return true;
}

}  // namespace zrn
