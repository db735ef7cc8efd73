// The simulated printer port: one port at 0x378, its writes recorded with
// their times, its status lines set by a test or by a device model behind it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/links/printer_port_table.h"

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

struct PortWrite {
    int64_t time_us;
    uint8_t value;
};

// The simulated port's lines: what is written is recorded and handed to
// the device behind them.
class SimLines final : public LineDriver {
  public:
    explicit SimLines(const Clock& clock) : clock_(clock) {}
    ~SimLines() override;
    SimLines(const SimLines&) = delete;
    SimLines& operator=(const SimLines&) = delete;

    Result<bool> open(FaultResets&) override { return true; }
    Result<> set_lines(uint8_t value) override;
    Result<uint8_t> read_status() override;
    // The lines go low, as on a real port, when the program lets them go.
    void close() override;
    // With a device that tells when its lock output changes, a timer
    // descriptor that turns readable then, so that the loop need not poll.
    int lock_event_fd() override;
    void take_lock_events() override;
    bool lock_line_still() override;

    static constexpr std::size_t write_window = 1 << 16;
    std::deque<PortWrite> writes;
    uint8_t lines = 0;
    uint8_t status = 0;
    PortDevice* device = nullptr;
    std::unique_ptr<PortDevice> owned;  // a device the port keeps for its lifetime

  private:
    // The device behind the lines, if it tells of its changes.
    PortDevice* telling_device() const;
    const Clock& clock_;
    int timer_fd_ = -1;  // made when first asked for
};

class SimulatedPort final : public PrinterPortTable {
  public:
    static constexpr uint16_t base = first_port;

    explicit SimulatedPort(const Clock& clock);
    // A device attached by pointer may be gone by now: it is not told.
    ~SimulatedPort() override;

    using Write = PortWrite;

    // The table; entry i is printer port #(i + 1).  {0x378, 0, 0} by default.
    // Only 0x378 has lines behind it; another entry is listed but reaches
    // nothing.
    void set_table(std::array<uint16_t, 3> table) { PrinterPortTable::set_table(table); }
    // Status byte read when no device is attached.
    void set_status(uint8_t status) { sim().status = status; }
    void attach(PortDevice* device) { sim().device = device; }
    // A device the port keeps, and drives, for as long as it lives.
    void attach_owned(std::unique_ptr<PortDevice> device);

    // The latest writes, at most write_window of them: a long run keeps the
    // newest (the trace file is the complete record).
    static constexpr std::size_t write_window = SimLines::write_window;
    const std::deque<Write>& writes() const { return sim().writes; }
    void clear_writes() { sim().writes.clear(); }
    // The last value written, kept when the window has moved on or was cleared.
    uint8_t lines() const { return sim().lines; }

  private:
    SimLines& sim() const { return static_cast<SimLines&>(driver_at(base)); }
};

}  // namespace zrn
