#include "app/server/status.h"

namespace zrn::server {

namespace {

// The event bit an error sets, by its class.
int event_bit(int code) {
    if (code <= -100 && code > -200) return esr::command_error;
    if (code <= -200 && code > -300) return esr::execution_error;
    if (code <= -400 && code > -500) return esr::query_error;
    return esr::device_error;  // -300 class, -350 and the device's own
}

}  // namespace

void InstrumentStatus::push(ScpiError e) {
    if (e.code == 0) return;
    esr_ |= event_bit(e.code);
    if (queue_.size() < queue_length) {
        queue_.push_back(std::move(e));
    } else {
        // Full: the newest entry gives way to -350, and later errors are
        // lost, as it says.
        queue_.back() = standard_error(scpi_error::queue_overflow);
    }
}

ScpiError InstrumentStatus::pop() {
    if (queue_.empty()) return standard_error(scpi_error::no_error);
    ScpiError e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

void InstrumentStatus::clear() {
    queue_.clear();
    esr_ = 0;
    questionable.clear();
    operation.clear();
}

int InstrumentStatus::status_byte() const {
    int v = 0;
    if (!queue_.empty()) v |= stb::error_available;
    if (questionable.summary()) v |= stb::questionable;
    if ((esr_ & ese) != 0) v |= stb::event_status;
    if (operation.summary()) v |= stb::operation;
    if ((v & sre & ~stb::request_service) != 0) v |= stb::request_service;
    return v;
}

}  // namespace zrn::server
