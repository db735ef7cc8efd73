// A recorder around any port link: the clock, data and strobe lines and the
// lock-detect line, written as a VCD waveform file (GTKWave, PulseView).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/clock.h"
#include "platform/port.h"
#include "platform/regular_file.h"

namespace zrn {

class TracePort final : public PortIo {
  public:
    // Throws std::runtime_error, with the reason, when the file cannot be
    // created: only a regular file is created or emptied.
    TracePort(PortIo& inner, const Clock& clock, const std::string& path);
    ~TracePort() override;
    TracePort(const TracePort&) = delete;
    TracePort& operator=(const TracePort&) = delete;

    void write_io_byte(uint16_t address, uint8_t value) override;
    uint8_t read_io_byte(uint16_t address) override;
    uint16_t read_bios_word(uint16_t offset) override { return inner_.read_bios_word(offset); }
    std::optional<std::string> take_error() override { return inner_.take_error(); }
    void forget_failures() override { inner_.forget_failures(); }
    bool failed(uint16_t address) override { return inner_.failed(address); }
    int lock_event_fd(uint16_t address) override { return inner_.lock_event_fd(address); }
    void take_lock_events(uint16_t address) override { inner_.take_lock_events(address); }
    bool lock_line_still(uint16_t address) override { return inner_.lock_line_still(address); }
    void release() override;

  private:
    void record(uint8_t data, int lock);
    PortIo& inner_;
    const Clock& clock_;
    FileOutBuf file_;
    std::ostream out_;
    uint8_t data_ = 0;
    int lock_ = 0;
    int64_t last_time_ = 0;
};

}  // namespace zrn
