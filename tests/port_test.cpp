// The port links: which addresses reach a device, the table, the trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "fake_ppdev.h"
#include "harness.h"
#include "platform/clock.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "platform/links/trace_port.h"
#include "platform/signals.h"
#include "sim/sim_port.h"
#include "ui/ui.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

TEST(PortTable, KernelPortsArePresentedAtStandardAddresses) {
    using K = std::array<std::optional<uint32_t>, 3>;
    struct Case {
        const char* name;
        K kernel;
        std::array<uint16_t, 3> table;
    };
    const Case cases[] = {
        {"none", {}, {0, 0, 0}},
        {"one at 0x378", {0x378u, std::nullopt, std::nullopt}, {0x378, 0, 0}},
        {"standard ones keep their place", {0x3BCu, 0x378u, 0x278u}, {0x3BC, 0x378, 0x278}},
        {"a PCIe card takes the first free address",
         {0xE010u, std::nullopt, std::nullopt},
         {0x378, 0, 0}},
        {"the free address skips those in use", {0xE010u, 0x378u, std::nullopt}, {0x278, 0x378, 0}},
        {"two cards", {0xE010u, 0xD000u, 0x278u}, {0x378, 0x3BC, 0x278}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(present_port_table(c.kernel), c.table) << c.name;
}

TEST(PpdevPort, OnlyTableAddressesReachADeviceAndFailuresAreReportedOnce) {
    TempDir dir;
    fs::create_directories(dir.path() / "parport0");
    std::ofstream(dir.path() / "parport0" / "base-addr") << "57360\t57368\n";  // 0xE010
    PpdevPort port(dir.path().string(), (dir.path() / "no-such-device").string());
    EXPECT_EQ(port.read_bios_word(8), 0x378);
    EXPECT_EQ(port.read_bios_word(10), 0);
    EXPECT_EQ(port.read_bios_word(12), 0);
    EXPECT_EQ(port.read_bios_word(0), 0);

    // Address 0 and addresses outside the table never try a device.
    for (int a : {0, 1, 0x278, 0x3BC, 0x3F8, 0xE010, 0xFFFF}) {
        const auto address = static_cast<uint16_t>(a);
        port.write_io_byte(address, 0x07);
        EXPECT_EQ(port.read_io_byte(static_cast<uint16_t>(address + 1)), 0) << address;
        // Nothing can move a line there: the command loop need not poll it.
        EXPECT_TRUE(port.lock_line_still(static_cast<uint16_t>(address + 1))) << address;
    }
    EXPECT_FALSE(port.take_error().has_value());
    EXPECT_FALSE(port.lock_line_still(0x379));

    // The table address tries the device, which is missing: one report.
    port.write_io_byte(0x378, 0);
    const auto error = port.take_error();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("no-such-device0"), std::string::npos);
    EXPECT_NE(error->find("No such file"), std::string::npos);
    port.write_io_byte(0x378, 0);
    EXPECT_EQ(port.read_io_byte(0x379), 0);
    EXPECT_FALSE(port.take_error().has_value());
    EXPECT_TRUE(port.lock_line_still(0x379)) << "a failed port is not read again";
    // A new selection tries again.
    port.forget_failures();
    EXPECT_FALSE(port.lock_line_still(0x379));
    port.write_io_byte(0x378, 0);
    EXPECT_TRUE(port.take_error().has_value());
}

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// How long a call took.
template <class F>
std::chrono::steady_clock::duration timed(F&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
}

bool has_call(const Calls& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// PPCLAIM sleeps while another program holds the port.  A holder that never
// lets go must not hang the program: after about a second the port is
// reported as in use and left alone until it is given another try.
TEST(PpdevPort, APortAnotherProgramHoldsIsWaitedForAboutASecond) {
    TempDir dir;
    fake::EmulatedPorts machine(dir.path(), {0x378});
    const std::string device = machine.device(0).path();
    PpdevPort port(machine.proc_dir(), machine.device_prefix());
    {
        fake::Holder other(device);
        other.let_go_after(4s);  // reached only by a claim that waits on and on
        const auto waited = timed([&] { port.write_io_byte(0x378, 5); });
        EXPECT_GE(waited, 900ms);
        EXPECT_LT(waited, 2s);
        EXPECT_EQ(port.take_error(), device + " is in use by another program");
        EXPECT_TRUE(port.failed(0x378));
        // The lock poll reads on every pass: it must not wait each time.
        EXPECT_LT(timed([&] { EXPECT_EQ(port.read_io_byte(0x379), 0); }), 100ms);
        EXPECT_FALSE(port.take_error().has_value());
    }
    {
        // Tried again, a port whose holder lets go within the second is had.
        port.release();  // (nothing to let go, unless the claim above waited on)
        fake::Holder other(device);
        other.let_go_after(300ms);
        port.forget_failures();
        port.write_io_byte(0x378, 5);
        EXPECT_FALSE(port.take_error().has_value());
        EXPECT_FALSE(port.failed(0x378));
        EXPECT_EQ(machine.device(0).data(), 5);
    }
    // Each try is a descriptor of its own: one whose claim was interrupted is
    // never claimed again (the kernel would queue it on the port twice and
    // corrupt its wait list), and a port that was never had is never driven.
    const auto openers = machine.device(0).openers();
    long interrupted_tries = 0;
    for (const Calls& calls : openers) {
        EXPECT_LE(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& c) { return c.starts_with("claim"); }),
                  1)
            << "a descriptor claimed twice";
        if (!has_call(calls, "claim !EINTR")) continue;
        ++interrupted_tries;
        EXPECT_EQ(calls, (Calls{"open", "claim !EINTR", "close"}));
    }
    EXPECT_GE(interrupted_tries, 2);
    EXPECT_EQ(openers.back().back(), "write 0x05");
    EXPECT_TRUE(has_call(openers.back(), "claim"));
}

// The termination signals are blocked and read from a signalfd, so they
// cannot interrupt the claim themselves: the wait looks for them between
// tries and leaves the signal to the program's own way out.
TEST(PpdevPort, ATerminationSignalEndsTheWaitForAHeldPortAtOnce) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        SignalWatch watch;
        TempDir dir;
        fake::EmulatedPorts machine(dir.path(), {0x378});
        PpdevPort port(machine.proc_dir(), machine.device_prefix());
        fake::Holder other(machine.device(0).path());
        other.let_go_after(4s);
        std::thread terminal([] {
            std::this_thread::sleep_for(200ms);
            kill(getpid(), SIGTERM);
        });
        const auto waited = timed([&] { port.write_io_byte(0x378, 5); });
        terminal.join();
        EXPECT_LT(waited, 700ms);
        EXPECT_FALSE(port.take_error().has_value()) << "the program is going, the port is fine";
        EXPECT_THROW(watch.check(), Terminated);
        EXPECT_EQ(machine.device(0).data(), 0);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A port the kernel removes while the program holds it: writes and status
// reads still succeed and reach nothing, so there is nothing to report (the
// lock line reads low) until the port is let go; claiming it again fails,
// and that is reported.
TEST(PpdevPort, APortThatGoesAwayIsReportedWhenItCannotBeClaimedAgain) {
    TempDir dir;
    fake::EmulatedPorts machine(dir.path(), {0x378, 0x278});
    fake::PpdevDevice& device = machine.device(0);
    device.set_lock(true);
    PpdevPort port(machine.proc_dir(), machine.device_prefix());
    port.write_io_byte(0x378, 0x05);
    EXPECT_EQ(port.read_io_byte(0x379) & line::lock, line::lock);

    device.vanish();
    port.write_io_byte(0x378, 0x02);
    EXPECT_EQ(port.read_io_byte(0x379), 0);
    EXPECT_EQ(device.data(), 0x05);  // the lines as they were
    EXPECT_FALSE(port.take_error().has_value());
    EXPECT_FALSE(port.failed(0x378));

    port.write_io_byte(0x278, 0);  // the other port in use lets it go
    port.write_io_byte(0x378, 0);
    EXPECT_EQ(port.take_error(), device.path() + " cannot be claimed: No such device or address");
    EXPECT_TRUE(port.failed(0x378));
    EXPECT_EQ(machine.device(0).openers().back(),
              (std::vector<std::string>{"open", "claim !ENXIO", "close"}));
}

// The lock poll reads the status lines on every pass of the command loop: a
// read that fails is shown once, in the message area, and the indicator
// says "Unlocked" from then on.
TEST(CommandLoop, AStatusReadThatFailsIsReportedOnce) {
    test::TempDir dir;
    fake::EmulatedPorts machine(dir.path() / "machine", {0x378});
    machine.device(0).fail_status(EIO);
    PpdevPort link(machine.proc_dir(), machine.device_prefix());
    test::VirtualProgram v;
    v.files.put("init.cfg", test::example_init_cfg());  // names the port at 0x378
    Program p(v.con, link, v.clock, v.files);
    std::string area;  // the message area's rows, run together as the text wraps
    v.keys.then([&] {
        for (int r = 7; r <= 18; ++r)
            area += v.row(r);
    });
    v.keys.type(" ");
    for (int i = 0; i < 5; ++i)
        v.keys.pause();
    v.keys.then([&] { EXPECT_EQ(v.text(72, 23, 8), "Unlocked"); });
    v.keys.type_byte(key::ctrl_q);
    mainmenu(p);
    EXPECT_TRUE(v.keys.script_done());
    EXPECT_NE(area.find("The parallel port cannot be used:"), std::string::npos) << area;
    EXPECT_NE(area.find(machine.device(0).path() +
                        ": reading the status lines failed: Input/output error"),
              std::string::npos)
        << area;
    const auto openers = machine.device(0).openers();
    long failed_reads = 0;
    for (const auto& calls : openers)
        failed_reads += std::count(calls.begin(), calls.end(), "status !EIO");
    EXPECT_EQ(failed_reads, 1);
}

// A link whose port fails once, with the reason given.
class FailingLink final : public PortIo {
  public:
    explicit FailingLink(std::string reason) : reason_(std::move(reason)) {}
    void write_io_byte(uint16_t, uint8_t) override {}
    uint8_t read_io_byte(uint16_t) override { return 0; }
    uint16_t read_bios_word(uint16_t) override { return 0; }
    std::optional<std::string> take_error() override {
        return std::exchange(reason_, std::nullopt);
    }

  private:
    std::optional<std::string> reason_;
};

// The message names the link in use, and shows the reason, which may carry a
// name from the command line, with its control characters escaped.
TEST(CommandLoop, ALinkThatCannotBeUsedIsNamedInTheMessage) {
    for (const std::string_view link : {"parallel port", "GPIO lines", "FTDI adapter"}) {
        SCOPED_TRACE(link);
        test::VirtualProgram v;
        FailingLink failing("gpio\x1b[2J: no such chip");
        Program p(v.con, failing, v.clock, v.files);
        p.link_name = link;
        v.keys.type(" ");
        EXPECT_TRUE(report_link_error(p));
        const std::string said = "The " + std::string(link) + " cannot be used:";
        EXPECT_EQ(v.text(1, 7, static_cast<int>(said.size()) + 2), said + "  ");
        EXPECT_EQ(v.text(1, 8, 30), "$'gpio\\e[2J: no such chip'    ");
        EXPECT_FALSE(report_link_error(p));
    }
}

TEST(SimulatedPort, RecordsWritesAtItsAddressOnly) {
    VirtualClock clock;
    SimulatedPort port(clock);
    EXPECT_TRUE(port.reaches(0x378));
    EXPECT_FALSE(port.reaches(0));
    EXPECT_FALSE(port.reaches(0x278));
    port.write_io_byte(0, 1);
    port.write_io_byte(0x278, 1);
    clock.advance_us(5);
    port.write_io_byte(0x378, 2);
    ASSERT_EQ(port.writes().size(), 1u);
    EXPECT_EQ(port.writes()[0].value, 2);
    EXPECT_EQ(port.writes()[0].time_us, 5);
    EXPECT_EQ(port.stray_writes(), 2);
    port.set_status(0x40);
    EXPECT_EQ(port.read_io_byte(0x379), 0x40);
    EXPECT_EQ(port.read_io_byte(1), 0);  // port 0 reads as unlocked
    port.release();
    EXPECT_EQ(port.writes().back().value, 0);  // lines left low
}

TEST(SimulatedPort, KeepsAWindowOfTheLatestWritesAndStillLeavesTheLinesLow) {
    VirtualClock clock;
    SimulatedPort port(clock);
    const std::size_t total = SimulatedPort::write_window + 10;
    for (std::size_t i = 0; i < total; ++i) {
        clock.advance_us(1);
        port.write_io_byte(0x378, static_cast<uint8_t>(i % 7 + 1));
    }
    ASSERT_EQ(port.writes().size(), SimulatedPort::write_window);
    EXPECT_EQ(port.writes().front().time_us, 11);  // the first ten have gone
    EXPECT_EQ(port.writes().back().time_us, static_cast<int64_t>(total));
    port.clear_writes();
    port.release();  // the lines are still high though the record is empty
    ASSERT_EQ(port.writes().size(), 1u);
    EXPECT_EQ(port.writes()[0].value, 0);
}

TEST(TracePort, WritesAVcdOfTheLinesAndTheLockDetect) {
    TempDir dir;
    const auto file = dir.path() / "t.vcd";
    VirtualClock clock;
    SimulatedPort sim(clock);
    {
        auto opened = TracePort::open(sim, clock, file.string());
        ASSERT_TRUE(opened.ok()) << opened.reason();
        TracePort& trace = **opened;
        trace.write_io_byte(0, 7);  // reaches nothing: not traced
        clock.advance_us(1000);
        trace.write_io_byte(0x378, 2);
        clock.advance_us(1000);
        trace.write_io_byte(0x378, 3);
        sim.set_status(0x40);
        clock.advance_us(10);
        EXPECT_EQ(trace.read_io_byte(0x379), 0x40);
        clock.advance_us(10);
        trace.write_io_byte(0x378, 4);
    }  // the destructor leaves the lines low and completes the file with a
       // closing time after the last change, so that readers show that change
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    const std::string vcd = text.str();
    EXPECT_NE(vcd.find("$timescale 1us $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1 ! clock $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1 $ lock $end"), std::string::npos);
    const std::string body = vcd.substr(vcd.find("$enddefinitions"));
    EXPECT_EQ(body,
              "$enddefinitions $end\n#0\n$dumpvars\n0!\n0\"\n0#\n0$\n$end\n"
              "#1000\n1\"\n"
              "#2000\n1!\n"
              "#2010\n1$\n"
              "#2020\n0!\n0\"\n1#\n"
              "#2020\n0#\n"
              "#2021\n");
    EXPECT_EQ(sim.writes().back().value, 0);
}

TEST(RealClock, ChainedDeadlines) {
    constexpr int64_t ms = 1'000'000, us = 1'000;
    constexpr int64_t gap = RealClock::chain_gap_ns, spacing = RealClock::min_spacing_ns;
    struct Case {
        const char* what;
        int64_t now, last, length, deadline;
    } const cases[] = {
        {"the first wait, from now", 100 * ms, 0, 1 * ms, 101 * ms},
        {"on time: from the last deadline", 100 * ms + 20 * us, 100 * ms, 1 * ms, 101 * ms},
        {"late: made up", 100 * ms + 600 * us, 100 * ms, 1 * ms, 101 * ms},
        {"very late: the minimum spacing", 100 * ms + 5 * ms, 100 * ms, 1 * ms,
         105 * ms + spacing},
        {"a fast bit period late: half its length", 100 * ms + 20 * us, 100 * ms, 10 * us,
         100 * ms + 25 * us},
        {"a fast bit period on time", 100 * ms + 2 * us, 100 * ms, 10 * us, 100 * ms + 10 * us},
        {"after the chain's gap: from now", 100 * ms + gap, 100 * ms, 1 * ms,
         101 * ms + gap},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RealClock::chained_deadline(c.now, c.last, c.length), c.deadline) << c.what;
    }
}

// The waits of a run are chained: each is measured from the deadline of the
// one before, so a late start is made up (never below the minimum spacing),
// and a wait after a pause is measured from now.
// A termination signal ends every wait, also one so short that it is spun
// whole without a sleep in which to notice the signal.
TEST(RealClock, ATerminationSignalEndsEvenAWaitTooShortToSleep) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        SignalWatch watch;
        RealClock clock(&watch);
        clock.wait_microseconds(100);  // nothing pending: it just waits
        kill(getpid(), SIGTERM);       // blocked, so pending until read
        EXPECT_THROW(clock.wait_microseconds(100), Terminated);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The read calls this thread has made so far, as the kernel counts them
// (syscr of /proc/thread-self/io; the look itself is one read); nothing where
// the kernel keeps no such count.
std::optional<long long> reads_so_far() {
    const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    const char* at = std::strstr(text, "syscr:");
    if (at == nullptr) return std::nullopt;
    return std::strtoll(at + 6, nullptr, 10);
}

// A wait that sleeps polls the signals' descriptor and reads it only when
// a signal came: a bit's three waits cost three polls, not three failed
// reads besides.  A wait too short to sleep still reads it once, so that a
// signal ends it too.
TEST(RealClock, AWaitReadsTheSignalsOnlyWhenItCannotPollThem) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        SignalWatch watch;
        ASSERT_GE(watch.fd(), 0);
        RealClock clock(&watch);
        const auto first = reads_so_far();
        if (!first) GTEST_SKIP() << "this kernel counts no read calls";
        const long long look = *reads_so_far() - *first;

        const auto slept_from = reads_so_far();
        for (int i = 0; i < 20; ++i)
            clock.wait_milliseconds(1);
        clock.busy_wait(500);
        (void)clock.sleep_until_us(clock.now_us() + 1000, -1);
        EXPECT_EQ(*reads_so_far() - *slept_from, look)
            << "reads besides the look, in 20 waits of 1 ms, a pause and a sleep";

        const auto spun_from = reads_so_far();
        for (int i = 0; i < 10; ++i)
            clock.wait_microseconds(50);
        EXPECT_EQ(*reads_so_far() - *spun_from, look + 10) << "10 waits too short to sleep";

        kill(getpid(), SIGTERM);  // blocked, so pending until read
        EXPECT_THROW(clock.wait_milliseconds(1), Terminated);
        kill(getpid(), SIGTERM);
        EXPECT_THROW((void)clock.sleep_until_us(clock.now_us() + 100'000, -1), Terminated);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(RealClock, ChainsTheWaitsOfARunAndStartsAfreshAfterAPause) {
    using std::chrono::steady_clock;
    const auto stall = [](std::chrono::microseconds d) {
        const auto until = steady_clock::now() + d;
        while (steady_clock::now() < until) {
        }
    };
    RealClock clock;
    // Losing the processor during the 14 ms wait can only lengthen it, so a
    // run that shows the wait shortened proves the chain: a few runs are
    // allowed for one to come through a busy machine undisturbed.
    bool shown = false;
    std::string runs;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        const int64_t start = clock.now_us();
        clock.wait_milliseconds(3);
        clock.busy_wait(500);
        const int64_t pause_end = clock.now_us();  // the chain's last deadline, or just after
        EXPECT_GE(pause_end - start, 3500);

        // Late by about 8 ms: the next 14 ms wait is shortened by as much.  On
        // a busy machine the process may lose the processor on top of that;
        // the lateness is therefore measured, and past the chain's gap the
        // wait must start afresh instead.
        stall(std::chrono::microseconds(8000));
        const int64_t late = clock.now_us();
        clock.wait_milliseconds(14);
        const int64_t took = clock.now_us() - late;
        const int64_t behind = late - pause_end;
        const int64_t gap_us = RealClock::chain_gap_ns / 1000;
        EXPECT_GE(took, RealClock::min_spacing_ns / 1000);
        if (behind < gap_us - 1000) {
            shown = took < 14000 - behind / 2;
            runs += " late by " + std::to_string(behind) + " us, took " + std::to_string(took) +
                    " us;";
        } else {
            if (behind > gap_us + 1000) {
                EXPECT_GE(took, 14000) << "late by " << behind << " us";
            }
            shown = true;
        }
        stall(std::chrono::microseconds(RealClock::chain_gap_ns / 1000 + 1000));
    }
    EXPECT_TRUE(shown) << "no chained wait was shortened:" << runs;

    // A pause is never shortened, however late it begins.
    stall(std::chrono::microseconds(15000));
    const int64_t pause = clock.now_us();
    clock.busy_wait(5000);
    EXPECT_GE(clock.now_us() - pause, 5000);

    // After a pause longer than the chain's gap the wait is whole again.
    std::this_thread::sleep_for(std::chrono::nanoseconds(RealClock::chain_gap_ns + 5'000'000));
    const int64_t fresh = clock.now_us();
    clock.wait_milliseconds(2);
    EXPECT_GE(clock.now_us() - fresh, 2000);

    const int64_t end = clock.now_us();
    clock.wait_milliseconds(0);
    clock.busy_wait(-3);
    EXPECT_LT(clock.now_us() - end, 1000);
}

}  // namespace
}  // namespace zrn
