// What stock signal-generator drivers send the server: their command strings
// verbatim, the frequency's limits and steps, OUTPut on the dividers'
// enables, the reference, a level the chip cannot set, the SCPI status
// nodes, and the serial of *IDN?.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/server/instrument.h"
#include "app/server/server_link.h"
#include "core/word_layout.h"
#include "fake_ppdev.h"
#include "platform/clock.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "server_fixture.h"
#include "support/example.h"
#include "support/scratch.h"

namespace zrn::server {
namespace {

using test_support::RecordingLink;
using W = InstrumentLink::Words;

class Surface : public ::testing::Test {
  protected:
    Surface() : link_(clock_), instrument_(test::example_settings(), dir_.path(), link_) {
        instrument_.set_clock(&clock_);
        client_ = instrument_.add_client();
    }
    std::string ask(std::string_view line) { return instrument_.execute(client_, line); }
    // Every error queued, and the queue emptied.
    std::string errors() { return ask("SYST:ERR:ALL?"); }
    std::string_view no_error = "0,\"No error\"\n";
    double hz(std::string_view query) { return std::stod(ask(query)); }
    // Bit k of the D word last sent.
    int d_bit(int k) const {
        for (const AssembledWord& w : link_.last_words)
            if (w.kind == WordKind::d) return static_cast<int>((w.bits >> k) & 1u);
        return -1;
    }

    const test::TempDir dir_{"zrn-surface-test"};
    VirtualClock clock_;
    RecordingLink link_;
    Instrument instrument_;
    Instrument::ClientId client_ = 0;
};

// The strings of PyMeasure's, QCoDeS's and iio-oscilloscope's generator
// drivers, as they send them: each its documented effect, none -113.
TEST_F(Surface, StockDriverStringsTakeTheirDocumentedEffect) {
    struct Case {
        std::string_view line;
        std::string_view answer;
        std::string_view error;  // the start of SYST:ERR:ALL?'s answer
        std::vector<W> sent;
    };
    const Case cases[] = {
        {":OUTP:STAT?", "1\n", "0,", {}},
        {":OUTP:STAT 1", "", "0,", {W::d}},
        {":OUTPUT ON;", "", "0,", {W::d}},
        {":OUTPUT?", "1\n", "0,", {}},
        {":POW?;", "9.91E+37\n", "-241,\"Hardware missing", {}},
        {":POW 0.000000 DBM;*WAI", "", "-241,\"Hardware missing", {}},
        {"SOUR:ROSC:SOUR?", "EXT\n", "0,", {}},
        {":OUTPut ON;*WAI", "", "0,", {W::d}},
        {"SYST:COMM:TCPIP:CONTROL?", "0\n", "0,", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        link_.sends.clear();
        EXPECT_EQ(ask(c.line), c.answer);
        const std::string e = errors();
        EXPECT_TRUE(e.starts_with(c.error)) << e;
        EXPECT_EQ(e.find("-113"), std::string::npos) << e;
        EXPECT_EQ(link_.sends, c.sent);
    }
}

TEST_F(Surface, FrequencyLimitsStepsAndTheirQueries) {
    // The example: EPM, 1 MHz phase detector, modulus 8 (a 125 kHz raster).
    // The lowest channel is N 64, the 32/33 split's least; 2 GHz solves.
    EXPECT_EQ(ask("FREQ? MIN;FREQ? MAX;FREQ? DEF"),
              "64000000.000;2000000000.000;" + ask("FREQ?").substr(0, ask("FREQ?").size() - 1) +
                  "\n");
    ask("FREQ MIN");
    EXPECT_EQ(ask("FREQ?"), "64000000.000\n");
    ask("FREQ:MAX");
    EXPECT_EQ(errors().substr(0, 5), "-113,") << "MAX is a parameter, not a node";
    ask("FREQ MAX");
    EXPECT_EQ(ask("FREQ?"), "2000000000.000\n");
    EXPECT_EQ(errors(), no_error);
    // UP and DOWN step by the raster until a step is given, then by it.
    EXPECT_EQ(ask("FREQ:STEP?"), "125000.000\n");
    ask("FREQ 1800 MHZ;FREQ UP");
    EXPECT_EQ(ask("FREQ?"), "1800125000.000\n");
    ask("FREQ:STEP:INCR 2.5 MHZ;:FREQ DOWN;FREQ DOWN");
    EXPECT_EQ(ask("FREQ?"), "1795125000.000\n");
    EXPECT_EQ(ask("FREQ:STEP?"), "2500000.000\n");
    EXPECT_EQ(errors(), no_error);
    // A step past the range is -222, and nothing changes or is sent.
    ask("FREQ MAX;FREQ:STEP 1 MHZ");
    link_.sends.clear();
    ask("FREQ UP");
    EXPECT_TRUE(errors().starts_with("-222,"));
    EXPECT_EQ(ask("FREQ?"), "2000000000.000\n");
    EXPECT_TRUE(link_.sends.empty());
    for (std::string_view bad : {"FREQ:STEP 0", "FREQ:STEP 3 GHZ", "SOUR2:FREQ:STEP 91 MHZ"}) {
        ask(bad);
        EXPECT_TRUE(errors().starts_with("-222,")) << bad;
    }
    EXPECT_EQ(ask("FREQ:STEP?"), "1000000.000\n") << "unchanged";
    ask("FREQ:STEP DEF");
    EXPECT_EQ(ask("FREQ:STEP?"), "125000.000\n");
    ask("FREQ? UP");
    EXPECT_TRUE(errors().starts_with("-224,")) << "a query takes MIN, MAX or DEF only";
    // FIXed is CW; the auxiliary loop has its own limits (90 MHz) and step.
    ask("FREQ:FIX 901 MHZ");
    EXPECT_EQ(ask("FREQ:FIXED?"), "901000000.000\n");
    EXPECT_EQ(ask("SOUR2:FREQ? MAX"), "90000000.000\n");
    ask("SOUR2:FREQ 81 MHZ;:SOUR2:FREQ:STEP 1 MHZ;:SOUR2:FREQ UP");
    EXPECT_EQ(ask("SOUR2:FREQ?"), "82000000.000\n");
    EXPECT_EQ(ask("FREQ?"), "901000000.000\n");
    EXPECT_EQ(errors(), no_error);
    ask("*RST");
    EXPECT_EQ(ask("FREQ:STEP?"), "125000.000\n") << "*RST forgets the step";
}

// FREQ? is worked out once for the settings in force, and again whenever
// any of them changed, by whatever command.
TEST_F(Surface, TheFrequencyAnswerFollowsEveryChangeOfTheSettings) {
    ask("FREQ 900.125 MHZ");
    EXPECT_EQ(ask("FREQ?"), "900125000.000\n");
    ask("DEV:NR 20");  // half the phase-detector frequency, the counts kept
    EXPECT_EQ(ask("FREQ?"), "450062500.000\n");
    ask("*RST");
    EXPECT_EQ(ask("FREQ?"), "900000000.000\n");
}

TEST_F(Surface, OutputSwitchesTheDividerEnablesAndSaysNoMore) {
    ask("OUTP OFF");
    EXPECT_EQ(link_.sends, std::vector<W>{W::d}) << "the D word carries EM and EA";
    EXPECT_EQ(d_bit(5), 0) << "EM";
    EXPECT_EQ(d_bit(2), 0) << "EA";
    EXPECT_EQ(ask("OUTP?;:DEV:EM?;EA?"), "0;0;0\n");
    ask("OUTP:STAT ON");
    EXPECT_EQ(d_bit(5), 1);
    EXPECT_EQ(d_bit(2), 1);
    EXPECT_EQ(ask("OUTP?"), "1\n");
    ask("DEV:EA 0");
    EXPECT_EQ(ask("OUTP?"), "0\n") << "on only with both dividers";
    EXPECT_EQ(errors(), no_error);
    link_.sends.clear();
    for (std::string_view bad : {"OUTP 2", "OUTP MAYBE", "OUTP \"ON\"", "OUTP"}) {
        ask(bad);
        EXPECT_NE(errors(), no_error) << bad;
    }
    EXPECT_TRUE(link_.sends.empty());
    EXPECT_EQ(ask("DEV:EM?"), "1\n");
}

TEST_F(Surface, TheReferenceIsExternalAndItsFrequencyTheSettingsOne) {
    EXPECT_EQ(ask("ROSC:SOUR?;:ROSC:EXT:FREQ?"), "EXT;10000000.000\n");
    ask("ROSC:SOUR EXT");
    EXPECT_EQ(errors(), no_error);
    ask("ROSC:SOUR INT");
    EXPECT_TRUE(errors().starts_with("-241,"));
    ask("SOUR2:ROSC:SOUR?");
    EXPECT_TRUE(errors().starts_with("-114,"));
    // Nothing is sent; the counts stay, so the loop follows the reference.
    ask("FREQ 900.125 MHZ");
    link_.sends.clear();
    ask("ROSC:EXT:FREQ 20 MHZ");
    EXPECT_TRUE(link_.sends.empty());
    EXPECT_EQ(instrument_.state().devreffreq, 20.0);
    EXPECT_EQ(ask("FREQ?"), "1800250000.000\n");
    ask("FREQ 900.25 MHZ");  // solved anew, on the new 250 kHz raster
    EXPECT_EQ(ask("FREQ?"), "900250000.000\n");
    EXPECT_EQ(errors(), no_error);
    for (std::string_view bad : {"ROSC:EXT:FREQ 31 MHZ", "ROSC:EXT:FREQ 0", "ROSC:EXT:FREQ -1"}) {
        ask(bad);
        EXPECT_TRUE(errors().starts_with("-222,")) << bad;
    }
    EXPECT_EQ(ask("ROSC:EXT:FREQ?;ROSC:EXT:FREQ? MAX;ROSC:EXT:FREQ? DEF"),
              "20000000.000;30000000.000;10000000.000\n");
}

TEST_F(Surface, ThereIsNoLevelControl) {
    const State before = instrument_.state();
    for (std::string_view line : {"POW -10 DBM", "SOUR:POW:LEV:IMM:AMPL 0", "POW", "POW MAX"}) {
        ask(line);
        EXPECT_TRUE(errors().starts_with("-241,\"Hardware missing")) << line;
    }
    EXPECT_EQ(ask("POW?"), "9.91E+37\n");
    EXPECT_TRUE(errors().starts_with("-241,"));
    EXPECT_TRUE(instrument_.state() == before);
    EXPECT_TRUE(link_.sends.empty());
}

TEST_F(Surface, TheOperationRegisterLatchesAPlayingListAndTheQueueIsReadWhole) {
    EXPECT_EQ(ask("*OPT?;STAT:OPER?;STAT:OPER:EVEN?;STAT:OPER:ENAB?"), "0;0;0;0\n");
    ask("STAT:OPER:ENAB 8;:LIST:FREQ 900.125 MHZ;:LIST:COUN 1;:LIST:DWEL 1 MS;:FREQ:MODE LIST");
    ask("INIT");
    while (const auto due = instrument_.next_due_us()) {
        clock_.advance_us(std::max<int64_t>(*due - clock_.now_us(), 0));
        instrument_.run_due(clock_.now_us());
    }
    EXPECT_FALSE(instrument_.list_running());
    EXPECT_EQ(ask("STAT:OPER:COND?"), "0\n");
    EXPECT_EQ(ask("*STB?"), "128\n") << "bit 7: an enabled operation event";
    EXPECT_EQ(ask("STAT:OPER?"), "8\n") << "latched as it rose";
    EXPECT_EQ(ask("STAT:OPER?"), "0\n") << "read once";
    ask("STAT:PRES");
    EXPECT_EQ(ask("STAT:OPER:ENAB?;STAT:QUES:ENAB?"), "0;0\n");
    // Every error in one line, oldest first, the queue emptied.
    ask("FROB;FREQ -1");
    EXPECT_EQ(ask("SYST:ERR:COUN?"), "2\n");
    EXPECT_EQ(ask("SYST:ERR:ALL?"),
              "-113,\"Undefined header\",-222,\"Data out of range; the main loop's VCO runs "
              "above 0 Hz and up to 2 GHz\"\n");
    EXPECT_EQ(ask("SYST:ERR:COUN?;SYST:ERR:ALL?"), "0;0,\"No error\"\n");
}

// The serial of *IDN?: as given, or the link's, by what tells its hardware
// apart; the same whenever it is asked.
TEST_F(Surface, TheSerialIsGivenOrTheLinks) {
    EXPECT_EQ(ask("*IDN?"), "zrn5130 developers,zrn5130,simulated port," ZRN_PROJECT_VERSION "\n");
    instrument_.set_serial("bench-3");
    EXPECT_EQ(ask("*IDN?"), "zrn5130 developers,zrn5130,bench-3," ZRN_PROJECT_VERSION "\n");

    std::ostringstream out, err;
    RealClock clock;
    CliContext c{out, err, clock, nullptr};
    // The kernel lists one port, parport1 at 0x278.
    const std::filesystem::path proc = dir_.path() / "parport";
    std::filesystem::create_directories(proc / "parport1");
    std::ofstream(proc / "parport1" / "base-addr") << "632\t1656\n";
    c.link_places.parport_proc = proc.string();
    const auto choice = [](LinkChoice::Kind kind) {
        LinkChoice l;
        l.kind = kind;
        return l;
    };
    LinkChoice ftdi = choice(LinkChoice::Kind::ftdi);
    ftdi.ftdi.device.by = FtdiDevice::By::serial;
    ftdi.ftdi.device.vendor = 0x0403;
    ftdi.ftdi.device.product = 0x6014;
    ftdi.ftdi.device.serial = "FT1ZX3";
    LinkChoice ftdi_at = choice(LinkChoice::Kind::ftdi);
    ftdi_at.ftdi.device.by = FtdiDevice::By::place;
    ftdi_at.ftdi.device.bus = 1;
    ftdi_at.ftdi.device.address = 5;
    LinkChoice gpio = choice(LinkChoice::Kind::gpio);
    gpio.gpio.chip = "/dev/gpiochip4";
    const LinkChoice machine = choice(LinkChoice::Kind::machine);
    struct Case {
        LinkChoice choice;
        uint16_t port;
        std::string serial;
    };
    const Case cases[] = {
        {choice(LinkChoice::Kind::simulated), 0x378, "simulated port"},
        {ftdi, 0x378, "FT1ZX3"},
        {ftdi_at, 0x378, "ftdi d:001/005"},
        {gpio, 0x378, "gpio /dev/gpiochip4"},
        {machine, 0x278, "parport1"},
        {machine, 0x378, "parport at 0x378"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(link_serial(c, k.choice, k.port), k.serial);
        EXPECT_EQ(link_serial(c, k.choice, k.port), k.serial) << "the same when asked again";
    }
}

// Two servers, each on one of the machine's two printer ports, at once:
// each *IDN? names its own board, and a server started again on a port
// names the same one.
TEST(SurfaceSerial, TwoServersOnTwoPortsGiveTwoSerialsEachKeptOnARestart) {
    const test::TempDir dir{"zrn-surface-serial-test"};
    fake::EmulatedPorts ports(dir.path() / "machine", {0x378, 0x278});
    std::ostringstream out, err;
    VirtualClock clock;
    CliContext c{out, err, clock, [&ports] {
                     return std::unique_ptr<PortIo>(
                         std::make_unique<PpdevPort>(ports.proc_dir(), ports.device_prefix()));
                 }};
    c.link_places.parport_proc = ports.proc_dir();
    c.link_places.parport_prefix = ports.device_prefix();
    LinkChoice machine;
    machine.kind = LinkChoice::Kind::machine;
    // The serials of one server on each port, both running.
    const auto serve_both = [&] {
        std::vector<std::unique_ptr<InstrumentLink>> links;
        std::vector<std::unique_ptr<Instrument>> servers;
        std::vector<std::string> idn;
        for (const uint16_t port : {uint16_t{0x378}, uint16_t{0x278}}) {
            auto link = open_port_link(c, machine, 10, port);
            if (!link) {
                ADD_FAILURE() << link.reason();
                return idn;
            }
            links.push_back(std::move(*link));
            servers.push_back(
                std::make_unique<Instrument>(test::example_settings(), dir.path(), *links.back()));
        }
        for (const auto& server : servers)
            idn.push_back(server->execute(server->add_client(), "*IDN?"));
        return idn;
    };
    const std::vector<std::string> first = serve_both();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "zrn5130 developers,zrn5130,parport0," ZRN_PROJECT_VERSION "\n");
    EXPECT_EQ(first[1], "zrn5130 developers,zrn5130,parport1," ZRN_PROJECT_VERSION "\n");
    EXPECT_EQ(serve_both(), first) << "the same serials on a restart";
}

}  // namespace
}  // namespace zrn::server
