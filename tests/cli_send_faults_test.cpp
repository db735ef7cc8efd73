// send and sweep --send, run in-process, when something fails on the way:
// a port whose writes or reads fail, a trace the file system cannot take.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "core/lines.h"
#include "fake_ppdev.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "platform/links/trace_port.h"
#include "sim/sim_board.h"
#include "sim/sim_port.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Puts a fault between the command and a simulated board. Writes pass through until the rising
// strobe edge numbered fail_at, counted from 0; that write and the later ones never reach the
// board, so its word count stays where it was.
class PortThatFails final : public PortIo {
  public:
    // The caller's latched must outlive this port, which writes to it through a reference. The
    // simulated port is given a pointer to board_, so board_ is declared before port_ and is
    // destroyed after it.
    PortThatFails(const Clock& clock, int fail_at, int& latched)
        : port_(clock), fail_at_(fail_at), latched_(latched) {
        port_.attach(&board_);
    }
    void write_io_byte(uint16_t address, uint8_t value) override {
        if (failed_) return;
        // Compares with the last value that got through, so a strobe held high over several writes
        // counts as one edge.
        const bool rising = (value & line::strobe) != 0 && (lines_ & line::strobe) == 0;
        // The counter moves on rising edges alone, because && skips the increment otherwise. With
        // fail_at 2 the edges numbered 0 and 1 pass, and the third word's edge fails before the
        // board sees it.
        if (rising && strobes_++ == fail_at_) {
            failed_ = true;
            error_ = "writing the data lines failed";
            return;
        }
        lines_ = value;
        port_.write_io_byte(address, value);
        latched_ = board_.words_latched();
    }
    uint8_t read_io_byte(uint16_t address) override { return port_.read_io_byte(address); }
    uint16_t read_bios_word(uint16_t offset) override { return port_.read_bios_word(offset); }
    // Hands the message over once and clears it, while failed() goes on answering true.
    std::optional<std::string> take_error() override { return std::exchange(error_, {}); }
    bool failed(uint16_t) override { return failed_; }

  private:
    SimBoard board_;
    SimulatedPort port_;
    int fail_at_;
    int& latched_;
    int strobes_ = 0;
    uint8_t lines_ = 0;
    bool failed_ = false;
    std::optional<std::string> error_;
};

// A port that fails after some words went out: the message says which words
// the chip took and which it did not.
TEST_F(Cli, APortThatFailsOnTheWayNamesTheWordsThatReachedTheChip) {
    State long_a = example();
    // With devlong set the send is D and then A1, so a failure at strobe 1 leaves A1 as the one
    // word missing.
    long_a.devlong = 1;
    save_example("ex.cfg");
    save("long.cfg", long_a);
    // Two points, 900 and 900.125. The first takes D, C, B and A (strobes 0 to 3) and the second
    // takes A alone (strobe 4), which is why failing at 4 names no other word.
    const std::vector<std::string> sweep{"sweep",  "ex.cfg", "--from", "900",     "--to", "900.125",
                                         "--step", "125",    "--send", "--dwell", "50"};
    // err leaves out the "zrn5130 " prefix and the final newline, which the check below adds.
    struct Case {
        std::vector<std::string> args;
        int fail_at;
        int latched;
        std::string err;
    };
    // Strobes are counted over the whole run, not per send: with --repeat 2, strobe 6 comes after
    // the four words of send 1 and D and C of send 2, so B is the first word lost.
    const Case cases[] = {
        {{"send", "ex.cfg"},
         2,
         2,
         "send: writing the data lines failed; D and C reached the chip; B and A did not"},
        {{"send", "ex.cfg"},
         3,
         3,
         "send: writing the data lines failed; D, C and B reached the chip; A did not"},
        {{"send", "ex.cfg"},
         0,
         0,
         "send: writing the data lines failed; none of D, C, B and A reached the chip"},
        {{"send", "long.cfg"},
         1,
         1,
         "send: writing the data lines failed; D reached the chip; A1 did not"},
        {{"send", "ex.cfg", "--repeat", "2"},
         6,
         6,
         "send: writing the data lines failed; D and C reached the chip; B and A did not (send 2 "
         "of 2)"},
        {sweep, 1, 1,
         "sweep: writing the data lines failed; D reached the chip; C, B and A did not; the sweep "
         "stops"},
        {sweep, 4, 4,
         "sweep: writing the data lines failed; A did not reach the chip; the sweep stops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // No word count can be -1, so the case that expects 0 also shows that some write got
        // through before the first strobe.
        int latched = -1;
        // The factory refers to this round's c and latched, so it has to be set anew for each case
        // before run.
        machine = [&] {
            return std::unique_ptr<PortIo>(
                std::make_unique<PortThatFails>(clock, c.fail_at, latched));
        };
        EXPECT_EQ(run(c.args), 2);
        EXPECT_EQ(err.str(), "zrn5130 " + c.err + "\n");
        EXPECT_EQ(latched, c.latched);
    }
}

// The command runs in a forked child, since a file-size limit and an ignored signal hold for a
// whole process and would otherwise stay with the tests that follow. The child's output comes back
// through a pipe and its result as the exit status.
TEST_F(Cli, ATraceThatCannotBeWrittenIsAFailure) {
    save_example("ex.cfg");
    const std::vector<std::vector<std::string>> cases = {
        {"send", "ex.cfg", "--simulate", "--trace", "t.vcd"},
        {"sweep", "ex.cfg", "--from", "900", "--to", "900.5", "--step", "125", "--send",
         "--simulate", "--dwell", "50", "--trace", "t.vcd"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            ::signal(SIGXFSZ, SIG_IGN);
            // Past this size a write raises SIGXFSZ, which by default ends the process. With the
            // signal ignored the write fails with EFBIG instead, and the command can report it.
            const rlimit limit{1024, 1024};  // the header and a little more
            // 100 and 101 mark trouble in the child's own setup, apart from the status 2 expected
            // of the command. _Exit leaves at once, so the child runs neither the fixture's
            // teardown nor the remaining tests.
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(100);
            const int status = run(args);
            const std::string said = out.str() + "|" + err.str();
            if (::write(pipe_fds[1], said.data(), said.size()) < 0) std::_Exit(101);
            std::_Exit(status);
        }
        ::close(pipe_fds[1]);
        std::string said;
        char buffer[512];
        // Reads until end of file, which comes only once every write end is closed, the parent's
        // copy included. Draining the pipe before waitpid keeps a child with much to say from
        // blocking on a full pipe.
        for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<std::size_t>(got));
        ::close(pipe_fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << said;
        EXPECT_NE(said.find("the trace file " + at("t.vcd").string() +
                            " could not be written: " + std::strerror(EFBIG)),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("Locked"), std::string::npos) << said;
        // Shows that the limit was in force while the trace was written.
        EXPECT_LE(fs::file_size(at("t.vcd")), 1024u);
    }
}

// Each word is in the trace file once its strobe has fallen, while the
// program goes on: a crash or a kill after a transfer does not lose it.
TEST_F(Cli, TheTraceHoldsEachWordOnceItsStrobeFalls) {
    SimulatedPort port(clock);
    auto opened = TracePort::open(port, clock, at("t.vcd").string());
    ASSERT_TRUE(opened.ok()) << opened.reason();
    TracePort& trace = **opened;
    const uint16_t data = SimulatedPort::base;
    // Sends one bit by hand: data up, clock up, clock down, data down, then the strobe up. The
    // strobe is still high when the file is first read, so no change may be in it yet.
    for (const int value : {2, 3, 2, 0, 4})
        trace.write_io_byte(data, static_cast<uint8_t>(value));
    const std::string header = read_file(at("t.vcd"));
    // Gives the falling strobe a time of its own, found below as #100.
    clock.advance_us(100);
    trace.write_io_byte(data, 0);
    // Read while the trace is still open, so the word cannot owe its place in the file to a flush
    // on closing.
    const std::string after = read_file(at("t.vcd"));
    EXPECT_EQ(header.back(), '\n');
    EXPECT_EQ(header.find("1!"), std::string::npos);
    // What was on disk before must stay as it was, with the changes added after it.
    ASSERT_EQ(after.compare(0, header.size(), header), 0);
    const std::string changes = after.substr(header.size());
    // Equal first and last positions rule out a second rise, but they are also equal when there is
    // none; the next check rules that out.
    EXPECT_EQ(changes.find("1!"), changes.rfind("1!")) << "the clock rose once:\n" << changes;
    EXPECT_NE(changes.find("1!\n"), std::string::npos) << changes;
    EXPECT_NE(changes.find("1#\n"), std::string::npos) << changes;
    EXPECT_NE(changes.find("#100\n0#\n"), std::string::npos) << changes;
    EXPECT_FALSE(trace.take_trace_error().has_value());
}

// A port that cannot be driven or read gives no answer: the reason and exit
// status 2, never "Unlocked" and 1.  One that another program holds is
// waited for about a second, not for ever.
TEST_F(Cli, APortThatFailsIsAnErrorNotUnlocked) {
    using namespace std::chrono_literals;
    save_example("ex.cfg");
    fake::EmulatedPorts ports(dir.path() / "machine", {0x378});
    fake::PpdevDevice& device = ports.device(0);
    machine = [&] {
        return std::unique_ptr<PortIo>(
            std::make_unique<PpdevPort>(ports.proc_dir(), ports.device_prefix()));
    };
    // Lives outside the cases so that a holder from one case can be released before the next.
    std::optional<fake::Holder> other;
    const std::vector<std::string> send{"send", "ex.cfg"};
    const std::vector<std::string> sweep{"sweep",  "ex.cfg", "--from", "900",     "--to", "900",
                                         "--step", "125",    "--send", "--dwell", "10"};
    const std::string status_failed = ": reading the status lines failed: Input/output error";
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::vector<std::string> args;
        std::string err;
    };
    // Each fault is a function, so it takes effect in its own round and not while the table is
    // built. Failed status reads come after the words went out, so the message speaks of lock
    // detect or the sweep; a failed write lists the words, and a port never claimed has none to
    // list.
    const Case cases[] = {
        {"status reads fail", [&] { device.fail_status(EIO); }, send,
         "zrn5130 send: " + device.path() + status_failed + "; lock detect could not be read\n"},
        {"status reads fail in a sweep", [&] { device.fail_status(EIO); }, sweep,
         "zrn5130 sweep: " + device.path() + status_failed + "; the sweep stops\n"},
        {"writes fail", [&] { device.fail_writes(EIO); }, send,
         "zrn5130 send: " + device.path() +
             ": writing the data lines failed: Input/output error; none of D, C, B and A reached "
             "the chip\n"},
        {"held by another program",
         [&] {
             other.emplace(device.path());
             other->let_go_after(4s);  // reached only by a claim that waits on and on
         },
         send,
         "zrn5130 send: " + device.path() + " is in use by another program\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left behind, so that one fault at a time is active.
        device.fail_status(0);
        device.fail_writes(0);
        other.reset();
        c.fault();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(c.args), 2);
        // Two seconds leave room for the wait of about one second, yet end well before the holder
        // lets go at four, so a claim that waited for the release would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(out.str().find("Unlocked"), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find(",no"), std::string::npos) << out.str();
        EXPECT_EQ(device.data(), 0);  // lines left low
    }
}

}  // namespace
}  // namespace zrn
