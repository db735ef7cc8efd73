// The simulated printer port: one port at 0x378, its writes recorded with
// their times, its status lines set by a test or by a device model behind it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/clock.h"
#include "platform/port.h"

namespace zrn {

// Something wired to the simulated port's lines.
class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual void on_write(uint8_t value, int64_t time_us) = 0;
    virtual uint8_t status(int64_t time_us) = 0;
    // Whether the device can say when its status lines change of their own
    // accord; one that cannot is polled.
    virtual bool tells_status_changes() const { return false; }
    // When the status lines next change without a write, on the port's
    // clock; nothing when they will not.
    virtual std::optional<int64_t> next_status_change(int64_t /*time_us*/) { return std::nullopt; }
};

class SimulatedPort final : public PortIo {
  public:
    static constexpr uint16_t base = 0x378;

    explicit SimulatedPort(const Clock& clock) : clock_(clock) {}
    ~SimulatedPort() override;
    SimulatedPort(const SimulatedPort&) = delete;
    SimulatedPort& operator=(const SimulatedPort&) = delete;

    struct Write {
        int64_t time_us;
        uint8_t value;
    };

    void write_io_byte(uint16_t address, uint8_t value) override;
    uint8_t read_io_byte(uint16_t address) override;
    uint16_t read_bios_word(uint16_t offset) override;
    void release() override;
    // With a device that tells when its lock output changes, a timer
    // descriptor that turns readable then, so that the loop need not poll.
    int lock_event_fd(uint16_t address) override;
    void take_lock_events(uint16_t address) override;
    bool lock_line_still(uint16_t address) override;

    // The table; entry i is printer port #(i + 1).  {0x378, 0, 0} by default.
    void set_table(std::array<uint16_t, 3> table) { table_ = table; }
    // Status byte read when no device is attached.
    void set_status(uint8_t status) { status_ = status; }
    void attach(PortDevice* device) { device_ = device; }

    // The latest writes, at most write_window of them: a long run keeps the
    // newest (the trace file is the complete record).
    static constexpr std::size_t write_window = 1 << 16;
    const std::deque<Write>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }
    // The last value written, kept when the window has moved on or was cleared.
    uint8_t lines() const { return lines_; }
    // Writes that were dropped because their address reaches nothing.
    int stray_writes() const { return stray_writes_; }

  private:
    bool is_port(uint16_t address) const;
    // The device behind this status address, if it tells of its changes.
    PortDevice* telling_device(uint16_t address) const;
    const Clock& clock_;
    int timer_fd_ = -1;  // made when first asked for
    std::array<uint16_t, 3> table_{base, 0, 0};
    uint8_t status_ = 0;
    PortDevice* device_ = nullptr;
    std::deque<Write> writes_;
    uint8_t lines_ = 0;
    int stray_writes_ = 0;
};

}  // namespace zrn
