// The IEEE 488.2 and SCPI status of the instrument: its error queue, the
// standard event status register with its enable, the service request
// enable and the questionable and operation status registers.  There is
// one for the instrument, shared by every client, as a bench instrument has
// one: an error a client's command made is read by the next SYST:ERR? of
// whichever client asks first (a one-shot client sets, another asks).
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "app/server/scpi_parser.h"

namespace zrn::server {

// Bits of the standard event status register.
namespace esr {
inline constexpr int operation_complete = 1 << 0;
inline constexpr int query_error = 1 << 2;
inline constexpr int device_error = 1 << 3;
inline constexpr int execution_error = 1 << 4;
inline constexpr int command_error = 1 << 5;
}  // namespace esr

// Bits of the status byte.
namespace stb {
inline constexpr int error_available = 1 << 2;
inline constexpr int questionable = 1 << 3;
inline constexpr int event_status = 1 << 5;
inline constexpr int request_service = 1 << 6;
inline constexpr int operation = 1 << 7;
}  // namespace stb

// The questionable bit for a board that is not locked.
inline constexpr int ques_unlocked = 1 << 5;
// The operation bit while a hop list (or a sweep) plays.
inline constexpr int oper_sweeping = 1 << 3;

// An SCPI status register beyond the condition: the event register that
// latches the condition's rising bits until it is read, and its enable,
// which sums it into the status byte.
class EventRegister {
  public:
    void note(int condition) {
        event_ |= condition & ~last_;
        last_ = condition;
    }
    int take() { return std::exchange(event_, 0); }
    void clear() { event_ = 0; }
    bool summary() const { return (event_ & enable) != 0; }

    int enable = 0;

  private:
    int event_ = 0;
    int last_ = 0;
};

class InstrumentStatus {
  public:
    static constexpr std::size_t queue_length = 20;

    // Queues an error and sets its event bit; an error that finds the queue
    // full puts -350 "Queue overflow" in place of its last entry.
    void push(ScpiError e);
    // The oldest error, or 0,"No error".
    ScpiError pop();
    bool has_errors() const { return !queue_.empty(); }
    std::size_t count() const { return queue_.size(); }

    // *CLS: the queue and the event registers emptied.
    void clear();

    // The status byte.
    int status_byte() const;
    // Reads and clears the standard event status register.
    int take_esr() {
        const int v = esr_;
        esr_ = 0;
        return v;
    }
    void set_esr_bits(int bits) { esr_ |= bits; }
    // The questionable and the operation registers: their conditions noted
    // as they change, the rising bits latched in their event registers.
    EventRegister questionable;
    EventRegister operation;

    // Every error queued, oldest first, the queue emptied.
    std::deque<ScpiError> take_all() { return std::exchange(queue_, {}); }

    int ese = 0;
    int sre = 0;

  private:
    std::deque<ScpiError> queue_;
    int esr_ = 0;
};

}  // namespace zrn::server
