// A recorder around any port link: the clock, data and strobe lines and the
// lock-detect line, written as a VCD waveform file (GTKWave, PulseView).
//
// The changes go to the file when a word's strobe falls, when the lock line
// changes and when the port is let go, so that what reached the wire is on
// disk once a transfer ends; until then they wait where the fault handler
// writes them out should the program die first (see fatal_signals.h).  A
// file that cannot take them (a full disk, the file-size limit) ends the
// trace: it is said once, through take_trace_error, and the link goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/files/regular_file.h"
#include "platform/port.h"

namespace zrn {

class TracePort final : public PortIo {
  public:
    // A trace of inner into the file at path, or why the file cannot be
    // created or take its header: only a regular file is created or emptied.
    static Result<std::unique_ptr<TracePort>> open(PortIo& inner, const Clock& clock,
                                                   const std::string& path);
    // The same on a descriptor already open for writing (standard output);
    // name is what messages call it.
    static Result<std::unique_ptr<TracePort>> open(PortIo& inner, const Clock& clock, UniqueFd file,
                                                   const std::string& name);
    ~TracePort() override;
    TracePort(const TracePort&) = delete;
    TracePort& operator=(const TracePort&) = delete;

    void write_io_byte(uint16_t address, uint8_t value) override;
    uint8_t read_io_byte(uint16_t address) override;
    uint16_t read_bios_word(uint16_t offset) override { return inner_.read_bios_word(offset); }
    std::optional<std::string> take_error() override { return inner_.take_error(); }
    std::optional<std::string> take_trace_error() override;
    void forget_failures() override { inner_.forget_failures(); }
    bool failed(uint16_t address) override { return inner_.failed(address); }
    bool was_opened(uint16_t address) override { return inner_.was_opened(address); }
    int lock_event_fd(uint16_t address) override { return inner_.lock_event_fd(address); }
    void take_lock_events(uint16_t address) override { inner_.take_lock_events(address); }
    bool lock_events_sure(uint16_t address) override { return inner_.lock_events_sure(address); }
    bool lock_line_still(uint16_t address) override { return inner_.lock_line_still(address); }
    void release() override;

  private:
    // On a file that holds the header already.
    TracePort(PortIo& inner, const Clock& clock, UniqueFd file, const std::string& name);
    bool record(uint8_t data, int lock, int64_t now);
    // Adds text to what waits for the file.
    void put(std::string_view text);
    // Writes what waits to the file; a failure ends the trace.
    void flush();
    void fail(int error);

    PortIo& inner_;
    const Clock& clock_;
    std::string path_;
    UniqueFd file_;
    int pending_ = -1;  // the slot of what waits for the file
    uint8_t data_ = 0;
    int lock_ = 0;
    int64_t last_time_ = 0;
    bool broken_ = false;               // the file took no more; nothing more is written
    bool closed_ = false;               // the closing time stands after the last change
    std::optional<std::string> error_;  // why, until it is taken
};

}  // namespace zrn
