// The FTDI link on an emulated adapter: its text, finding the adapter, the
// calls it makes and the order libftdi wants them in, and every way it can
// fail.
#include "platform/links/ftdi/ftdi_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_ftdi.h"
#include "harness.h"

namespace zrn {
namespace {

using fake::AdapterSetup;
using fake::FtdiBusDevice;
using By = FtdiDevice::By;

// Checks the FTDI link from its text form down to the calls it makes on an emulated adapter. Small
// helpers build the device values that parse_ftdi_wiring() is expected to return. The FtdiLink
// fixture plugs in a bus, port_on() makes a port from a link text, and the tests drive it through
// the parallel-port addresses 0x378 for the outputs and 0x379 for the lock. Results are read in
// two places: what the port reports, and the bus's levels and ordered call log. That log also goes
// through libftdi_rule_breaks(), which has a test of its own.
FtdiDevice serial(uint16_t vendor, uint16_t product, std::string s) {
    FtdiDevice d;
    d.by = By::serial;
    d.vendor = vendor;
    d.product = product;
    d.serial = std::move(s);
    return d;
}
FtdiDevice ids(uint16_t vendor, uint16_t product, unsigned index = 0) {
    FtdiDevice d;
    d.by = By::ids;
    d.vendor = vendor;
    d.product = product;
    d.index = index;
    return d;
}
FtdiDevice place(unsigned bus, unsigned address) {
    FtdiDevice d;
    d.by = By::place;
    d.bus = bus;
    d.address = address;
    return d;
}

TEST(FtdiWiring, ParsesTheAdapterAndThePins) {
    struct Good {
        const char* text;
        FtdiWiring wiring;
        const char* open_string;
    };
    // The four pins stand in the order clock, data, strobe, lock, and a line not named keeps its
    // default: clock=D4,lock=D3 gives {4, 1, 2, 3}. Ids are hexadecimal with or without 0x, and
    // the open string pads them, so 403 becomes 0x0403 and place 1/5 becomes 001/005. An index of
    // 0 is left out of the open string, and without a device that string is empty.
    const Good good[] = {
        {"ftdi", {}, ""},
        {"ftdi:s:0403:6014:FT1ZX3", {serial(0x403, 0x6014, "FT1ZX3"), {}},
         "s:0x0403:0x6014:FT1ZX3"},
        {"ftdi:i:0x0403:0x6010", {ids(0x403, 0x6010), {}}, "i:0x0403:0x6010"},
        {"ftdi:i:403:6001:1", {ids(0x403, 0x6001, 1), {}}, "i:0x0403:0x6001:1"},
        {"ftdi:d:1/5", {place(1, 5), {}}, "d:001/005"},
        {"ftdi:clock=D4,lock=D3", {{}, {4, 1, 2, 3}}, ""},
        {"ftdi:d:003/012:strobe=D7,data=d5,clock=D0,lock=D1",
         {place(3, 12), {0, 5, 7, 1}}, "d:003/012"},
    };
    for (const Good& c : good) {
        const auto parsed = parse_ftdi_wiring(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.reason();
        EXPECT_EQ(*parsed, c.wiring) << c.text;
        EXPECT_EQ(parsed->device.open_string(), c.open_string) << c.text;
    }

    struct Bad {
        const char* text;
        const char* reason;
    };
    // The reasons are compared word for word, so a change of wording in the parser has to be made
    // here too. In the last row one pin is named, yet it clashes: clock=D6 meets the lock line,
    // which still has its default D6.
    const Bad bad[] = {
        {"ftdi2", "an FTDI link is written ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn]"},
        {"ftdi:", "\"ftdi:\" names no adapter and no pins: write "
                  "ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn]"},
        {"ftdi:0403:6014",
         "\"0403:6014\" names no FTDI adapter: write s:VID:PID:SERIAL, i:VID:PID[:INDEX] or "
         "d:BUS/ADDRESS"},
        {"ftdi:i:0403", "\"i:0403\" needs a vendor and a product id: write s:VID:PID:SERIAL, "
                        "i:VID:PID[:INDEX] or d:BUS/ADDRESS"},
        {"ftdi:i:04031:6014", "the vendor id needs 1 to 4 hexadecimal digits, not \"04031\""},
        {"ftdi:i:0403:60g4", "the product id needs 1 to 4 hexadecimal digits, not \"60g4\""},
        {"ftdi:i:0403:6014:x", "the index after the ids needs a number from 0 to 255, not \"x\""},
        {"ftdi:s:0403:6014", "\"s:0403:6014\" needs a serial number after the ids"},
        {"ftdi:d:1", "\"d:1\" needs a bus (1-255) and a device address (1-127), as lsusb shows "
                     "them: d:BUS/ADDRESS"},
        {"ftdi:d:0/5", "\"d:0/5\" needs a bus (1-255) and a device address (1-127), as lsusb "
                       "shows them: d:BUS/ADDRESS"},
        {"ftdi::clock=D3", "no adapter in \"ftdi::clock=D3\": write "
                           "ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn]"},
        {"ftdi:clock=D8", "the clock line needs a pin D0 to D7, not \"D8\""},
        {"ftdi:clock=3", "the clock line needs a pin D0 to D7, not \"3\""},
        {"ftdi:reset=D3", "\"reset=D3\" names no line of the link: write "
                          "ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn]"},
        {"ftdi:lock=D5,lock=D4", "the lock line is given twice"},
        {"ftdi:clock=D1,data=D1,strobe=D2,lock=D6", "pin D1 is given to both clock and data"},
        {"ftdi:clock=D6", "pin D6 is given to both clock and lock (the pins not named keep D0, "
                          "D1, D2 and D6)"},
    };
    for (const Bad& c : bad) {
        const auto parsed = parse_ftdi_wiring(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.reason(), c.reason) << c.text;
    }
}

// The checker finds the faults it is there to find.
TEST(FtdiRules, TheLogCheckerFindsEachBreak) {
    using Calls = std::vector<std::string>;
    // A full session in the required order: the device list is freed, the mode is set before the
    // first write, the outputs go low first and last, and the adapter is closed before the context
    // is freed.
    const Calls good{"new", "find_all 0000:0000 1", "list_free", "open d:001/005 d:001/005",
                     "set_bitmode 0x07 0x01", "write 0x00", "write 0x05", "read_pins 0x40",
                     "write 0x00", "close", "free"};
    EXPECT_TRUE(fake::libftdi_rule_breaks(good, true).empty());
    // Unplugged: the adapter stopped answering, so its last write could not be low.
    EXPECT_TRUE(fake::libftdi_rule_breaks({"new", "open d:001/005 d:001/005",
                                           "set_bitmode 0x07 0x01", "write 0x00", "write 0x01",
                                           "read_pins !-1 read pins failed", "close", "free"},
                                          true)
                    .empty());
    struct Case {
        Calls calls;
        const char* break_said;
    };
    // Each log is cut down to what shows one break, so several of them stop halfway and may break
    // further rules as well.
    const Case cases[] = {
        {{"open d:001/005 d:001/005"}, "no context"},
        {{"new", "set_bitmode 0x07 0x01"}, "the adapter is not open"},
        {{"new", "open d:001/005 d:001/005", "write 0x00"}, "before bit-bang mode was set"},
        {{"new", "open d:001/005 d:001/005", "set_bitmode 0x07 0x01", "write 0x01"},
         "not written low first"},
        {{"new", "open d:001/005 d:001/005", "set_bitmode 0x07 0x01", "write 0x00", "write 0x04",
          "close", "free"},
         "not written low last"},
        {{"new", "open d:001/005 d:001/005", "set_bitmode 0x07 0x01", "write 0x00", "free"},
         "close first"},
        {{"new", "open d:001/005 d:001/005", "open d:001/005 d:001/005"}, "open already"},
        {{"new", "find_all 0000:0000 1", "free"}, "list of find_all not freed"},
        {{"new", "free", "write 0x00"}, "nothing after ftdi_free"},
        {{"new", "new"}, "a second context"},
        {{"new", "close"}, "not freed"},
    };
    for (const Case& c : cases) {
        const auto breaks = fake::libftdi_rule_breaks(c.calls, true);
        ASSERT_FALSE(breaks.empty()) << c.break_said;
        // All the breaks are joined before the search, since the expected one need not be the
        // first or the only one reported.
        std::string all;
        for (const auto& b : breaks)
            all += b + "\n";
        EXPECT_NE(all.find(c.break_said), std::string::npos) << all;
    }
}

// An FT232H on bus 1, address 5, the board on D0, D1, D2 and D6.
class FtdiLink : public ::testing::Test {
  protected:
    test::TempDir scratch;
    // SetUp() has already plugged in this default adapter when a test body starts, so a test that
    // edits the list must call plug() again for the change to reach the bus.
    std::vector<AdapterSetup> adapters{AdapterSetup{}};
    std::unique_ptr<FtdiBusDevice> bus;

    void SetUp() override { plug(); }
    void plug() {
        // The old bus has to be gone before a new one is built on the same path; assignment alone
        // would construct the new one while the old one still exists.
        bus.reset();
        bus = std::make_unique<FtdiBusDevice>((scratch.path() / "usb").string(), adapters);
    }
    // The parse result is dereferenced without a check, so the text must be a valid link. A test
    // of bad text belongs with the parser tests above.
    FtdiPort port_on(std::string_view text) { return FtdiPort(*parse_ftdi_wiring(text)); }
    void expect_rules_kept() const {
        for (const std::string& b : fake::libftdi_rule_breaks(bus->calls(), false))
            ADD_FAILURE() << b;
    }
};

TEST_F(FtdiLink, OpensInBitBangModeWithTheOutputsLowAndWritesEachByteAtOnce) {
    // The board is wired to the same pins as the link text below. Clock, data and strobe on D4, D5
    // and D7 give the output mask 0x10 + 0x20 + 0x80 = 0xb0; the lock pin D3 stays out of it as an
    // input.
    adapters[0].board = {4, 5, 7, 3};
    plug();
    {
        // The inner block ends the port's life before the last checks, because the closing calls
        // they look for come from its destructor.
        FtdiPort port = port_on("ftdi:clock=D4,data=D5,strobe=D7,lock=D3");
        // These offsets are where the BIOS data area keeps the bases of the first three parallel
        // ports. The link shows itself as the first one, at 0x378, and answering this must not
        // touch the adapter: it is opened by the first write.
        EXPECT_EQ(port.read_bios_word(8), 0x378);
        EXPECT_EQ(port.read_bios_word(10), 0);
        EXPECT_EQ(port.read_bios_word(12), 0);
        EXPECT_TRUE(bus->calls().empty());

        // Bits 0 and 2 are moved to the wired pins D4 and D7, so 0x05 goes out as 0x10 + 0x80 =
        // 0x90.
        port.write_io_byte(0x378, 0x05);  // clock and strobe
        EXPECT_EQ(bus->calls(),
                  (std::vector<std::string>{"new", "find_all 0000:0000 1", "get_strings d:001/005",
                                            "list_free", "open d:001/005 d:001/005",
                                            "set_bitmode 0xb0 0x01", "write 0x00", "write 0x90"}));
        EXPECT_EQ(bus->adapter(0).levels, 0x90);
        EXPECT_EQ(bus->adapter(0).kernel_driver, 0);  // its ttyUSB gone while ours
        // The low three bits of 0xFA are 010, which leaves data on D5, or 0x20. The upper bits
        // must not leak onto other pins.
        port.write_io_byte(0x378, 0xFA);  // only the data bit of the three
        EXPECT_EQ(bus->calls().back(), "write 0x20");

        bus->hold_lock(0, 1);
        // The lock is reported in bit 6 of the status byte whatever pin it is wired to. The pins
        // read 0x6f, where D3 is high but D6 is too, so the 0 expected once the lock is held low
        // shows that D3 is the pin looked at.
        EXPECT_EQ(port.read_io_byte(0x379), 0x40);
        EXPECT_EQ(bus->calls().back(), "read_pins 0x6f");
        bus->hold_lock(0, 0);
        EXPECT_EQ(port.read_io_byte(0x379), 0);
        EXPECT_FALSE(port.take_error());
    }
    // Going, the outputs are written low, then the adapter closed and freed.
    const auto calls = bus->calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"write 0x00", "close", "free"}));
    EXPECT_EQ(bus->adapter(0).levels, 0);
    EXPECT_EQ(bus->adapter(0).holder, 0);
    EXPECT_EQ(bus->adapter(0).kernel_driver, 1);  // and back once let go
    expect_rules_kept();
}

TEST_F(FtdiLink, OtherAddressesReachNothingAndTurningAwayLetsTheAdapterGo) {
    FtdiPort port = port_on("ftdi");
    for (const uint16_t address : {uint16_t{0}, uint16_t{1}, uint16_t{0x278}, uint16_t{0x3BC}})
        port.write_io_byte(address, 0x07);
    EXPECT_EQ(port.read_io_byte(0), 0);
    EXPECT_EQ(port.read_io_byte(0x279), 0);
    EXPECT_TRUE(bus->calls().empty());

    port.write_io_byte(0x378, 0x07);
    EXPECT_EQ(bus->adapter(0).levels, 0x07);
    // A write to another port's address after the adapter was opened makes the link let go: the
    // outputs go low and the context is freed. That is no failure, so failed() stays false.
    port.write_io_byte(0x278, 0x07);
    EXPECT_EQ(bus->calls().back(), "free");
    EXPECT_EQ(bus->adapter(0).levels, 0);
    EXPECT_EQ(bus->adapter(0).holder, 0);
    EXPECT_FALSE(port.failed(0x378));
    expect_rules_kept();
}

TEST_F(FtdiLink, FindsTheAdapterEachWayItCanBeNamed) {
    adapters = {AdapterSetup{0x0403, 0x6001, 1, 4, "A10K3", "FT232R USB UART", {0, 1, 2, 6}},
                AdapterSetup{0x0403, 0x6014, 2, 7, "FT1ZX3", "C232HM", {0, 1, 2, 6}},
                AdapterSetup{0x0403, 0x6014, 3, 9, "FT9QQ1", "C232HM", {0, 1, 2, 6}}};
    plug();
    struct Case {
        const char* link;
        std::size_t opened;
    };
    // An index counts from 0 among the adapters with matching ids, not along the whole bus. Two
    // adapters here are 0403:6014, so index 1 means the second of them, which is entry 2 of the
    // list, and no index means entry 1.
    const Case cases[] = {
        {"ftdi:s:0403:6014:FT9QQ1", 2}, {"ftdi:i:0403:6001", 0}, {"ftdi:i:0403:6014:1", 2},
        {"ftdi:i:0403:6014", 1},        {"ftdi:d:2/7", 1},
    };
    for (const Case& c : cases) {
        // The port lives for one pass, so its adapter is low again before the next case expects
        // 0x00 on all but the chosen one.
        FtdiPort port = port_on(c.link);
        port.write_io_byte(0x378, 0x02);
        EXPECT_FALSE(port.take_error()) << c.link;
        for (std::size_t i = 0; i < adapters.size(); ++i)
            EXPECT_EQ(bus->adapter(i).levels, i == c.opened ? 0x02 : 0x00) << c.link << " " << i;
    }
    expect_rules_kept();

    // Without a name, one of several is not taken.
    const std::size_t before = bus->calls().size();
    FtdiPort port = port_on("ftdi");
    port.write_io_byte(0x378, 0x02);
    EXPECT_EQ(port.take_error(),
              "more than one FTDI adapter is plugged in: name one, as in --link "
              "ftdi:d:BUS/ADDRESS (FTDI devices present: d:001/004 (0403:6001, serial A10K3, "
              "\"FT232R USB UART\"); d:002/007 (0403:6014, serial FT1ZX3, \"C232HM\"); d:003/009 "
              "(0403:6014, serial FT9QQ1, \"C232HM\"))");
    const auto calls = bus->calls();
    EXPECT_EQ(std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                            [](const std::string& c) { return c.starts_with("open"); }),
              0);
}

TEST_F(FtdiLink, EachProblemIsSaidOnceWithWhatHelpsAndTriedAgainOnlyWhenFailuresAreForgotten) {
    const std::string present =
        "FTDI devices present: d:001/005 (0403:6014, serial FT1ZX3, \"C232HM-DDHSL-0\")";
    const std::string permission =
        "permission denied (no group may open it: install the udev rule 60-zrn5130-ftdi.rules "
        "(PERMISSIONS in zrn5130(1)) and plug the adapter in again)";
    struct Case {
        const char* name;
        const char* link;
        // Applied to a freshly plugged bus, before the port is made. A plain function pointer is
        // enough as long as the lambdas capture nothing.
        void (*set_up)(fake::FtdiBusFile&);
        std::string reason;
    };
    // The reason names the adapter the way the link text did, as in i:0x0403:0x6014. When the text
    // names none, it gives the place of the one found, d:001/005.
    const Case cases[] = {
        {"empty bus", "ftdi", [](fake::FtdiBusFile& b) { b.unplug(0); },
         "no FTDI adapter is plugged in, so the link cannot be driven (FTDI devices present: "
         "none)"},
        {"another serial", "ftdi:s:0403:6014:FT000", [](fake::FtdiBusFile&) {},
         "no FTDI adapter s:0x0403:0x6014:FT000 is plugged in, so the link cannot be driven (" +
             present + ")"},
        {"another place", "ftdi:d:1/6", [](fake::FtdiBusFile&) {},
         "no FTDI adapter d:001/006 is plugged in, so the link cannot be driven (" + present +
             ")"},
        {"refused node", "ftdi:i:0403:6014", [](fake::FtdiBusFile& b) { b.refuse(0, true); },
         "the FTDI adapter i:0x0403:0x6014 cannot be opened: " + permission},
        {"refused node, by serial", "ftdi:s:0403:6014:FT1ZX3",
         [](fake::FtdiBusFile& b) { b.refuse(0, true); },
         "the FTDI adapter s:0x0403:0x6014:FT1ZX3 cannot be opened: " + permission},
        {"kernel driver", "ftdi", [](fake::FtdiBusFile& b) { b.stick_driver(0, true); },
         "the FTDI adapter d:001/005 cannot be claimed: the kernel's ftdi_sio driver could not "
         "be detached from it, or another program has it (unable to claim usb device. Make "
         "sure the default FTDI driver is not in use)"},
    };
    for (const Case& c : cases) {
        // A new bus for each case, so that a refusal, a stuck driver or an unplugged adapter does
        // not carry over into the next one.
        plug();
        c.set_up(*bus);
        FtdiPort port = port_on(c.link);
        port.write_io_byte(0x378, 0x01);
        EXPECT_EQ(port.take_error(), c.reason) << c.name;
        EXPECT_TRUE(port.failed(0x378)) << c.name;
        // From here on the failure is remembered: another write and a read must add nothing to the
        // log, the read gives 0, and take_error() has nothing more to hand out. forget_failures()
        // then allows one new try, which must fail with the same reason.
        const std::size_t tried = bus->calls().size();
        port.write_io_byte(0x378, 0x01);
        EXPECT_EQ(port.read_io_byte(0x379), 0);
        EXPECT_EQ(bus->calls().size(), tried) << c.name << ": tried again";
        EXPECT_FALSE(port.take_error()) << c.name << ": said twice";
        port.forget_failures();
        EXPECT_FALSE(port.failed(0x378)) << c.name;
        port.write_io_byte(0x378, 0x01);
        EXPECT_EQ(port.take_error(), c.reason) << c.name << ": after forgetting";
        // Mode 0 means that the failed tries did not switch the adapter to bit-bang mode.
        EXPECT_EQ(bus->adapter(0).mode, 0) << c.name;
        expect_rules_kept();
    }
    // Permission read from the node, not guessed: with it, the listing says so too.
    plug();
    bus->refuse(0, true);
    FtdiPort port = port_on("ftdi");
    port.write_io_byte(0x378, 0x01);
    EXPECT_EQ(port.take_error(),
              "the FTDI adapter d:001/005 cannot be opened: " + permission);
}

TEST_F(FtdiLink, AnAdapterUnpluggedIsSaidOnceAndALaterTransferSaysTheLinkCannotBeDriven) {
    FtdiPort port = port_on("ftdi");
    port.write_io_byte(0x378, 0x03);
    bus->unplug(0);
    // The read is what discovers the loss. It returns 0, as for no lock, and the context is freed
    // although the outputs can no longer be written low.
    EXPECT_EQ(port.read_io_byte(0x379), 0);
    EXPECT_EQ(port.take_error(),
              "the FTDI adapter d:001/005 was unplugged: the link cannot be driven until it is "
              "back");
    EXPECT_EQ(bus->calls().back(), "free");
    const std::size_t said = bus->calls().size();
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(port.read_io_byte(0x379), 0);
    EXPECT_EQ(bus->calls().size(), said);
    EXPECT_FALSE(port.take_error());

    // The new try searches the bus again and finds it empty, so the reason changes from an adapter
    // that was unplugged to none being plugged in.
    port.forget_failures();
    port.write_io_byte(0x378, 0x01);
    EXPECT_EQ(port.take_error(),
              "no FTDI adapter is plugged in, so the link cannot be driven (FTDI devices present: "
              "none)");

    // Back, at a new address: the next try has it, outputs low first.
    bus->plug(0, 6);
    port.forget_failures();
    port.write_io_byte(0x378, 0x04);
    EXPECT_FALSE(port.take_error());
    EXPECT_EQ(bus->adapter(0).levels, 0x04);
    // release() drives the outputs low but does not use up the port: the next write to 0x378 opens
    // the adapter again, without forget_failures(), since nothing had failed.
    port.release();
    EXPECT_EQ(bus->adapter(0).levels, 0);
    expect_rules_kept();

    // Unplugged during a write: the same, once.
    port.write_io_byte(0x378, 0x01);
    // This time a write meets the loss. The reason names 001/006, the address of the latest
    // opening, and failed() stays true because the failure has not been forgotten.
    bus->unplug(0);
    port.write_io_byte(0x378, 0x03);
    EXPECT_EQ(port.take_error(),
              "the FTDI adapter d:001/006 was unplugged: the link cannot be driven until it is "
              "back");
    EXPECT_TRUE(port.failed(0x378));
    expect_rules_kept();
}

}  // namespace
}  // namespace zrn
