// Termination signals against the real program: whatever it is doing, the
// terminal is restored, the port lines end low, the trace file is complete
// and no settings file is left half written.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/example.h"
#include "support/files.h"
#include "support/scratch.h"
#include "support/vcd.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

using zrn::test::read_file;

// The value each wire of a VCD file ends with; empty if the file is not a
// complete trace (header, definitions, initial values).
std::map<std::string, char> final_levels(const std::string& vcd) {
    const auto trace = zrn::test::vcd::parse_so_far(vcd);
    if (!trace.complete) return {};
    return trace.levels_at_end();
}

// Rising edges of the clock after the last rising strobe: 1 to 23 when the
// trace ends inside a 24-bit word. Also counts the strobes.  The trace may
// still be being written.
struct WordCut {
    int strobes = 0;
    int clocks_after = 0;
};

WordCut word_cut(const std::string& vcd) {
    const auto trace = zrn::test::vcd::parse_so_far(vcd);
    return {static_cast<int>(trace.words.size()), trace.pending_bits};
}

// A run in a scratch directory of its own, which goes after the program.
struct SignalRun {
    const char* what;
    int signal;
    zrn::test::TempDir scratch;
    std::unique_ptr<e2e::TmuxSession> session;
    fs::path dir = scratch.path();
};

// A scratch directory with the example settings, and the program started in
// it with a trace (and, for a fault, no core file to leave there).
SignalRun start_run(const char* what, int sig, const std::string& init) {
    SignalRun r{what, sig, zrn::test::TempDir("zrn-signals"), nullptr};
    zrn::test::write_file(r.dir / "init.cfg", init);
    const std::string command = std::string(ZRN_BINARY) + " --simulate --trace trace.vcd";
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGABRT;
    r.session = std::make_unique<e2e::TmuxSession>(
        fault ? "sh -c \"ulimit -c 0; exec " + command + "\"" : command, 80, 25, r.dir.string());
    return r;
}

// Ends the program; its directory goes with the run.
void finish_run(SignalRun& r) {
    r.session.reset();
}

// Brings the program to what the run names, then sends the signal.
void signal_run(SignalRun& r) {
    auto& t = *r.session;
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 5000)) << t.capture().dump();
    // Known before the moment comes: finding it starts processes, which a
    // loaded machine may take longer over than a transfer lasts.
    const int program = t.pid();
    ASSERT_GT(program, 0);
    const std::string what = r.what;
    if (what == "transfer") {
        t.keys({"F10"});
        ASSERT_TRUE(t.wait_for("Request to send:", 5000)) << t.capture().dump();
        t.keys({"Enter"});
        // D, C, B, A go out in that order, and the trace reaches its file as
        // each word's strobe falls.  The file is watched, not the screen: a
        // look at a file takes microseconds where a capture of the pane, on
        // a loaded machine, can take longer than the whole transfer.  The
        // signal comes 25 ms after D's strobe fell, a third of the way
        // through C (3 ms a bit), well clear of the word's first edges.
        const fs::path trace = r.dir / "trace.vcd";
        ASSERT_TRUE(e2e::wait_until([&] { return word_cut(read_file(trace)).strobes >= 1; },
                                    5000, 1))
            << t.capture().dump();
        e2e::sleep_ms(25);
    } else if (what == "file prompt") {
        t.keys({"F9"});
        ASSERT_TRUE(t.wait_for("Enter the filename you wish to save:", 5000));
        t.type("half");
    }
    kill(program, r.signal);
}

TEST(Signals, EveryExitRestoresTerminalLinesTraceAndFiles) {
    const std::string init = zrn::test::example_init_cfg();
    std::vector<SignalRun> runs;
    // All sessions start together, so the start-up waits overlap.
    for (const char* what : {"idle", "transfer", "file prompt"}) {
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            runs.push_back(start_run(what, sig, init));
    }
    // A fault in the middle of a word: the handler drives the lines low, and
    // the trace ends with that fall.
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT})
        runs.push_back(start_run("transfer", sig, init));
    for (auto& r : runs)
        ASSERT_NO_FATAL_FAILURE(signal_run(r));
    for (auto& r : runs) {
        SCOPED_TRACE(std::string(r.what) + ", signal " + std::to_string(r.signal));
        ASSERT_TRUE(r.session->wait_exit(5000)) << r.session->capture().dump();
        // A slow machine may let the transfer end, or the word finish, before
        // the signal arrives: that run proves nothing, so it is made again.
        if (std::string(r.what) == "transfer") {
            WordCut cut = word_cut(read_file(r.dir / "trace.vcd"));
            for (int attempt = 1; attempt < 5 && (cut.clocks_after < 1 || cut.clocks_after > 23);
                 ++attempt) {
                finish_run(r);
                r = start_run(r.what, r.signal, init);
                ASSERT_NO_FATAL_FAILURE(signal_run(r));
                ASSERT_TRUE(r.session->wait_exit(5000)) << r.session->capture().dump();
                cut = word_cut(read_file(r.dir / "trace.vcd"));
            }
            ASSERT_TRUE(cut.clocks_after >= 1 && cut.clocks_after <= 23)
                << "in 5 runs the signal never came in the middle of a word: the last ended "
                   "after "
                << cut.strobes << " strobes and " << cut.clocks_after << " clock edges more";
        }
        auto& t = *r.session;
        EXPECT_EQ(t.exit_status(), 128 + r.signal);
        const std::string modes = t.tty_modes();
        EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
        EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
        EXPECT_NE(modes.find(" ixon"), std::string::npos) << modes;
        const auto levels = final_levels(read_file(r.dir / "trace.vcd"));
        ASSERT_EQ(levels.size(), 4u) << "incomplete trace";
        EXPECT_EQ(levels.at("clock"), '0');
        EXPECT_EQ(levels.at("data"), '0');
        EXPECT_EQ(levels.at("strobe"), '0');
        // Nothing but the settings file and the trace is left, and the
        // settings file is as it was.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(r.dir))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"init.cfg", "trace.vcd"}));
        EXPECT_EQ(read_file(r.dir / "init.cfg"), init);
    }
    for (auto& r : runs)
        finish_run(r);
}

// A fault is not a way out the program chose, yet the shell still gets its
// terminal back, and the signal its default action.
TEST(Signals, FaultRestoresTheTerminalAndKeepsTheSignal) {
    const std::string init = zrn::test::example_init_cfg();
    std::vector<SignalRun> runs;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        SignalRun r{"fault", sig, zrn::test::TempDir("zrn-fault"), nullptr};
        zrn::test::write_file(r.dir / "init.cfg", init);
        // No core files in the scratch directory.
        r.session = std::make_unique<e2e::TmuxSession>(
            "sh -c \"ulimit -c 0; exec " + std::string(ZRN_BINARY) + " --simulate\"", 80, 25,
            r.dir.string());
        runs.push_back(std::move(r));
    }
    for (auto& r : runs) {
        auto& t = *r.session;
        ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
        ASSERT_GT(t.pid(), 0);
        kill(t.pid(), r.signal);
    }
    for (auto& r : runs) {
        auto& t = *r.session;
        SCOPED_TRACE("signal " + std::to_string(r.signal));
        ASSERT_TRUE(t.wait_exit(5000)) << t.capture().dump();
        EXPECT_EQ(t.exit_status(), 128 + r.signal);
        const std::string modes = t.tty_modes();
        EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
        EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
        EXPECT_NE(modes.find(" ixon"), std::string::npos) << modes;
        finish_run(r);
    }
}

// The other signals whose default action ends a process (here SIGUSR1,
// SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF) wind the program down as
// the termination signals do, then take their own default action; a fault
// after a transfer keeps the words in the trace; a trace that outgrows the
// file-size limit is told on the screen, and the program goes on.
TEST(Signals, EveryEndingSignalAndEveryLostTraceIsWoundDownInOrder) {
    const std::string init = zrn::test::example_init_cfg();
    struct Run {
        std::string what;
        int signal;  // 0: none, the user quits
        zrn::test::TempDir scratch;
        std::unique_ptr<e2e::TmuxSession> session;
        fs::path dir = scratch.path();
    };
    std::vector<Run> runs;
    auto start = [&](const std::string& what, int sig, const std::string& limits) {
        Run r{what, sig, zrn::test::TempDir("zrn-ending"), nullptr};
        zrn::test::write_file(r.dir / "init.cfg", init);
        // No core files in the scratch directory.
        r.session = std::make_unique<e2e::TmuxSession>(
            "sh -c \"ulimit -c 0; " + limits + "exec " + std::string(ZRN_BINARY) +
                " --simulate --trace trace.vcd\"",
            80, 25, r.dir.string());
        runs.push_back(std::move(r));
    };
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF})
        start("idle", sig, "");
    start("fault after a transfer", SIGSEGV, "");
    start("file-size limit", 0, "ulimit -f 4; ");

    for (auto& r : runs) {
        auto& t = *r.session;
        SCOPED_TRACE(r.what + ", signal " + std::to_string(r.signal));
        ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 20000)) << t.capture().dump();
        if (r.what != "idle") {
            t.keys({"F10"});
            ASSERT_TRUE(t.wait_for("Request to send:", 5000)) << t.capture().dump();
            t.keys({"Enter"});
        }
        if (r.what == "fault after a transfer") {
            ASSERT_TRUE(t.wait_for("SENT: D C B A", 5000)) << t.capture().dump();
        }
        if (r.what == "file-size limit") {
            ASSERT_TRUE(t.wait_for("Tracing stops: the trace file", 5000)) << t.capture().dump();
            t.type("x");
            ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2", 5000)) << t.capture().dump();
            t.keys({"C-q"});
        } else {
            ASSERT_GT(t.pid(), 0);
            kill(t.pid(), r.signal);
        }
    }
    for (auto& r : runs) {
        auto& t = *r.session;
        SCOPED_TRACE(r.what + ", signal " + std::to_string(r.signal));
        ASSERT_TRUE(t.wait_exit(5000)) << t.capture().dump();
        EXPECT_EQ(t.exit_status(), r.signal == 0 ? 0 : 128 + r.signal);
        const std::string modes = t.tty_modes();
        EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
        EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
        const std::string trace = read_file(r.dir / "trace.vcd");
        if (r.what == "idle") {
            const auto levels = final_levels(trace);
            ASSERT_EQ(levels.size(), 4u) << "incomplete trace";
            EXPECT_EQ(levels.at("strobe"), '0');
        } else if (r.what == "fault after a transfer") {
            EXPECT_EQ(word_cut(trace).strobes, 4) << trace;
        } else {
            EXPECT_LE(trace.size(), 4096u);
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(r.dir))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"init.cfg", "trace.vcd"}));
    }
    for (auto& r : runs)
        r.session.reset();
}

}  // namespace

namespace {

// Every read of standard input that waits for more ends on an ending signal
// at once, by the program's normal way out: a pipe's writer that never
// writes nor closes, and a terminal where nothing is typed.  (A shell starts
// a program in the background with SIGINT ignored, which the program keeps:
// SIGINT is tried at the terminal.)  The signal is
// sent once the program holds it back (it stands in the blocked mask of
// /proc/PID/status), so that only the orderly way out can answer it.
TEST(Signals, AReadOfStandardInputEndsOnAnEndingSignal) {
    const zrn::test::TempDir dir("zrn-stdin");
    zrn::test::write_file(dir.path() / "init.cfg", zrn::test::example_init_cfg());
    struct Case {
        const char* args;
        int signal;
        const char* command;
    };
    const Case cases[] = {
        {"send - --simulate", SIGTERM, "send"},
        {"send --words - --simulate", SIGALRM, "send"},
        {"sweep - --send --simulate --from 900 --to 901 --step 1 --dwell 10", SIGHUP, "sweep"},
        {"sweep init.cfg --list - --send --simulate --dwell 10", SIGTERM, "sweep"},
        {"send - --simulate", SIGUSR1, "send"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + ", signal " + std::to_string(c.signal));
        // A FIFO open for writing in the shell itself: the program's input
        // never ends.  A watchdog kills a program that would wait on.  (The
        // mask's last four digits hold the signals tried.)
        const std::string mask = std::to_string(1UL << (c.signal - 1));
        const std::string script =
            "cd '" + dir.path().string() + "' && rm -f in && mkfifo in && exec 3<>in && " +
            ZRN_BINARY + " " + c.args +
            " <in 2>err & pid=$!; (sleep 10; kill -KILL $pid) >/dev/null 2>&1 & dog=$!; i=0; "
            "while [ $i -lt 1000 ]; do "
            "b=$(awk '/^SigBlk/ {print $2}' /proc/$pid/status 2>/dev/null); "
            "[ -n \"$b\" ] && [ $(( 0x${b#????????????} & " + mask + " )) -ne 0 ] && break; "
            "sleep 0.01; i=$((i+1)); done; sleep 0.2; "
            "t0=$(date +%s%N); kill -" + std::to_string(c.signal) + " $pid; wait $pid; rc=$?; "
            "t1=$(date +%s%N); kill $dog 2>/dev/null; echo $rc $(( (t1 - t0) / 1000000 ))";
        int status = -1;
        std::istringstream said(e2e::shell(script, &status));
        int rc = -1;
        long took_ms = -1;
        said >> rc >> took_ms;
        EXPECT_EQ(rc, 128 + c.signal);
        EXPECT_GE(took_ms, 0);
        EXPECT_LT(took_ms, 2000) << "the read waited on";
        EXPECT_EQ(read_file(dir.path() / "err"),
                  "zrn5130 " + std::string(c.command) + ": interrupted; the port lines are low\n");
    }
}

// Ctrl-C at a terminal ends a read of standard input there at once, without
// a Ctrl-D first.
TEST(Signals, CtrlCEndsAReadOfTheTerminalAtOnce) {
    const zrn::test::TempDir dir("zrn-stdin-tty");
    e2e::TmuxSession t(std::string(ZRN_BINARY) + " send - --simulate 2>err", 80, 25,
                       dir.path().string());
    const int program = t.pid();
    ASSERT_GT(program, 0);
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            std::ifstream status("/proc/" + std::to_string(program) + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("SigBlk:", 0) == 0)
                    return (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGINT - 1))) != 0;
            }
            return false;
        },
        10000, 10));
    t.type("900");  // half a line: nothing for the read yet
    e2e::sleep_ms(100);
    t.keys({"C-c"});
    // The shell that waits for it dies of the same SIGINT, as shells do, so
    // the program's way out is read from what it said.
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::ended(program); }, 2000, 5))
        << t.capture().dump();
    EXPECT_EQ(read_file(dir.path() / "err"), "zrn5130 send: interrupted; the port lines are low\n");
}

}  // namespace
