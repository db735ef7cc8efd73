// Only an address of the port table ever reaches a port device, whatever
// port a settings file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "ui/ui.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

// Keeps what the link reported, so the test can see which device was tried.
class ErrorSpy final : public PortIo {
  public:
    explicit ErrorSpy(PortIo& inner) : inner_(inner) {}
    void write_io_byte(uint16_t a, uint8_t v) override { inner_.write_io_byte(a, v); }
    uint8_t read_io_byte(uint16_t a) override { return inner_.read_io_byte(a); }
    uint16_t read_bios_word(uint16_t o) override { return inner_.read_bios_word(o); }
    void forget_failures() override { inner_.forget_failures(); }
    std::optional<std::string> take_error() override {
        auto e = inner_.take_error();
        if (e) errors.push_back(*e);
        return e;
    }
    std::vector<std::string> errors;

  private:
    PortIo& inner_;
};

std::string settings_with_port(int port) {
    return test::example_with_lines({{28, std::to_string(port)}});
}

TEST(HardwareSafety, OnlyTableAddressesReachAPortDevice) {
    struct Case {
        int port;            // as stored in the file (16 bits taken as signed)
        const char* device;  // the device tried, or nullptr for none
    };
    // The table: parport0 a card at 0xE010 shown at 0x378, parport1 at
    // 0x278, no parport2 (its entry 0).
    const Case cases[] = {
        {0, nullptr},     {0x20, nullptr},  {0x3F8, nullptr},          {-1, nullptr} /* 0xFFFF */,
        {0x2BC, nullptr}, {0x3BC, nullptr}, {0xE010 - 65536, nullptr}, {0x378, "dev0"},
        {0x278, "dev1"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        for (int i = 0; i < 2; ++i) {
            fs::create_directories(dir.path() / "proc" / ("parport" + std::to_string(i)));
        }
        std::ofstream(dir.path() / "proc/parport0/base-addr") << "57360\t57368\n";
        std::ofstream(dir.path() / "proc/parport1/base-addr") << "632\t1656\n";
        // The devices do not exist: a device that is tried is reported.
        PpdevPort ppdev((dir.path() / "proc").string(), (dir.path() / "dev").string());
        ErrorSpy spy(ppdev);
        test::VirtualProgram v;
        v.files.put("init.cfg", settings_with_port(c.port));
        Program p(v.con, spy, v.clock, v.files);
        v.keys.pause();
        v.keys.type_extended(key::f10);
        v.keys.type("\r");
        for (int i = 0; i < 6; ++i) {
            v.keys.pause();
            v.keys.type(" ");
        }
        for (int i = 0; i < 3; ++i) {
            v.keys.pause();
            v.keys.type_byte(key::ctrl_q);
        }
        mainmenu(p);
        if (c.device == nullptr) {
            EXPECT_TRUE(spy.errors.empty()) << c.port << ": " << spy.errors.front();
        } else {
            // Reported at start-up, and again when F10 tries the port afresh.
            ASSERT_EQ(spy.errors.size(), 2u) << c.port;
            for (const std::string& e : spy.errors)
                EXPECT_NE(e.find(c.device), std::string::npos) << e;
        }
    }
}

}  // namespace
}  // namespace zrn
