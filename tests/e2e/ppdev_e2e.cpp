// The real program on emulated printer ports: the fake ppdev library is
// preloaded, and /dev/parportN and the kernel's port table come from a
// scratch directory.  The simulated board can be wired to a port, so that
// words the program sends lock it; a port can be held by another program,
// refuse to open or go away while the program runs.  Whatever happens, the
// calls on each port keep the kernel's rules and leave the lines low.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_ppdev.h"
#include "support/example.h"
#include "support/files.h"
#include "support/scratch.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Scratch : zrn::test::TempDir {
    Scratch() : TempDir("zrn-ppdev-e2e") {
        zrn::test::put_example(path());  // port 0x378
    }
};

// The program with the emulated ports under root; a sanitizer build lets the
// preloaded library come ahead of its runtime.
std::string program(const fs::path& root) {
    return "env ZRN_FAKE_PPDEV_ROOT='" + root.string() + "' LD_PRELOAD='" + ZRN_FAKE_PPDEV +
           "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" " + ZRN_BINARY;
}

struct Outcome {
    int status = -1;
    std::string output;  // standard output and error
    std::chrono::steady_clock::duration took{};
};

Outcome run(const Scratch& dir, const std::string& script) {
    Outcome r;
    const auto start = std::chrono::steady_clock::now();
    r.output = e2e::shell("cd '" + dir.path().string() + "' && (" + script + ") 2>&1", &r.status);
    r.took = std::chrono::steady_clock::now() - start;
    return r;
}

bool ends_with(const std::vector<std::string>& calls, const std::vector<std::string>& ending) {
    return calls.size() >= ending.size() &&
           std::equal(ending.begin(), ending.end(), calls.end() - ending.size());
}

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// Every opener of a device, from its log, against the kernel's rules and the
// program's own: it opens first; it reads or writes only while it holds a
// claim, and never claims twice; under a claim in which it writes, the first
// write and the last call before the release drive the lines low; it
// releases before it closes, and it has closed.  It reads and writes the
// control register and clears the interrupt count only while it holds a
// claim, and it turns the interrupt enable off again before it releases.  A
// failed open is all an opener does.
testing::AssertionResult keeps_the_rules(const zrn::fake::PpdevFile& device) {
    const auto openers = device.openers();
    if (openers.empty()) return testing::AssertionFailure() << device.path() << ": never opened";
    for (std::size_t i = 0; i < openers.size(); ++i) {
        const std::vector<std::string>& calls = openers[i];
        auto broken = [&](std::size_t at, const std::string& why) {
            auto failure = testing::AssertionFailure();
            failure << device.path() << ", opener " << i + 1 << ", call " << at + 1 << ": " << why
                    << "\n";
            for (const std::string& call : calls)
                failure << "  " << call << "\n";
            return failure;
        };
        if (calls.front() != "open") {
            if (starts_with(calls.front(), "open !") && calls.size() == 1) continue;
            return broken(0, "does not begin with a working open");
        }
        bool claimed = false;
        bool written = false;     // since the claim
        bool interrupts = false;  // the enable is set
        for (std::size_t at = 1; at < calls.size(); ++at) {
            const std::string& call = calls[at];
            if (starts_with(call, "claim")) {
                if (claimed) return broken(at, "a second claim");
                claimed = call == "claim";
                written = false;
            } else if (starts_with(call, "write") || starts_with(call, "status")) {
                if (!claimed) return broken(at, "the port is not claimed");
                if (starts_with(call, "write") && !written && !starts_with(call, "write 0x00"))
                    return broken(at, "the lines are not driven low first");
                written = written || starts_with(call, "write");
            } else if (starts_with(call, "control") || starts_with(call, "read control") ||
                       starts_with(call, "clear irq")) {
                if (!claimed) return broken(at, "the port is not claimed");
                if (starts_with(call, "control 0x"))
                    interrupts = (std::stoul(call.substr(8), nullptr, 16) & 0x10) != 0;
            } else if (call == "release") {
                if (!claimed) return broken(at, "a release without a claim");
                if (interrupts) return broken(at, "released with interrupts on");
                if (written && calls[at - 1] != "write 0x00")
                    return broken(at, "released with the lines not driven low");
                claimed = false;
            } else if (call == "close") {
                if (claimed) return broken(at, "closed without a release");
                if (at + 1 != calls.size()) return broken(at + 1, "a call after close");
            } else {
                return broken(at, "an unexpected call");
            }
        }
        if (calls.back() != "close") return broken(calls.size() - 1, "never closed");
    }
    return testing::AssertionSuccess();
}

// A number the board's description of what it decoded gives after label
// ("words latched", "CN"); -1 before the board has latched a word.
int board_number(const zrn::fake::PpdevFile& device, const std::string& label) {
    const std::string text = device.board();
    const std::size_t at = text.find(label + ' ');
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size() + 1);
}

// F10 and Enter: D, C, B and A go out, and the working screen comes back.
void send_default_words(e2e::TmuxSession& t) {
    t.keys({"F10"});
    ASSERT_TRUE(t.wait_for("Request to send:")) << t.capture().dump();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("SENT: D C B A")) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(27, 1, "Main Phase-locked Loop #1")) << t.capture().dump();
}

TEST(TwoPrograms, APortTheOtherHoldsIsReportedInUseAndOneLetGoIsHad) {
    Scratch dir;
    const fs::path root = dir / "machine";
    zrn::fake::PortFiles ports(root, {0x378, 0x278});
    ports.device(1).attach_board();
    const std::string send = program(root) + " send init.cfg --wait-lock 0";

    // The full-screen program loads init.cfg and claims /dev/parport0.
    e2e::TmuxSession t(program(root), 80, 25, dir.path().string());
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 5000)) << t.capture().dump();

    // A script in a second terminal gets its answer after about a second;
    // one that would wait for ever is cut off after ten.
    Outcome r = run(dir, "timeout -s KILL 10 " + send);
    EXPECT_EQ(r.status, 2) << r.output;
    // A port that could not be claimed moved no line: no words are listed.
    EXPECT_EQ(r.output, "zrn5130 send: /dev/parport0 is in use by another program\n");
    EXPECT_GE(r.took, 900ms);
    EXPECT_LT(r.took, 3s);

    // A termination signal during that wait ends the script at once, by its
    // normal way out.  One that did not would be killed after five seconds.
    // The signal comes once the program watches for it (SIGTERM is in its
    // blocked mask) and has begun to wait; what is timed is its effect,
    // from the kill to the end: on a loaded machine the start of the
    // program alone can take longer than the wait.
    r = run(dir, send +
                     " & pid=$!; i=0; while [ $i -lt 500 ]; do "
                     "b=$(awk '/^SigBlk/ {print $2}' /proc/$pid/status 2>/dev/null); "
                     "[ -n \"$b\" ] && [ $(( 0x${b#????????????} & 0x4000 )) -ne 0 ] && break; "
                     "sleep 0.01; i=$((i+1)); done; sleep 0.2; "
                     "t0=$(date +%s%N); kill -TERM $pid; i=0; "
                     "while kill -0 $pid 2>/dev/null && [ $i -lt 500 ]; do sleep 0.01; "
                     "i=$((i+1)); done; t1=$(date +%s%N); kill -KILL $pid 2>/dev/null; "
                     "wait $pid; s=$?; echo \"ended after $(( (t1 - t0) / 1000000 )) ms\" >&2; "
                     "exit $s");
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.output;
    EXPECT_NE(r.output.find("interrupted"), std::string::npos) << r.output;
    int ended_ms = -1;
    if (const auto at = r.output.find("ended after "); at != std::string::npos)
        ended_ms = std::atoi(r.output.c_str() + at + 12);
    EXPECT_GE(ended_ms, 0) << r.output;
    EXPECT_LT(ended_ms, 600) << r.output;  // the wait has 800 ms to go

    // The full-screen program turns to port #2 and lets #1 go: the script
    // gets it, and reads its lock line.  (The full-screen program was the
    // first to open each device.)
    t.keys({"F7"});
    ASSERT_TRUE(t.wait_for("Enter a parallel port number")) << t.capture().dump();
    t.type("2");
    ASSERT_TRUE(t.wait_for("Parallel Port #2 selected at address 278 hex.")) << t.capture().dump();
    t.type("x");
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 5000)) << t.capture().dump();
    EXPECT_TRUE(ends_with(ports.device(0).openers().front(), {"write 0x00", "release", "close"}));

    r = run(dir, send);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, "Unlocked\n");
    ports.device(0).set_lock(true);
    r = run(dir, send);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.output.starts_with("Locked\nlock time ") &&
                r.output.ends_with(" ms after the rising strobe edge of the A word\n"))
        << r.output;

    // The full-screen program's words go to the port it selected, where the
    // board locks; #1 hears nothing of them.
    const auto calls_on_1 = [&] {
        std::size_t n = 0;
        for (const auto& calls : ports.device(0).openers())
            n += calls.size();
        return n;
    };
    const std::size_t before = calls_on_1();
    send_default_words(t);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Locked  ", 5000)) << t.capture().dump();
    EXPECT_EQ(board_number(ports.device(1), "words latched"), 4) << ports.device(1).board();
    EXPECT_EQ(calls_on_1(), before);

    // Back to #1: #2 is let go, and the indicator follows #1's lock line.
    t.keys({"F7"});
    ASSERT_TRUE(t.wait_for("Enter a parallel port number")) << t.capture().dump();
    t.type("1");
    ASSERT_TRUE(t.wait_for("Parallel Port #1 selected at address 378 hex.")) << t.capture().dump();
    t.type("x");
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2")) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Locked  ")) << t.capture().dump();
    EXPECT_TRUE(ends_with(ports.device(1).openers().front(), {"write 0x00", "release", "close"}));
    ports.device(0).set_lock(false);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked")) << t.capture().dump();

    // On the way out the full-screen program leaves #1's lines low and lets
    // it go; every call on either port kept the rules.
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_TRUE(ends_with(ports.device(0).openers().back(), {"write 0x00", "release", "close"}));
    EXPECT_EQ(ports.device(0).data(), 0);
    EXPECT_EQ(ports.device(1).data(), 0);
    EXPECT_TRUE(keeps_the_rules(ports.device(0)));
    EXPECT_TRUE(keeps_the_rules(ports.device(1)));
}

// A fault in the middle of a transfer: the strobe that was held high for the
// speed-up key goes low before the signal takes its course.
TEST(Fault, LeavesTheLinesLow) {
    Scratch dir;
    // Mode SA7025 with a strobe pause of 0: the A0 word's strobe stays high
    // until a key comes.
    zrn::test::write_file(dir / "init.cfg",
                          zrn::test::example_with_lines({{15, "0"},     // strobe pause
                                                         {24, "0"}}));  // device mode
    const fs::path root = dir / "machine";
    zrn::fake::PortFiles ports(root, {0x378});
    e2e::TmuxSession t("sh -c \"ulimit -c 0; exec " + program(root) + "\"", 80, 25,
                       dir.path().string());
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
    t.keys({"F10"});
    ASSERT_TRUE(t.wait_for("Request to send:")) << t.capture().dump();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("Speed-up is on", 10000)) << t.capture().dump();
    ASSERT_EQ(ports.device(0).data(), 0x04);  // the strobe, held

    ASSERT_GT(t.pid(), 0);
    kill(t.pid(), SIGSEGV);
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 128 + SIGSEGV);
    EXPECT_EQ(ports.device(0).data(), 0);
    // The last calls the program made, interrupts off first; the kernel
    // closed the port for it.
    EXPECT_TRUE(ends_with(ports.device(0).openers().front(), {"control 0x0C", "write 0x00"}));
    EXPECT_EQ(ports.device(0).control() & zrn::fake::control_lines, zrn::fake::control_at_rest);
    EXPECT_NE(t.tty_modes().find(" icanon"), std::string::npos) << t.tty_modes();
}

// The board behind the port: F10 and Enter lock it, and each charge-pump
// hotkey sends it one B word with the new CN, the lines ending low.
TEST(Board, LocksOnTheDefaultWordsAndTakesEachHotkeyAsOneBWord) {
    Scratch dir;
    const fs::path root = dir / "machine";
    zrn::fake::PortFiles ports(root, {0x378});
    zrn::fake::PpdevFile& port = ports.device(0);
    port.attach_board();
    e2e::TmuxSession t(program(root), 80, 25, dir.path().string());
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 5000)) << t.capture().dump();
    EXPECT_EQ(board_number(port, "words latched"), -1);  // start-up sends nothing

    send_default_words(t);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Locked  ", 5000)) << t.capture().dump() << port.board();
    EXPECT_EQ(board_number(port, "words latched"), 4) << port.board();
    EXPECT_EQ(board_number(port, "rejected"), 0) << port.board();
    EXPECT_EQ(board_number(port, "CN"), 128) << port.board();  // as init.cfg has it

    struct Hotkey {
        const char* key;
        int cn;
    };
    int words = 4;
    for (const Hotkey& h :
         {Hotkey{"u", 129}, Hotkey{"U", 134}, Hotkey{"j", 133}, Hotkey{"J", 128}}) {
        SCOPED_TRACE(h.key);
        t.type(h.key);
        ++words;
        EXPECT_TRUE(e2e::wait_until([&] { return board_number(port, "words latched") == words; }))
            << port.board();
        EXPECT_EQ(board_number(port, "CN"), h.cn) << port.board();
        // The word is latched as the strobe rises; the lines go low after
        // its pause (10 ms in mode EPM).
        EXPECT_TRUE(e2e::wait_until([&] { return port.data() == 0; }));
        // The main pane shows the new CN once the hotkey is done with, and the
        // next key is not thrown away as one pressed during the send.
        ASSERT_TRUE(t.wait_for_at(33, 6, std::to_string(h.cn), 5000)) << t.capture().dump();
    }
    EXPECT_EQ(t.capture().text(72, 23, 8), "Locked  ");  // CN alone does not unlock
    EXPECT_EQ(board_number(port, "rejected"), 0) << port.board();

    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_TRUE(keeps_the_rules(port));
}

// Status reads in the port's log so far, by every opener.
std::size_t status_reads(const zrn::fake::PpdevFile& device) {
    std::size_t n = 0;
    for (const auto& calls : device.openers())
        n += static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return starts_with(c, "status"); }));
    return n;
}

// Status reads over a quiet second of the full-screen program.
std::size_t reads_in_a_quiet_second(const zrn::fake::PpdevFile& device) {
    const std::size_t before = status_reads(device);
    std::this_thread::sleep_for(1s);
    return status_reads(device) - before;
}

bool has_call(const zrn::fake::PpdevFile& device, const std::string& call) {
    for (const auto& calls : device.openers())
        if (std::find(calls.begin(), calls.end(), call) != calls.end()) return true;
    return false;
}

// A port with an IRQ: while nothing changes, the idle program sleeps on the
// port's descriptor instead of reading the line every 10 ms (it would read
// it some 100 times a second), and nAck's rising edge wakes it: F10 and
// Enter lock the board, and a lock the test sets shows at once.  The
// interrupts are counted (a PPCLRIRQ gives 1), and turned off on the way
// out.
TEST(LockInterrupt, TheIdleProgramSleepsUntilTheLockLineInterrupts) {
    Scratch dir;
    const fs::path root = dir / "machine";
    zrn::fake::PortFiles ports(root, {0x378, 0x278});
    zrn::fake::PpdevFile& board = ports.device(0);
    zrn::fake::PpdevFile& pin = ports.device(1);
    board.attach_board();
    e2e::TmuxSession t(program(root), 80, 25, dir.path().string());
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 5000)) << t.capture().dump();
    EXPECT_LT(reads_in_a_quiet_second(board), 30u);

    send_default_words(t);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Locked  ", 5000)) << t.capture().dump() << board.board();
    EXPECT_TRUE(has_call(board, "clear irq 1"));

    // Port #2, with the lock line driven by the test.
    t.keys({"F7"});
    ASSERT_TRUE(t.wait_for("Enter a parallel port number")) << t.capture().dump();
    t.type("2x");
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2")) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked")) << t.capture().dump();
    EXPECT_LT(reads_in_a_quiet_second(pin), 30u);
    pin.set_lock(true);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Locked  ")) << t.capture().dump();
    EXPECT_TRUE(e2e::wait_until([&] { return has_call(pin, "clear irq 1"); }));
    // The falling edge interrupts nothing: the line's fallback poll shows it.
    pin.set_lock(false);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked")) << t.capture().dump();
    EXPECT_LT(reads_in_a_quiet_second(pin), 30u);

    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    for (zrn::fake::PpdevFile* port : {&board, &pin}) {
        // The control lines as found (the interrupt enable is the kernel's).
        EXPECT_EQ(port->control() & zrn::fake::control_lines, zrn::fake::control_at_rest)
            << port->path();
        EXPECT_TRUE(keeps_the_rules(*port));
    }
}

// A port without an IRQ is polled: its lock changes show all the same, and
// its control register is never touched.
TEST(LockInterrupt, APortWithoutAnIrqIsPolled) {
    Scratch dir;
    const fs::path root = dir / "machine";
    zrn::fake::PortFiles ports(root, {0x378});
    ports.set_irq(0, zrn::fake::Irq::none);
    zrn::fake::PpdevFile& port = ports.device(0);
    e2e::TmuxSession t(program(root), 80, 25, dir.path().string());
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 5000)) << t.capture().dump();
    port.set_lock(true);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Locked  ")) << t.capture().dump();
    port.set_lock(false);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked")) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_TRUE(keeps_the_rules(port));
    for (const auto& calls : port.openers())
        for (const std::string& call : calls)
            EXPECT_EQ(call.find("control"), std::string::npos) << call;
}

// The subcommands on the board: each process that sends has a board of its
// own behind the port, and ends with status 0 once it has locked.
TEST(Board, SendAndASendingSweepEndWithStatusZeroOnLock) {
    Scratch dir;
    const fs::path root = dir / "machine";
    zrn::fake::PortFiles ports(root, {0x378});
    zrn::fake::PpdevFile& port = ports.device(0);
    port.attach_board();

    Outcome r = run(dir, program(root) + " send init.cfg");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.output.starts_with("Locked\nlock time ") &&
                r.output.ends_with(" ms after the rising strobe edge of the A word\n"))
        << r.output;
    EXPECT_EQ(board_number(port, "words latched"), 4) << port.board();

    // Three channels a mode-EPM step (125 kHz) apart: D, C, B, A, then an A
    // word each.
    r = run(dir,
            program(root) + " sweep init.cfg --from 900 --to 900.25 --step 125 --send --dwell 200");
    EXPECT_EQ(r.status, 0) << r.output;
    std::size_t locked_rows = 0;
    // fits, solved, locked
    for (std::size_t at = 0; (at = r.output.find(",yes,yes,yes,", at)) != std::string::npos; ++at)
        ++locked_rows;
    EXPECT_EQ(locked_rows, 3u) << r.output;
    EXPECT_EQ(board_number(port, "words latched"), 6) << port.board();
    EXPECT_NE(port.board().find("main 900.250000 MHz"), std::string::npos) << port.board();
    EXPECT_EQ(port.data(), 0);
    EXPECT_TRUE(keeps_the_rules(port));
}

// A device the user may not open says how to get access: the group that
// owns its node to join, then log in again; another reason for the same
// failure gets no such hint.
TEST(OpenErrors, PermissionDeniedPointsToTheLpGroup) {
    Scratch dir;
    const fs::path root = dir / "machine";
    zrn::fake::PortFiles ports(root, {0x378});
    zrn::fake::PpdevFile& port = ports.device(0);
    const std::string group = zrn::test::give_to_group(port.path());
    port.fail_open(EACCES);
    e2e::TmuxSession t(program(root), 80, 25, dir.path().string());
    ASSERT_TRUE(t.wait_for("The parallel port cannot be used:", 20000)) << t.capture().dump();
    const e2e::TermScreen screen = t.capture();
    // On one row of the message area, hint and all.
    // The hint runs on over the message area's rows.
    std::string shown;
    for (int row = 7; row <= 18; ++row)
        shown += screen.row_text(row);
    EXPECT_NE(shown.find("/dev/parport0 cannot be opened: Permission denied (join group " + group +
                         ": sudo usermod -aG " + group + " $USER, then log in again)"),
              std::string::npos)
        << screen.dump();
    t.type(" ");
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2")) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_TRUE(keeps_the_rules(port));

    port.fail_open(ENODEV);
    const Outcome r = run(dir, program(root) + " send init.cfg");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output,
              "zrn5130 send: /dev/parport0 cannot be opened: No such device\n");
}

// A machine without a parallel port: the screen is the one a machine with
// a port shows once the settings are loaded, and standard error says what
// to do, once, when the program has ended.
TEST(NoParallelPort, TheFullScreenProgramSaysWhatToDoOnceItHasEnded) {
    Scratch dir;
    const auto working_screen = [&](const fs::path& root, const std::string& err) {
        e2e::TmuxSession t(program(root) + " 2>" + err, 80, 25, dir.path().string());
        EXPECT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
        std::string rows;
        for (int row = 1; row <= 25; ++row)
            rows += t.capture().row_text(row) + "\n";
        EXPECT_EQ(zrn::test::read_file(dir / err), "") << "said while the screen is up";
        t.keys({"C-q"});
        EXPECT_TRUE(t.wait_exit());
        EXPECT_EQ(t.exit_status(), 0);
        return rows;
    };
    const fs::path with_port = dir / "with-port";
    zrn::fake::PortFiles ports(with_port, {0x378});
    const std::string shown = working_screen(with_port, "with-port.txt");
    EXPECT_EQ(zrn::test::read_file(dir / "with-port.txt"), "");

    const fs::path bare = dir / "bare";
    fs::create_directories(bare / "proc/sys/dev/parport");
    EXPECT_EQ(working_screen(bare, "bare.txt"), shown);
    EXPECT_EQ(zrn::test::read_file(dir / "bare.txt"),
              "zrn5130: This machine has no parallel port: load the kernel modules parport_pc "
              "and ppdev (sudo modprobe parport_pc ppdev), or use --link "
              "gpio:CHIP:clock=N,data=N,strobe=N,lock=N, --link ftdi or --simulate; 'zrn5130 "
              "links' lists what is here\n");
}

// Another program holds the port from the start: the full-screen program
// says so after about a second, and a termination signal while it waits on
// the port again still ends it at once, by its normal way out.
TEST(HeldPort, TheFullScreenProgramSaysSoAndStillEndsOnSigterm) {
    Scratch dir;
    const fs::path root = dir / "machine";
    zrn::fake::EmulatedPorts ports(root, {0x378});  // here too, for the holder
    zrn::fake::PpdevDevice& port = ports.device(0);
    zrn::fake::Holder other(port.path());

    e2e::TmuxSession t(program(root), 80, 25, dir.path().string());
    // The holder, then the program's first try.
    ASSERT_TRUE(e2e::wait_until([&] { return port.openers().size() >= 2; }, 20000, 10));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.wait_for("/dev/parport0 is in use by another program", 5000))
        << t.capture().dump();
    const auto answered = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(answered, 800ms);
    EXPECT_LT(answered, 3s);
    t.type(" ");
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2")) << t.capture().dump();

    // A hotkey gives the port another try: the program waits on it again,
    // each try on a descriptor of its own.
    const std::size_t tried = port.openers().size();
    t.type("u");
    ASSERT_TRUE(e2e::wait_until([&] { return port.openers().size() >= tried + 2; }, 5000, 10));
    const int program_pid = t.pid();
    ASSERT_GT(program_pid, 0);
    const auto signalled = std::chrono::steady_clock::now();
    kill(program_pid, SIGTERM);
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::ended(program_pid); }, 5000, 5));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 700ms);  // the wait is 1 s
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 128 + SIGTERM);

    other.let_go();
    EXPECT_TRUE(keeps_the_rules(port));
    long claims = 0;
    for (const auto& calls : port.openers())
        claims += std::count(calls.begin(), calls.end(), "claim");
    EXPECT_EQ(claims, 1) << "the holder's, and no other";
}

// The port goes away while the program runs (the module unloaded, the card
// pulled): the lock line reads low, writes go nowhere, and the program
// carries on and ends as always.
TEST(VanishedPort, LeavesTheFullScreenProgramRunning) {
    Scratch dir;
    const fs::path root = dir / "machine";
    zrn::fake::PortFiles ports(root, {0x378});
    zrn::fake::PpdevFile& port = ports.device(0);
    port.attach_board();
    e2e::TmuxSession t(program(root), 80, 25, dir.path().string());
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
    send_default_words(t);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Locked  ", 5000)) << t.capture().dump();

    port.vanish();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked")) << t.capture().dump();
    const std::size_t calls_before = port.openers().front().size();
    t.type("u");
    ASSERT_TRUE(t.wait_for_at(33, 6, "129")) << t.capture().dump();
    send_default_words(t);
    EXPECT_FALSE(t.capture().contains("cannot be used")) << t.capture().dump();
    EXPECT_EQ(t.capture().text(72, 23, 8), "Unlocked");
    EXPECT_EQ(board_number(port, "words latched"), 4) << "nothing reached the board";
    EXPECT_EQ(board_number(port, "CN"), 128) << port.board();
    EXPECT_GT(port.openers().front().size(), calls_before + 100) << "the program wrote on";

    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_EQ(port.openers().size(), 1u);
    EXPECT_TRUE(keeps_the_rules(port));
}

}  // namespace
