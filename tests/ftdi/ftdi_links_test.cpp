// zrn5130 links on an emulated USB bus: each FTDI adapter's place, ids,
// serial and description, whether the user may open it, and a --link text
// that selects it; nothing is opened for its pins.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/commands/json.h"
#include "app/link_stack.h"
#include "fake_ftdi.h"
#include "harness.h"
#include "platform/clock.h"
#include "platform/links/ftdi/ftdi_port.h"
#include "support/json_schema.h"

namespace zrn {
namespace {

using fake::AdapterSetup;

// Runs the links command against an emulated USB bus and checks that FTDI adapters are reported
// without being opened. A test calls plug() to build the bus, then asks ftdi_adapters_present()
// directly or goes through run(), which clears both streams and leaves the command's text in them.
// The bus logs the library calls made on it, and expect_nothing_opened() searches that log. So
// plug() has to come first: the bus pointer is null until then. The scratch directory is declared
// before the bus and so outlives it.
class FtdiLinks : public ::testing::Test {
  protected:
    int run(std::vector<std::string_view> args) {
        out.str("");
        err.str("");
        VirtualClock clock;
        CliContext context{out, err, clock, {}, scratch.path()};
        // The fixture creates nothing at this path, and the same text fills all three places, so
        // that entries of the machine running the tests do not take part.
        const std::string none = (scratch.path() / "none").string();
        context.link_places = {none, none, none};
        return run_cli(args, context);
    }
    void plug(const std::vector<AdapterSetup>& adapters) {
        bus = std::make_unique<fake::FtdiBusDevice>((scratch.path() / "usb").string(), adapters);
    }
    // Looking adapters up is allowed, so calls such as find_all and get_strings pass; opening one,
    // setting its pin mode or writing to it does not.
    void expect_nothing_opened() const {
        for (const std::string& call : bus->calls())
            EXPECT_FALSE(call.starts_with("open") || call.starts_with("set_bitmode") ||
                         call.starts_with("write"))
                << call;
        for (const std::string& b : fake::libftdi_rule_breaks(bus->calls(), true))
            ADD_FAILURE() << b;
    }

    test::TempDir scratch;
    std::unique_ptr<fake::FtdiBusDevice> bus;
    std::ostringstream out, err;
};

TEST_F(FtdiLinks, ListsEachAdapterAndWhetherTheUserMayOpenIt) {
    AdapterSetup other;
    other.product = 0x6001;  // FT232R
    other.address = 9;
    other.serial = "A10K3";
    other.description = "FT232R USB UART";
    plug({AdapterSetup{}, other});
    // The refusal goes by index, so it hits the second adapter, the FT232R. That one must still be
    // listed with its ids while its may_open turns false.
    bus->refuse(1, true);
    const auto present = ftdi_adapters_present();
    ASSERT_TRUE(present) << present.reason();
    ASSERT_EQ(present->size(), 2u);
    const FtdiPresent& first = (*present)[0];
    EXPECT_EQ(first.bus, 1u);
    EXPECT_EQ(first.address, 5u);
    EXPECT_EQ(first.vendor, 0x0403);
    EXPECT_EQ(first.product, 0x6014);
    EXPECT_EQ(first.serial, "FT1ZX3");
    EXPECT_EQ(first.description, "C232HM-DDHSL-0");
    EXPECT_TRUE(first.may_open);
    EXPECT_EQ((*present)[1].product, 0x6001);
    EXPECT_FALSE((*present)[1].may_open);
    expect_nothing_opened();
}

TEST_F(FtdiLinks, TheOfferedLinkSelectsTheAdapterBySerial) {
    plug({AdapterSetup{}});
    ASSERT_EQ(run({"links"}), 0) << err.str();
    EXPECT_NE(out.str().find("FTDI adapter:\n"
                             "  --link ftdi:s:0403:6014:FT1ZX3\n"
                             "      d:001/005 0403:6014 serial FT1ZX3 \"C232HM-DDHSL-0\": usable\n"),
              std::string::npos)
        << out.str();
    ASSERT_EQ(run({"links", "--json"}), 0) << err.str();
    const auto doc = commands::Json::parse(out.str());
    // Set inside the loop, because a list without an ftdi entry would skip the checks there and
    // pass.
    bool seen = false;
    for (const std::string& fault : test::output_faults(nlohmann::json::parse(out.str()), "links"))
        ADD_FAILURE() << fault;
    for (const auto& link : doc.at("links")) {
        if (link.at("kind") != "ftdi") continue;
        seen = true;
        EXPECT_EQ(link.at("bus_address"), "001/005");
        EXPECT_EQ(link.at("vid_pid"), "0403:6014");
        EXPECT_EQ(link.at("may_open"), true);
        // The offered text goes back through choose_link(), which shows that it works as a --link
        // argument. It needs a string of its own because named holds a view into it.
        const std::string text = link.at("link");
        const std::vector<std::string_view> named{text};
        const auto chosen = choose_link(named);
        ASSERT_TRUE(chosen) << chosen.reason();
        EXPECT_EQ(chosen->ftdi.device.by, FtdiDevice::By::serial);
        EXPECT_EQ(chosen->ftdi.device.serial, "FT1ZX3");
    }
    EXPECT_TRUE(seen);
    expect_nothing_opened();
}

// A serial that --link cannot carry falls back to where it is plugged in.
TEST_F(FtdiLinks, AnAdapterWithoutAUsableSerialIsOfferedByItsPlace) {
    AdapterSetup adapter;
    adapter.serial = "";
    plug({adapter});
    ASSERT_EQ(run({"links"}), 0) << err.str();
    EXPECT_NE(out.str().find("  --link ftdi:d:001/005\n"
                             "      d:001/005 0403:6014 serial none \"C232HM-DDHSL-0\": usable\n"),
              std::string::npos)
        << out.str();
}

TEST_F(FtdiLinks, AnEmptyBusSaysSo) {
    plug({});
    ASSERT_EQ(run({"links"}), 0) << err.str();
    EXPECT_NE(out.str().find("FTDI adapter: none, no FTDI adapter plugged in\n"),
              std::string::npos)
        << out.str();
    expect_nothing_opened();
}

}  // namespace
}  // namespace zrn
