// The link contract on the machine's printer port (the emulated ppdev
// device) and on the simulated board's port.
#include "link_contract.h"

#include "fake_ppdev.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "sim/sim_port.h"

namespace zrn::test {
namespace {

class PpdevContract final : public ContractLink {
  public:
    std::unique_ptr<PortIo> make_port() override {
        return std::make_unique<PpdevPort>(machine_.proc_dir(), machine_.device_prefix());
    }
    uint8_t outputs() override { return machine_.device(0).data() & all_outputs; }
    void set_lock(bool high) override { machine_.device(0).set_lock(high); }
    bool make_unusable() override {
        machine_.device(0).fail_open(EACCES);
        return true;
    }
    bool tells_lock_changes() const override { return true; }

  private:
    TempDir dir_;
    fake::EmulatedPorts machine_{dir_.path(), {contract_base}};
};

TEST(LinkContract, HoldsForThePrinterPort) {
    run_link_contract([] { return std::make_unique<PpdevContract>(); });
}

// The board's lines as the port drives them; the port owns the recorder, so
// that it hears the port's last word, and the state outlives them both.
class SimContract final : public ContractLink {
  public:
    std::unique_ptr<PortIo> make_port() override {
        auto port = std::make_unique<SimulatedPort>(clock_);
        port->attach_owned(std::make_unique<Recorder>(lines_));
        return port;
    }
    uint8_t outputs() override { return lines_->value & all_outputs; }
    void set_lock(bool high) override { lines_->lock = high; }
    bool make_unusable() override { return false; }
    bool tells_lock_changes() const override { return false; }
    bool outlives_the_process() const override { return false; }

  private:
    struct Lines {
        uint8_t value = 0;
        bool lock = false;
    };
    struct Recorder final : PortDevice {
        explicit Recorder(std::shared_ptr<Lines> l) : lines(std::move(l)) {}
        void on_write(uint8_t value, int64_t) override { lines->value = value; }
        uint8_t status(int64_t) override { return lines->lock ? line::lock : 0; }
        std::shared_ptr<Lines> lines;
    };
    VirtualClock clock_;
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

TEST(LinkContract, HoldsForTheSimulatedBoard) {
    run_link_contract([] { return std::make_unique<SimContract>(); });
}

}  // namespace
}  // namespace zrn::test
