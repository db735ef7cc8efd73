// The server's sweep, the list's dwell per channel and the trigger system,
// on a virtual clock with a link that records each hop it sends.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/server/instrument.h"
#include "platform/clock.h"
#include "server_fixture.h"
#include "support/example.h"
#include "support/scratch.h"

namespace zrn::server {
namespace {

using test_support::RecordingLink;

class SweepTest : public ::testing::Test {
  protected:
    SweepTest() : link_(clock_), instrument_(test::example_settings(), scratch_.path(), link_) {
        instrument_.set_clock(&clock_);
        client_ = instrument_.add_client();
    }

    std::string ask(std::string_view line) { return instrument_.execute(client_, line); }
    int code() { return std::stoi(ask("SYST:ERR?")); }

    // The loop's part: every step that falls due in the next `us` of the
    // clock runs at its time.
    void play_for(int64_t us) {
        const int64_t end = clock_.now_us() + us;
        for (auto due = instrument_.next_due_us(); due && *due <= end;
             due = instrument_.next_due_us()) {
            clock_.advance_us(std::max<int64_t>(*due - clock_.now_us(), 0));
            instrument_.run_due(clock_.now_us());
        }
        clock_.advance_us(std::max<int64_t>(end - clock_.now_us(), 0));
    }

    // The time between each send and the next, in ms.
    std::vector<int64_t> gaps_ms() const {
        std::vector<int64_t> out;
        for (std::size_t i = 1; i < link_.sent_at.size(); ++i)
            out.push_back((link_.sent_at[i] - link_.sent_at[i - 1]) / 1000);
        return out;
    }

    const test::TempDir scratch_{"zrn-sweep-test"};
    VirtualClock clock_;
    RecordingLink link_;
    Instrument instrument_;
    Instrument::ClientId client_ = 0;
};

// The example settings step in 125 kHz: 900 to 901 MHz in 5 points.
constexpr std::string_view five_points =
    ":FREQ:STAR 900 MHZ;STOP 901 MHZ;:SWE:POIN 5;DWEL 10 MS;:FREQ:MODE SWE";

TEST_F(SweepTest, StockDriversStringsAreUnderstood) {
    // As PyMeasure's generator drivers write them, unchanged.
    EXPECT_EQ(ask(":SOUR:FREQ:STAR 900 MHZ"), "");
    EXPECT_EQ(ask(":SOUR:FREQ:STOP 9.010000e+08 Hz"), "");
    EXPECT_EQ(ask(":SOUR:SWE:POIN 9"), "");
    EXPECT_EQ(ask(":SOUR:SWE:DWEL1 0.010"), "");
    EXPECT_EQ(ask(":SOUR:FREQ:CENT 9.005e+08 Hz;"), "");
    EXPECT_EQ(ask(":SOUR:SWE:POIN?;:SOUR:FREQ:STAR?;:SOUR:SWE:DWEL1?"),
              "9;900000000.000;0.010000\n");
    EXPECT_EQ(code(), 0);
}

TEST_F(SweepTest, StartStopCentreSpanAndStepAreCoupled) {
    ask("FREQ:STAR 900 MHZ;STOP 901 MHZ");
    EXPECT_EQ(ask("FREQ:CENT?;SPAN?"), "900500000.000;1000000.000\n");
    ask("FREQ:CENT 902 MHZ");  // the span kept
    EXPECT_EQ(ask("FREQ:STAR?;STOP?"), "901500000.000;902500000.000\n");
    ask("FREQ:SPAN 2 MHZ");  // the centre kept
    EXPECT_EQ(ask("FREQ:STAR?;STOP?"), "901000000.000;903000000.000\n");
    ask("SWE:POIN 9");
    EXPECT_EQ(ask("SWE:STEP?"), "250000.000\n");
    ask("SWE:STEP 125 KHZ");  // the points the span holds
    EXPECT_EQ(ask("SWE:POIN?;STEP?"), "17;125000.000\n");
    ask("SWE:STEP 300 KHZ");  // rounded to a whole number of steps
    EXPECT_EQ(ask("SWE:POIN?;STEP?"), "8;285714.286\n");
    ask("FREQ:STAR 903 MHZ;STOP 901 MHZ");  // down
    EXPECT_EQ(ask("FREQ:SPAN?;:SWE:STEP?"), "-2000000.000;285714.286\n");
    EXPECT_EQ(code(), 0);
}

TEST_F(SweepTest, BadValuesChangeNothing) {
    ask("FREQ:STAR 900 MHZ;STOP 902 MHZ;:SWE:POIN 5;DWEL 5 MS;COUN 3;:LIST:DWEL 1 MS,2 MS");
    const std::string settings =
        "FREQ:STAR?;STOP?;:SWE:POIN?;DWEL?;COUN?;:LIST:DWEL?;"
        ":TRIG:SOUR?;:INIT:CONT?;:FREQ:MODE?";
    const std::string before = ask(settings);
    struct Case {
        std::string_view line;
        int code;
    };
    const Case cases[] = {
        {"FREQ:STAR 0", -222},
        {"FREQ:STOP 2.1 GHZ", -222},
        {"FREQ:CENT 1999.5 MHZ", -222},  // its stop past 2 GHz
        {"FREQ:SPAN 1802 MHZ", -222},    // its start below 0
        {"FREQ:STAR 1 S", -131},
        {"SWE:POIN 1", -222},
        {"SWE:POIN 16001", -222},
        {"SWE:POIN 5 HZ", -131},
        {"SWE:STEP 0", -222},
        {"SWE:STEP 10 HZ", -222},  // 200,001 points
        {"SWE:STEP 5 MHZ", -222},  // not one step in the span
        {"SWE:DWEL -1", -222},
        {"SWE:DWEL 3601", -222},
        {"SWE:DWEL 1 HZ", -131},
        {"SWE:DWEL2 1", -114},
        {"SWE:COUN 0", -222},
        {"SOUR2:SWE:POIN 3", -114},
        {"SOUR2:LIST:DWEL 1", -114},
        {"LIST:DWEL 1 MS,-1 MS", -222},  // the whole list refused
        {"LIST:DWEL 1 MS,ON", -224},
        {"LIST:DWEL", -109},
        {"TRIG:SOUR EXT", -224},
        {"TRIG:SOUR 1", -104},
        {"INIT:CONT 2", -222},
        {"INIT:CONT MAYBE", -224},
        {"INIT:CONT ON", -221},  // in CW mode there is nothing to arm
        {"INIT", -221},
        {"*TRG", -211},
        {"FREQ:MODE SWEEPING", -224},
    };
    for (const Case& c : cases) {
        ask(c.line);
        EXPECT_EQ(code(), c.code) << c.line;
        EXPECT_EQ(code(), 0) << c.line;
        EXPECT_EQ(ask(settings), before) << c.line;
    }
    ask("FREQ:SPAN 0");
    ask("SWE:STEP 1 KHZ");
    EXPECT_EQ(code(), -221) << "a step has no span to fill";
    EXPECT_TRUE(link_.sends.empty());
}

TEST_F(SweepTest, ASweepPlaysEachPointForItsDwell) {
    ask(five_points);
    // *OPC? answers when the last point has gone out.
    EXPECT_EQ(ask("SWE:COUN 2;:INIT;*OPC?"), "");
    play_for(85'000);
    EXPECT_TRUE(instrument_.released().empty()) << "nine points out, one to go";
    play_for(1'000'000);
    EXPECT_EQ(instrument_.released(), std::vector<Instrument::ClientId>{client_});
    EXPECT_EQ(instrument_.resume(client_), "1\n");
    EXPECT_EQ(code(), 0);
    const std::vector<double> pass = {900.0, 900.25, 900.5, 900.75, 901.0};
    std::vector<double> both = pass;
    both.insert(both.end(), pass.begin(), pass.end());
    EXPECT_EQ(link_.sent_mhz, both);
    EXPECT_EQ(gaps_ms(), std::vector<int64_t>(9, 10));
    ASSERT_EQ(link_.sends.size(), 10u);
    EXPECT_EQ(link_.sends[0], InstrumentLink::Words::sequence);
    EXPECT_EQ(link_.sends[1], InstrumentLink::Words::a);
    EXPECT_EQ(ask("STAT:OPER:COND?;*OPC?;FREQ?"), "0;1;901000000.000\n");
    // A start above the stop sweeps down.
    ask("FREQ:STAR 901 MHZ;STOP 900 MHZ;:SWE:COUN 1;:INIT");
    play_for(1'000'000);
    EXPECT_EQ(std::vector<double>(link_.sent_mhz.begin() + 10, link_.sent_mhz.end()),
              std::vector<double>(pass.rbegin(), pass.rend()));
}

TEST_F(SweepTest, APointThatDoesNotSolveRefusesTheWholeSweep) {
    // 25 kHz steps: 900.025 MHz is off the 125 kHz raster.
    ask(":FREQ:STAR 900 MHZ;STOP 900.1 MHZ;:SWE:POIN 5;:FREQ:MODE SWE;:INIT");
    const std::string e = ask("SYST:ERR?");
    EXPECT_EQ(std::stoi(e), scpi_error::no_divider_solution);
    EXPECT_NE(e.find("point 2, 900.025000 MHz; the sweep is refused"), std::string::npos) << e;
    play_for(1'000'000);
    EXPECT_TRUE(link_.sends.empty());
    EXPECT_EQ(ask("STAT:OPER:COND?"), "0\n");
}

TEST_F(SweepTest, AListDwellsOnEachChannelAsGiven) {
    ask("LIST:FREQ 900.125 MHZ,901 MHZ,902 MHZ;:LIST:DWEL 10 MS,20 MS,30 MS;:LIST:COUN 2");
    EXPECT_EQ(ask("LIST:DWEL?;DWEL:POIN?"), "0.010000,0.020000,0.030000;3\n");
    ask("FREQ:MODE LIST;:INIT");
    play_for(1'000'000);
    EXPECT_EQ(gaps_ms(), (std::vector<int64_t>{10, 20, 30, 10, 20}));
    // One dwell for every channel; a count that fits neither is refused.
    ask("LIST:DWEL 5 MS;:INIT");
    play_for(1'000'000);
    const std::vector<int64_t> gaps = gaps_ms();
    EXPECT_EQ(std::vector<int64_t>(gaps.begin() + 6, gaps.end()), std::vector<int64_t>(5, 5));
    const std::size_t sent = link_.sends.size();
    ask("LIST:DWEL 10 MS,20 MS;:INIT");
    const std::string e = ask("SYST:ERR?");
    EXPECT_EQ(std::stoi(e), scpi_error::settings_conflict) << e;
    EXPECT_NE(e.find("2 dwells for 3 channels"), std::string::npos) << e;
    play_for(1'000'000);
    EXPECT_EQ(link_.sends.size(), sent);
}

TEST_F(SweepTest, ABusTriggerWaitsForTrg) {
    const auto other = instrument_.add_client();
    ask(five_points);
    ask("TRIG:SOUR BUS;:INIT");
    play_for(1'000'000);
    EXPECT_TRUE(link_.sends.empty()) << "armed, nothing sent before the trigger";
    EXPECT_EQ(ask("STAT:OPER:COND?;:TRIG:SOUR?"), "32;BUS\n");
    ask("INIT");
    EXPECT_EQ(code(), -213);
    // *OPC? does not wait for a trigger its client could not send meanwhile;
    // it waits for what the trigger starts, whoever sends it.
    EXPECT_EQ(ask("*OPC?"), "1\n");
    EXPECT_EQ(instrument_.execute(other, "*TRG;STAT:OPER:COND?"), "8\n");
    EXPECT_EQ(ask("*OPC?"), "");
    instrument_.execute(other, "*TRG");
    EXPECT_EQ(std::stoi(instrument_.execute(other, "SYST:ERR?")), -211) << "it plays already";
    play_for(15'000);
    EXPECT_EQ(link_.sends.size(), 2u);
    EXPECT_TRUE(instrument_.released().empty());
    play_for(1'000'000);
    EXPECT_EQ(link_.sent_mhz.size(), 5u);
    EXPECT_EQ(instrument_.released(), std::vector<Instrument::ClientId>{client_});
    EXPECT_EQ(instrument_.resume(client_), "1\n");
    ask("*TRG");
    EXPECT_EQ(code(), -211) << "nothing waits once it has played";
    // Armed, a change to IMMediate starts it.
    ask("INIT;:TRIG:SOUR IMM");
    play_for(1'000'000);
    EXPECT_EQ(link_.sent_mhz.size(), 10u);
}

TEST_F(SweepTest, ContinuousRepeatsUntilAbortedForGood) {
    ask(five_points);
    ask("INIT:CONT ON");
    EXPECT_EQ(ask("INIT:CONT?;*OPC?"), "1;1\n") << "a continuous sweep is not waited for";
    play_for(125'000);  // 13 hops, 10 ms apart, the first at once
    EXPECT_EQ(link_.sent_mhz.size(), 13u);
    EXPECT_EQ(link_.sent_mhz[5], 900.0) << "again from the start";
    EXPECT_EQ(gaps_ms(), std::vector<int64_t>(12, 10));
    // ABORt arms it again from its first point, as SCPI has it.
    ask("ABOR");
    play_for(5'000);
    EXPECT_EQ(link_.sent_mhz.back(), 900.0);
    EXPECT_EQ(link_.sent_mhz.size(), 14u);
    ask("INIT:CONT OFF;:ABOR");
    play_for(1'000'000);
    EXPECT_EQ(link_.sent_mhz.size(), 14u);
    EXPECT_EQ(ask("STAT:OPER:COND?;:INIT:CONT?"), "0;0\n");
    // With a bus trigger each *TRG plays one sweep of COUNt passes.
    ask("TRIG:SOUR BUS;:SWE:COUN 2;:INIT:CONT 1");
    for (int trigger = 1; trigger <= 2; ++trigger) {
        ask("*TRG");
        play_for(1'000'000);
        EXPECT_EQ(link_.sent_mhz.size(), 14u + 10u * static_cast<std::size_t>(trigger));
        EXPECT_EQ(ask("STAT:OPER:COND?"), "32\n") << "waits again";
    }
    EXPECT_EQ(code(), 0);
}

TEST_F(SweepTest, AChangeStopsWhatPlaysAndEndsContinuous) {
    const struct {
        std::string_view line;
        bool stops;
    } cases[] = {
        {"FREQ 900.125 MHZ", true},  {"CN 100", true},          {"SWE:POIN 3", true},
        {"FREQ:STOP 902 MHZ", true}, {"FREQ:MODE LIST", true},  {"LIST:FREQ 900.125 MHZ", false},
        {"SWE:POIN 5", false},  // as it is
        {"SWE:DWEL 20 MS", false},   {"LIST:DWEL 1 MS", false},
    };
    for (const auto& c : cases) {
        ask(five_points);
        ask("INIT:CONT ON");
        play_for(5'000);
        ask(c.line);
        const std::size_t sent = link_.sends.size();
        play_for(100'000);
        EXPECT_EQ(link_.sends.size() > sent, !c.stops) << c.line;
        EXPECT_EQ(ask("INIT:CONT?"), c.stops ? "0\n" : "1\n") << c.line;
        ask("INIT:CONT OFF;:ABOR");
        EXPECT_EQ(code(), 0) << c.line;
    }
}

TEST_F(SweepTest, ResetGoesBackToTheStartsSweepAndTrigger) {
    const std::string start = ask("FREQ?");
    ask(five_points);
    ask("TRIG:SOUR BUS;:INIT:CONT ON;:LIST:DWEL 1,2");
    ask("*RST");
    EXPECT_EQ(ask("FREQ:MODE?;:TRIG:SOUR?;:INIT:CONT?;:SWE:POIN?;DWEL?;COUN?;:LIST:DWEL?;"
                  ":STAT:OPER:COND?"),
              "CW;IMM;0;101;0.001000;1;0.001000;0\n");
    EXPECT_EQ(ask("FREQ:STAR?"), start);
    EXPECT_EQ(ask("FREQ:STOP?"), start);
}

}  // namespace
}  // namespace zrn::server
