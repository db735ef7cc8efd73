// The lines of a GPIO chip, through the kernel's GPIO character device (the
// v2 interface of <linux/gpio.h>, no library): requested in one request
// under the consumer name "zrn5130", the three outputs starting low, the
// lock line an input with edge detection on both edges, so that its changes
// can be waited for on the request's descriptor.
#pragma once

#include <string>
#include <vector>

#include "platform/links/gpio/gpio_port.h"
#include "platform/links/line_driver.h"

namespace zrn {

class GpioDriver final : public LineDriver {
  public:
    GpioDriver(GpioWiring wiring, std::string device_dir);
    ~GpioDriver() override { close(); }
    GpioDriver(const GpioDriver&) = delete;
    GpioDriver& operator=(const GpioDriver&) = delete;

    Result<bool> open(FaultResets& resets) override;
    Result<> set_lines(uint8_t value) override;
    Result<uint8_t> read_status() override;
    void close() override;
    // The request's descriptor while the lines are held.
    int lock_event_fd() override { return request_fd_; }
    void take_lock_events() override { take_lock_edges(); }

    int request_fd() const { return request_fd_; }
    std::vector<GpioPort::LockEdge> take_lock_edges();

  private:
    GpioWiring wiring_;
    GpioLines lines_;  // the offsets the lines were requested at
    std::string device_dir_;
    std::string chip_path_;  // the chip the lines were requested on, for messages
    int request_fd_ = -1;
};

}  // namespace zrn
