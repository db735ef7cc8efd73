// The lock line as an event source on a printer port: nAck's interrupt,
// turned on for a port with an IRQ, counted by the emulated ppdev device and
// waited for with a real poll(); turned off again however the port is let
// go.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_ppdev.h"
#include "harness.h"
#include "platform/fatal_signals.h"
#include "platform/links/ppdev/ppdev_port.h"

namespace zrn {
namespace {

using Calls = std::vector<std::string>;
using Edge = InterruptEdge::Edge;

constexpr uint16_t base = 0x378;
constexpr uint16_t status = 0x379;

// fd turns readable within timeout_ms.
bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n == 1 && (p.revents & POLLIN) != 0;
}

// Long enough for the emulation's watcher on the slowest build; a readable
// descriptor ends the wait at once.
constexpr int edge_wait_ms = 5000;

bool lock_high(PpdevPort& port) {
    return (port.read_io_byte(status) & line::lock) != 0;
}

// The calls of one opener from its claim on: the interrupt enable set from
// the control lines read, and, at every release, cleared before it with the
// lines driven low.  The reason when it is not so.
std::optional<std::string> interrupts_kept_in_bounds(const Calls& calls) {
    bool enabled = false;
    bool was_enabled = false;  // under this claim
    for (std::size_t at = 0; at < calls.size(); ++at) {
        const std::string& call = calls[at];
        if (call == "claim") was_enabled = false;
        if (call.rfind("control 0x", 0) == 0) {
            const unsigned long value = std::stoul(call.substr(8), nullptr, 16);
            enabled = (value & fake::interrupt_enable) != 0;
            was_enabled = was_enabled || enabled;
            if (enabled && (at == 0 || calls[at - 1] != "read control 0x0C"))
                return "the enable is not set on the control lines as read: " + call;
            if (enabled && value != (fake::control_at_rest | fake::interrupt_enable))
                return "the other control lines changed: " + call;
            if (!enabled && value != fake::control_at_rest)
                return "the control lines are not left as found: " + call;
        } else if (call == "release") {
            if (enabled) return std::string("released with interrupts on");
            if (!was_enabled) continue;
            // (The write of 0 may fail: the port may be failing.)
            if (at < 2 || calls[at - 1].rfind("write 0x00", 0) != 0 ||
                calls[at - 2] != "control 0x0C")
                return std::string("not: interrupts off, lines low, release");
        }
    }
    if (enabled) return std::string("interrupts left on");
    return std::nullopt;
}

std::string joined(const Calls& calls) {
    std::string out;
    for (const std::string& call : calls)
        out += call + "; ";
    return out;
}

// Which change the port is taken to signal, as status reads show it.
TEST(InterruptEdge, AssumesTheRisingEdgeUntilTwoUnsignalledChangesInARowSayOtherwise) {
    struct Read {
        bool high;
        unsigned interrupts;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
        Edge edge;
        bool signalled;  // the next change, from the level last read
    };
    const Case cases[] = {
        {"nothing read yet", {}, Edge::rising, false},
        {"low: a rise comes next", {{false, 0}}, Edge::rising, true},
        {"high: a fall comes next", {{false, 0}, {true, 1}}, Edge::rising, false},
        {"an unsignalled fall is as assumed",
         {{true, 0}, {false, 0}, {true, 1}, {false, 0}},
         Edge::rising,
         true},
        {"one unsignalled rise may be a read ahead of the interrupt",
         {{false, 0}, {true, 0}},
         Edge::rising,
         false},
        {"a signalled rise between two misses forgives the first",
         {{false, 0}, {true, 0}, {false, 1}, {true, 1}, {false, 1}, {true, 0}},
         Edge::rising,
         false},
        {"two unsignalled rises: the falling edge",
         {{false, 0}, {true, 0}, {false, 1}, {true, 0}},
         Edge::falling,
         true},
        {"a change with interrupts counted proves nothing either way",
         {{false, 0}, {true, 2}, {false, 3}, {true, 1}},
         Edge::rising,
         false},
        {"and then two unsignalled falls: no edge at all",
         {{false, 0}, {true, 0}, {false, 0}, {true, 0}, {false, 0}, {true, 0}, {false, 0}},
         Edge::none,
         false},
    };
    for (const Case& c : cases) {
        InterruptEdge e;
        for (const Read& r : c.reads)
            e.observe(r.high, r.interrupts);
        EXPECT_EQ(e.edge(), c.edge) << c.name;
        EXPECT_EQ(e.next_change_signalled(), c.signalled) << c.name;
    }

    // A new claim forgets the level, not what was learnt of the edge.
    InterruptEdge e;
    for (const Read& r : {Read{false, 0}, Read{true, 0}, Read{false, 1}, Read{true, 0}})
        e.observe(r.high, r.interrupts);
    e.restart();
    EXPECT_FALSE(e.next_change_signalled());
    e.observe(true, 0);
    EXPECT_EQ(e.edge(), Edge::falling);
    EXPECT_TRUE(e.next_change_signalled());
}

// The edge is taken as the port's once a change of its direction came with
// an interrupt; a change of that direction without one leaves it in doubt
// again, and a new guess starts unproven.
TEST(InterruptEdge, IsProvenBySignalledChangesOfItsOwnDirectionAlone) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, unsigned>> reads;  // level, interrupts counted
        bool proven;
    };
    const Case cases[] = {
        {"nothing read yet", {}, false},
        {"low, no change", {{false, 0}, {false, 0}}, false},
        {"a signalled rise", {{false, 0}, {true, 1}}, true},
        {"and a fall without one: not the edge's", {{false, 0}, {true, 1}, {false, 0}}, true},
        {"a signalled fall proves nothing of a rising edge", {{true, 0}, {false, 1}}, false},
        {"a rise without one: in doubt again",
         {{false, 0}, {true, 1}, {false, 0}, {true, 0}},
         false},
        {"the next signalled rise settles it",
         {{false, 0}, {true, 1}, {false, 0}, {true, 0}, {false, 0}, {true, 2}},
         true},
        {"the falling edge, guessed after two misses",
         {{false, 0}, {true, 0}, {false, 0}, {true, 0}},
         false},
        {"and then signalled", {{false, 0}, {true, 0}, {false, 0}, {true, 0}, {false, 1}}, true},
    };
    for (const Case& c : cases) {
        InterruptEdge e;
        for (const auto& [high, interrupts] : c.reads)
            e.observe(high, interrupts);
        EXPECT_EQ(e.proven(), c.proven) << c.name;
    }
}

// The descriptor is handed out only for a port the kernel gave an IRQ, and
// only while the port is claimed with interrupts on; a port without is left
// to polling and its control register is never touched.
TEST(PpdevInterrupts, TheEventDescriptorComesOnlyWithAnIrq) {
    struct Case {
        const char* name;
        std::optional<std::string> irq_file;  // nullopt: there is none
        bool events;
    };
    const Case cases[] = {
        {"IRQ 7", "7\n", true},
        {"-1", "-1\n", false},
        {"none", "none\n", false},
        {"empty", "", false},
        {"a number and more", "7x\n", false},
        {"no irq file", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fake::EmulatedPorts machine(dir.path(), {base});
        std::filesystem::remove(machine.irq_file(0));
        if (c.irq_file) std::ofstream(machine.irq_file(0)) << *c.irq_file;
        PpdevPort port(machine.proc_dir(), machine.device_prefix());
        EXPECT_EQ(port.lock_event_fd(status), -1) << "the port is not open yet";
        EXPECT_FALSE(lock_high(port));
        const int fd = port.lock_event_fd(status);
        EXPECT_EQ(fd >= 0, c.events);
        // No other address has the port's events.
        for (uint16_t other : {uint16_t{0}, uint16_t{1}, base, uint16_t{0x279}})
            EXPECT_EQ(port.lock_event_fd(other), -1) << other;
        port.release();
        EXPECT_EQ(port.lock_event_fd(status), -1) << "let go";

        const Calls calls = machine.device(0).openers().at(0);
        const bool touched = std::any_of(calls.begin(), calls.end(), [](const std::string& s) {
            return s.find("control") != std::string::npos;
        });
        EXPECT_EQ(touched, c.events) << joined(calls);
        EXPECT_EQ(interrupts_kept_in_bounds(calls), std::nullopt) << joined(calls);
        // The control lines are as found; the enable is the kernel's.
        EXPECT_EQ(machine.device(0).control() & fake::control_lines, fake::control_at_rest);
    }
}

// On a PC port (the rising edge): locking wakes a poll() on the descriptor
// at once, and taking the events clears it; losing the lock interrupts
// nothing, so while the line is high there is no descriptor to wait on and
// the line is polled.
TEST(PpdevInterrupts, ARisingEdgeMakesTheDescriptorReadableUntilTheCountIsCleared) {
    test::TempDir dir;
    fake::EmulatedPorts machine(dir.path(), {base});
    fake::PpdevDevice& device = machine.device(0);
    PpdevPort port(machine.proc_dir(), machine.device_prefix());
    ASSERT_FALSE(lock_high(port));
    const int fd = port.lock_event_fd(status);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd, 0));
    EXPECT_FALSE(port.lock_events_sure(status)) << "the rising edge, assumed";

    device.set_lock(true);
    ASSERT_TRUE(readable(fd, edge_wait_ms)) << "the rising edge interrupts";
    port.take_lock_events(status);
    EXPECT_FALSE(readable(fd, 0)) << "the count is cleared";
    EXPECT_TRUE(lock_high(port));
    EXPECT_TRUE(port.lock_events_sure(status)) << "the rising edge, seen";
    EXPECT_EQ(port.lock_event_fd(status), -1) << "a fall would not interrupt";

    device.set_lock(false);
    EXPECT_FALSE(lock_high(port));
    EXPECT_FALSE(readable(fd, 0)) << "the falling edge does not interrupt";
    EXPECT_EQ(port.lock_event_fd(status), fd);
    EXPECT_TRUE(port.lock_events_sure(status)) << "a fall proves nothing against it";

    // Edges that come before a status read are counted by it, and cleared.
    device.set_lock(true);
    device.set_lock(false);
    device.set_lock(true);
    EXPECT_TRUE(lock_high(port));
    EXPECT_FALSE(readable(fd, 0));
    device.set_lock(false);
    EXPECT_FALSE(lock_high(port));
    EXPECT_EQ(port.lock_event_fd(status), fd) << "the rising edge still holds";

    const Calls calls = device.openers().at(0);
    const auto cleared = [&](const std::string& count) {
        return std::count(calls.begin(), calls.end(), "clear irq " + count);
    };
    EXPECT_GE(cleared("1"), 1) << joined(calls);
    EXPECT_EQ(cleared("1") + cleared("2"), 2) << "one interrupt per rise: " << joined(calls);
}

// A port whose interrupt comes on the falling edge is found out after two
// rises that did not interrupt; one whose IRQ never fires, after two misses
// of each edge, and it is then polled like a port without an IRQ, with its
// control register left alone on the next claim.
TEST(PpdevInterrupts, TheEdgeThePortSignalsIsLearntFromTheChangesItMisses) {
    test::TempDir dir;
    fake::EmulatedPorts machine(dir.path(), {base, 0x278});
    fake::PpdevDevice& device = machine.device(0);
    device.set_irq(fake::Irq::falling);
    PpdevPort port(machine.proc_dir(), machine.device_prefix());
    ASSERT_FALSE(lock_high(port));
    const int fd = port.lock_event_fd(status);
    ASSERT_GE(fd, 0);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(port.lock_event_fd(status), fd) << "still taken for a rising edge";
        device.set_lock(true);
        EXPECT_TRUE(lock_high(port));
        EXPECT_FALSE(port.lock_events_sure(status)) << "a rise that did not interrupt, " << round;
        device.set_lock(false);
        ASSERT_TRUE(readable(fd, edge_wait_ms)) << round;
        port.take_lock_events(status);
        EXPECT_FALSE(lock_high(port));
    }
    EXPECT_EQ(port.lock_event_fd(status), -1) << "low: the next rise does not interrupt";
    device.set_lock(true);
    EXPECT_TRUE(lock_high(port));
    EXPECT_EQ(port.lock_event_fd(status), fd) << "high: the next fall does";
    EXPECT_TRUE(port.lock_events_sure(status)) << "the falling edge, seen in the second fall";
    device.set_lock(false);
    EXPECT_TRUE(readable(fd, edge_wait_ms));

    device.set_irq(fake::Irq::silent);
    port.take_lock_events(status);
    EXPECT_FALSE(lock_high(port));
    for (int change = 0; change < 4; ++change) {
        device.set_lock(change % 2 == 0);
        lock_high(port);
    }
    EXPECT_EQ(port.lock_event_fd(status), -1);
    EXPECT_FALSE(port.lock_events_sure(status)) << "no edge at all";
    device.set_lock(true);
    EXPECT_TRUE(lock_high(port));
    EXPECT_EQ(port.lock_event_fd(status), -1) << "at either level";

    // Turned to the other port and back: the silent one stays polled.
    port.read_io_byte(0x279);
    EXPECT_GE(port.lock_event_fd(0x279), 0);
    lock_high(port);
    EXPECT_EQ(port.lock_event_fd(status), -1);
    port.release();
    const auto openers = device.openers();
    ASSERT_EQ(openers.size(), 2u);
    EXPECT_EQ(interrupts_kept_in_bounds(openers[0]), std::nullopt) << joined(openers[0]);
    EXPECT_EQ(std::count(openers[1].begin(), openers[1].end(), "read control 0x0C"), 0)
        << joined(openers[1]);
}

// However the port is let go, interrupts are turned off first, with the
// other control lines as they were, and the lines go low.  (parport_pc
// keeps the enable as its claim set it whatever ppdev writes, so what the
// program is held to is its calls, and the control lines left as found.)
TEST(PpdevInterrupts, AreTurnedOffBeforeEveryRelease) {
    struct Case {
        const char* name;
        void (*let_go)(PpdevPort& port, fake::PpdevDevice& device);
    };
    const Case cases[] = {
        {"release", [](PpdevPort& port, fake::PpdevDevice&) { port.release(); }},
        {"another port chosen",
         [](PpdevPort& port, fake::PpdevDevice&) { port.write_io_byte(0x278, 0); }},
        {"a status read fails",
         [](PpdevPort& port, fake::PpdevDevice& device) {
             device.fail_status(EIO);
             port.read_io_byte(status);
             EXPECT_TRUE(port.take_error().has_value());
         }},
        {"a data write fails",
         [](PpdevPort& port, fake::PpdevDevice& device) {
             device.fail_writes(EIO);
             port.write_io_byte(base, 1);
             EXPECT_TRUE(port.take_error().has_value());
         }},
        {"the port vanished, then the program ends",
         [](PpdevPort& port, fake::PpdevDevice& device) {
             device.vanish();
             EXPECT_FALSE(lock_high(port));
             port.release();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fake::EmulatedPorts machine(dir.path(), {base, 0x278});
        fake::PpdevDevice& device = machine.device(0);
        {
            PpdevPort port(machine.proc_dir(), machine.device_prefix());
            port.write_io_byte(base, 0);
            lock_high(port);
            ASSERT_GE(port.lock_event_fd(status), 0);
            EXPECT_EQ(device.control(), fake::control_at_rest | fake::interrupt_enable);
            c.let_go(port, device);
            EXPECT_EQ(port.lock_event_fd(status), -1);
            EXPECT_EQ(device.control() & fake::control_lines, fake::control_at_rest);
        }
        const Calls calls = device.openers().at(0);
        EXPECT_EQ(interrupts_kept_in_bounds(calls), std::nullopt) << joined(calls);
        EXPECT_TRUE(std::find(calls.begin(), calls.end(), "release") != calls.end())
            << joined(calls);
    }
}

// A fault: the guard's handler turns interrupts off before it drives the
// lines low, and then the signal takes its course.
TEST(PpdevInterrupts, AreTurnedOffOnAFault) {
    test::TempDir dir;
    fake::EmulatedPorts machine(dir.path(), {base});
    fake::PpdevDevice& device = machine.device(0);
    const pid_t child = test::fork_to_fault();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FatalSignalGuard guard;
        PpdevPort port(machine.proc_dir(), machine.device_prefix());
        port.write_io_byte(base, 0x05);
        port.read_io_byte(status);
        ::raise(SIGSEGV);
        ::_exit(0);  // not reached
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wstatus));
    EXPECT_EQ(WTERMSIG(wstatus), SIGSEGV);
    EXPECT_EQ(device.control() & fake::control_lines, fake::control_at_rest);
    EXPECT_EQ(device.data(), 0);
    const Calls calls = device.openers().at(0);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{"control 0x0C", "write 0x00"}))
        << joined(calls);
}

}  // namespace
}  // namespace zrn
