// The link contract on the pins of the emulated FTDI adapter.
#include "fake_ftdi.h"
#include "link_contract.h"
#include "platform/links/ftdi/ftdi_port.h"

namespace zrn::test {
namespace {

class FtdiContract final : public ContractLink {
  public:
    std::unique_ptr<PortIo> make_port() override {
        return std::make_unique<FtdiPort>(FtdiWiring{});
    }
    // The board is on D0, D1 and D2, the bits of the three lines.
    uint8_t outputs() override { return bus_.adapter(0).levels & all_outputs; }
    void set_lock(bool high) override { bus_.hold_lock(0, high ? 1 : 0); }
    bool make_unusable() override {
        bus_.unplug(0);
        return true;
    }
    bool tells_lock_changes() const override { return false; }

  private:
    TempDir scratch_;
    fake::FtdiBusDevice bus_{(scratch_.path() / "usb").string(), {fake::AdapterSetup{}}};
};

TEST(LinkContract, HoldsForTheFtdiAdapter) {
    run_link_contract([] { return std::make_unique<FtdiContract>(); });
}

}  // namespace
}  // namespace zrn::test
