#include "app/synth/lock_watch.h"

#include <algorithm>

#include "core/lines.h"

namespace zrn::synth {

Result<bool> PortLockLine::read() {
    const uint8_t status = io_.read_io_byte(this->status());
    if (auto e = io_.take_error()) return Failure{std::move(*e)};
    return (status & line::lock) != 0;
}

void LockWatch::start(Clock& clock, std::optional<int64_t> strobe_us, int64_t end_us) {
    clock_ = &clock;
    running_ = true;
    strobe_us_ = strobe_us;
    end_us_ = end_us;
    readings_ = 0;
    told_ = false;
    lock_us_.reset();
    failure_.reset();
    last_.reset();
    read();
}

std::optional<int64_t> LockWatch::next_due_us() const {
    if (!running_) return std::nullopt;
    // Polled, or told of a change: the next reading's time.  Otherwise
    // nothing but the end (or an event) calls for a reading.
    const bool polled = !still_ && fd_ < 0;
    return polled || told_ ? next_us_ : end_us_;
}

void LockWatch::note_event() {
    if (!running_) return;
    line_.take_events();
    told_ = true;
    // At once, as long as readings stay a step apart: the lock time is then
    // the change's own, however late a poll would have seen it.
    next_us_ = std::min(last_read_us_ + reading_step_us, end_us_);
}

void LockWatch::step() {
    if (!running_) return;
    if (const auto due = next_due_us(); due && clock_->now_us() >= *due) read();
}

void LockWatch::run_to_end() {
    while (running_) {
        if (clock_->sleep_until_us(*next_due_us(), event_fd())) note_event();
        step();
    }
}

void LockWatch::read() {
    // Taken as the reading begins, as a trace stamps it: the time a trace
    // takes to write what the reading showed is not in the lock time.
    const int64_t at = clock_->now_us();
    const auto r = line_.read();
    ++readings_;
    last_read_us_ = at;
    told_ = false;
    if (!r) {
        running_ = false;
        failure_ = r.reason();
        last_.reset();
        return;
    }
    last_ = *r;
    if (readings_ == 1) first_us_ = at;
    if (*r) {
        running_ = false;
        lock_us_ = std::max<int64_t>(0, at - strobe_us_.value_or(at));
        return;
    }
    if (at >= end_us_) {
        running_ = false;
        return;
    }
    // The next reading's time after this one, on the steps from the first.
    const int64_t step = (at - first_us_) / reading_step_us + 1;
    next_us_ = std::min(first_us_ + step * reading_step_us, end_us_);
    still_ = line_.still();
    fd_ = !still_ && clock_->watches_descriptors() ? line_.event_fd() : -1;
}

int64_t lock_tenths(int64_t us) {
    return (std::max<int64_t>(us, 0) + 50) / 100;
}

std::string lock_ms_text(int64_t us) {
    const int64_t tenths = lock_tenths(us);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace zrn::synth
