#include "app/synth/transfer.h"

#include <algorithm>
#include <span>

#include "core/lines.h"
#include "core/wire.h"

namespace zrn::synth {

void UnattendedTransfer::write(uint8_t value) {
    const bool rising = (value & line::strobe) != 0 && (lines_ & line::strobe) == 0;
    const int64_t now = clock_.now_us();
    io_.write_io_byte(port_, value);
    lines_ = value;
    if (!io_.failed(port_) || io_.was_opened(port_)) moved_ = true;
    if (rising && !io_.failed(port_)) {
        strobe_rose_us_ = now;
        ++latched_;
    }
}

void UnattendedTransfer::wait_milliseconds(int ms) {
    if (bit_period_us_ == default_bit_period_us) {
        clock_.wait_milliseconds(ms);
    } else {
        clock_.wait_microseconds(int64_t{ms} * bit_period_us_);
    }
}

void UnattendedTransfer::speed_up_wait() {
    // Nobody can press the key that ends it: the strobe is held for the
    // pause the B word gets with the same strobe setting.
    const wire::Pause others = wire::short_word_pause(1, 0, 0);
    clock_.busy_wait(others.counts);
}

namespace {

// "D", "D and C", "D, C and B".
std::string listed(std::span<const std::string> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
        out += words[i];
    }
    return out;
}

}  // namespace

std::string words_reached(const std::vector<std::string>& words, int latched) {
    const std::size_t k = std::min(words.size(), static_cast<std::size_t>(std::max(latched, 0)));
    const std::span<const std::string> all(words);
    if (k == 0) {
        return words.size() == 1 ? words.front() + " did not reach the chip"
                                 : "none of " + listed(all) + " reached the chip";
    }
    if (k == words.size()) return listed(all) + " reached the chip";
    return listed(all.first(k)) + " reached the chip; " + listed(all.subspan(k)) + " did not";
}

}  // namespace zrn::synth
