// The link contract on the lines of the emulated GPIO chip.
#include "fake_gpiochip.h"
#include "link_contract.h"
#include "platform/links/gpio/gpio_port.h"

namespace zrn::test {
namespace {

// Puts a GpioPort and the emulated chip at two ends of the same four lines: the contract drives
// the port, and the overrides look at or change the chip.
class GpioContract final : public ContractLink {
  public:
    std::unique_ptr<PortIo> make_port() override {
        return std::make_unique<GpioPort>(GpioWiring{chip_.path(), {17, 27, 22, 23}}, dir_);
    }
    uint8_t outputs() override {
        // Pin levels become the line bits the contract works with, so it needs no GPIO offsets.
        return static_cast<uint8_t>((chip_.level(17) != 0 ? line::clock : 0) |
                                    (chip_.level(27) != 0 ? line::data : 0) |
                                    (chip_.level(22) != 0 ? line::strobe : 0));
    }
    void set_lock(bool high) override { chip_.set_lock(high); }
    bool make_unusable() override {
        chip_.fail_open(EACCES);
        return true;
    }
    bool tells_lock_changes() const override { return true; }

  private:
    TempDir scratch_;
    // dir_ reads scratch_ and chip_ reads dir_, so the three must stay declared in this order.
    const std::string dir_ = scratch_.path().string();
    fake::GpioChipDevice chip_{
        dir_ + "/gpiochip0", fake::ChipSetup{"gpiochip0", "pinctrl-bcm2711", 58, {17, 27, 22, 23}}};
};

TEST(LinkContract, HoldsForTheGpioLines) {
    run_link_contract([] { return std::make_unique<GpioContract>(); });
}

}  // namespace
}  // namespace zrn::test
