// The subcommands as a script runs them: the real binary under sh, its
// standard output, standard error and exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/example.h"
#include "support/files.h"
#include "support/scratch.h"
#include "support/vcd.h"

namespace {

namespace fs = std::filesystem;

using zrn::test::read_file;

// A scratch directory holding the example init.cfg.
struct Scratch : zrn::test::TempDir {
    Scratch() : TempDir("zrn-cli-e2e") { zrn::test::put_example(path()); }
};

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs a shell script in dir, with $Z the program.
Result shell(const Scratch& dir, const std::string& script) {
    const fs::path out = dir / ".out", err = dir / ".err";
    const std::string command = "cd '" + dir.path().string() + "' && Z='" + ZRN_BINARY + "' && (" +
                                script + ") >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// The value changes of a VCD trace, in order: (level, wire id).
std::vector<std::pair<char, char>> vcd_changes(const zrn::test::vcd::Trace& trace) {
    std::vector<std::pair<char, char>> changes;
    for (const auto& change : trace.changes)
        changes.emplace_back(change.level, change.id);
    return changes;
}

// The level each wire was left at.
std::map<char, char> last_levels(const std::string& vcd) {
    std::map<char, char> last;
    for (const auto& [level, id] : vcd_changes(zrn::test::vcd::parse(vcd)))
        last[id] = level;
    return last;
}

// The words a trace carries, as 24-bit hex words.
std::vector<std::string> vcd_words(const std::string& vcd) {
    std::vector<std::string> words;
    for (const auto& word : zrn::test::vcd::parse(vcd).words) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%06llX", static_cast<unsigned long long>(word.bits));
        words.push_back(hex);
    }
    return words;
}

// The example init.cfg with line `line` (1-based) replaced.
void write_variant(const Scratch& dir, const std::string& name, int line,
                   const std::string& value) {
    zrn::test::write_file(dir / name, zrn::test::example_with_lines({{line, value}}));
}

TEST(Subcommands, WordsAndTheirDecodeThroughTheShell) {
    Scratch dir;
    Result r = shell(dir, "$Z words init.cfg");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A0\t0x000708\nB\t0x848078\nC\t0x9050A1\nD\t0xA00A24\nE\t0xF00000\n");

    r = shell(dir, "$Z decode $($Z words init.cfg)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "mode\tEPM\n"
              "A0\t0x000708\tNF=0 N=900\n"
              "B\t0x848078\tG=4 CN=128 CK=7 CL=2 MCP=0 ACP=0\n"
              "C\t0x9050A1\tNA=80 PA=1 FMOD=8\n"
              "D\t0xA00A24\tNR=10 SM=0 EM=1 SA=0 EA=1\n"
              "E\t0xF00000\tT=0\n"
              "reference\t10.000000 MHz\n"
              "PLL1\tPD=1000.000000 kHz\tVCO=900.000000 MHz\n"
              "PLL2\tPD=1000.000000 kHz\tVCO=80.000000 MHz\n");
    EXPECT_EQ(r.err, "");
}

// The trace of a real run, read back edge by edge: the words on the wire are
// those 'words' prints, in the order D, C, B, A.
TEST(Subcommands, SendLocksTheSimulatedBoardAsTheTraceShows) {
    Scratch dir;
    Result r = shell(dir, "$Z send init.cfg --simulate --trace t.vcd");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = "Locked\nlock time ";
    const std::string tail = " ms after the rising strobe edge of the A word\n";
    ASSERT_TRUE(r.out.starts_with(head) && r.out.ends_with(tail)) << r.out;
    const double lock_ms =
        std::stod(r.out.substr(head.size(), r.out.size() - head.size() - tail.size()));

    const std::string vcd = read_file(dir / "t.vcd");
    // The lock time is the trace's: from the last rise of the strobe to the
    // rise of lock detect, to the 0.1 ms shown.  The two take the clock a few
    // microseconds apart, more when a loaded machine sets the program aside
    // between them, so a difference of a few tenths is let pass.
    {
        const auto trace = zrn::test::vcd::parse(vcd);
        long long strobe_rose = -1, lock_rose = -1;
        if (!trace.words.empty()) strobe_rose = trace.words.back().latched_us;
        for (const int64_t rose : trace.lock_rises) {
            if (strobe_rose >= 0 && rose >= strobe_rose && lock_rose < 0) lock_rose = rose;
        }
        ASSERT_GE(strobe_rose, 0);
        ASSERT_GT(lock_rose, strobe_rose);
        EXPECT_NEAR(lock_ms, static_cast<double>(lock_rose - strobe_rose) / 1000.0, 0.3001);
    }
    EXPECT_EQ(vcd_words(vcd),
              (std::vector<std::string>{"0xA00A24", "0x9050A1", "0x848078", "0x000708"}));
    const auto last = last_levels(vcd);
    EXPECT_EQ(last.at('$'), '1');  // locked
    EXPECT_EQ(last.at('#'), '0');  // strobe low again
}

TEST(Subcommands, ExitStatusTellsTheOutcome) {
    Scratch dir;
    write_variant(dir, "cn0.cfg", 10, "0");     // no charge pump: never locks
    write_variant(dir, "off.cfg", 1, "900.1");  // no whole step of 1/8 at 1 MHz
    write_variant(dir, "short.cfg", 28, "");
    std::ofstream(dir / "three.cfg", std::ios::binary) << "900.000 \r\n0\r\n8\r\n";

    struct Case {
        const char* script;
        int status;
        const char* out;  // the start of the output
        const char* err;  // in the error output
    };
    const Case cases[] = {
        {"$Z send cn0.cfg --simulate --wait-lock 100", 1, "Unlocked\n", ""},
        {"$Z solve init.cfg", 0, "=====", ""},
        {"$Z solve off.cfg", 1, "=====", ""},
        {"$Z words three.cfg", 2, "", "three.cfg: only 3 of the 28 settings lines"},
        {"$Z words nowhere.cfg", 2, "", "nowhere.cfg: cannot be opened"},
        {"$Z decode 0xC00000", 2, "", "is no 24-bit word"},
        {"$Z sweep init.cfg --from 900 --to 901", 2, "", "--step is needed"},
        {"$Z words", 2, "", "needs one settings file. Try 'zrn5130 words --help'.\n"},
        {"$Z --help", 0, "Usage: zrn5130", ""},
        // Standard input and output in pipelines, and a file to start from.
        {"$Z init new.cfg && $Z words - <new.cfg", 0, "A0\t0x000708\nB\t", ""},
        {"$Z words init.cfg | $Z send --words - --simulate --wait-lock 500", 0, "Locked\n", ""},
        {"$Z plan init.cfg --vco 900.025 --save - 2>/dev/null | $Z solve -", 0, "=====", ""},
        {"$Z send init.cfg --simulate --bit-period 10 --trace - 2>/dev/null | head -c 9", 0,
         "$version ", ""},
        {"$Z words -v init.cfg", 2, "",
         "zrn5130 words: unknown option -v. Try 'zrn5130 words --help'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Result r = shell(dir, c.script);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // The last settings line empty: the port is 0, and nothing is sent.
    const Result r = shell(dir, "$Z send short.cfg --simulate");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("names no printer port"), std::string::npos) << r.err;
    EXPECT_NE(shell(dir, "$Z --help").out.find("  sweep FILE"), std::string::npos);
}

// Output the system refuses (a full disk) is a failed job: status 2, the
// command and the system's reason, never a success.  A reader that went
// away (| head) is no failure anyone needs telling of: nothing is said and
// the program ends as GNU tools end there, killed by SIGPIPE (status 141),
// once its trace is complete and the lines are low.
TEST(Subcommands, OutputThatCannotBeWrittenFailsTheJobAndAGoneReaderEndsItQuietly) {
    Scratch dir;
    const std::string full = "the output could not be written: No space left on device\n";
    for (const auto& [script, said] : std::vector<std::pair<std::string, std::string>>{
             {"$Z --help >/dev/full", "zrn5130: " + full},
             {"$Z --version >/dev/full", "zrn5130: " + full},
             {"$Z words init.cfg >/dev/full", "zrn5130 words: " + full},
             {"$Z words --help >/dev/full", "zrn5130 words: " + full},
             {"$Z plan init.cfg --vco 900.025 --save - 2>&1 >/dev/full",
              "zrn5130 plan: standard output could not be written: No space left on device; not "
              "saved\n"}}) {
        SCOPED_TRACE(script);
        const Result r = shell(dir, "(" + script + ") 2>&1; echo $? >status");
        EXPECT_EQ(read_file(dir / "status"), "2\n");
        EXPECT_TRUE(r.out.ends_with(said)) << r.out;
    }
    for (const char* script : {"$Z words init.cfg", "$Z --help", "$Z --version", "$Z solve --help",
                               "$Z plan init.cfg --vco 900.025 --save - 2>/dev/null",
                               "$Z send init.cfg --simulate --bit-period 10 --trace - --json"}) {
        SCOPED_TRACE(script);
        // The reader has gone before the command writes a byte.
        const Result r =
            shell(dir, std::string("{ sleep 0.5; ") + script + "; echo $? >status; } | true");
        EXPECT_EQ(read_file(dir / "status"), "141\n");
        EXPECT_EQ(r.err, "");
    }

    // A sending sweep whose rows go to a reader that leaves after the header
    // and one row: its trace is complete, with every line low at its end.
    const Result r = shell(dir,
                           "{ $Z sweep init.cfg --from 900 --to 1000 --step 25 --send --simulate "
                           "--dwell 1 --trace sw.vcd; echo $? >status; } | head -2");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "wanted_mhz,n,nf,programmed_mhz,error_hz,fits,solved,locked,lock_ms,nearest_mhz,"
              "nearest_error_hz");
    EXPECT_EQ(read_file(dir / "status"), "141\n");
    EXPECT_EQ(r.err, "");
    const auto last = last_levels(read_file(dir / "sw.vcd"));
    EXPECT_EQ(last.at('!'), '0');
    EXPECT_EQ(last.at('"'), '0');
    EXPECT_EQ(last.at('#'), '0');
    // send --repeat stops programming the board once nobody takes its lines.
    const Result repeated = shell(dir,
                                  "{ sleep 0.5; $Z send init.cfg --simulate --bit-period 10 "
                                  "--repeat 5 --wait-lock 100 --trace rep.vcd; echo $? >status; "
                                  "} | true");
    EXPECT_EQ(read_file(dir / "status"), "141\n");
    EXPECT_EQ(repeated.err, "");
    EXPECT_EQ(vcd_words(read_file(dir / "rep.vcd")).size(), 4u) << "one send of D, C, B, A";
    EXPECT_EQ(last_levels(read_file(dir / "rep.vcd")).at('#'), '0');
    // The same with the trace on the pipe, the rows on standard error.
    const Result traced = shell(dir,
                                "{ $Z sweep init.cfg --from 900 --to 1000 --step 25 --send "
                                "--simulate --dwell 1 --trace - 2>rows; echo $? >status; } | "
                                "head -c 600 >/dev/null");
    EXPECT_EQ(read_file(dir / "status"), "141\n");
    EXPECT_EQ(read_file(dir / "rows").find("zrn5130"), std::string::npos)
        << read_file(dir / "rows");
}

// A termination signal while waiting for lock ends the command through its
// normal way out: the lines low, the trace complete, status 128 + SIGTERM.
TEST(Subcommands, SigtermDuringSendLeavesTheLinesLow) {
    Scratch dir;
    write_variant(dir, "cn0.cfg", 10, "0");
    // The signal comes well after the 340 ms transfer; the word count below
    // checks that it did.
    const Result r = shell(dir,
                           "$Z send cn0.cfg --simulate --trace t.vcd --wait-lock 60000 & "
                           "pid=$!; sleep 2; kill -TERM $pid; wait $pid");
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    const auto last = last_levels(read_file(dir / "t.vcd"));
    EXPECT_EQ(last.at('!'), '0');  // clock
    EXPECT_EQ(last.at('"'), '0');  // data
    EXPECT_EQ(last.at('#'), '0');  // strobe
    EXPECT_EQ(last.at('$'), '0');  // lock never rose
    EXPECT_EQ(vcd_words(read_file(dir / "t.vcd")).size(), 4u);
}

}  // namespace

namespace {

// serve --port drives the port it names for every file it serves, a file a
// client loads included, and a file it stores keeps the port of its
// settings; a port alone for --listen is the loopback one's.
TEST(Serve, PortOptionHoldsForTheRunAndAPortAloneListensOnLoopback) {
    Scratch dir;
    write_variant(dir, "second.cfg", 28, "632");  // 0x278, not in the table
    const Result r =
        shell(dir,
              "printf '%s\\n' 'WORD:SEND' 'LOCK:TIME?' 'MMEM:LOAD:STAT \"second.cfg\"' "
              "'WORD:SEND' 'MMEM:STOR:STAT \"stored.cfg\"' 'SYST:ERR?' | "
              "$Z serve second.cfg --simulate --listen stdio --bit-period 10 "
              "--port 0x378 --trace v.vcd");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("0,\"No error\"\n")) << r.out;
    EXPECT_EQ(vcd_words(read_file(dir / "v.vcd")).size(), 8u) << "D, C, B, A twice";
    EXPECT_TRUE(read_file(dir / "stored.cfg").ends_with("\r\n632\r\n"));

    const Result bound = shell(dir,
                               "$Z serve init.cfg --simulate --listen :0 & pid=$!; sleep 1; "
                               "kill -TERM $pid; wait $pid");
    EXPECT_NE(bound.err.find("listening on 127.0.0.1:"), std::string::npos) << bound.err;
    EXPECT_EQ(bound.err.find("not a loopback address"), std::string::npos) << bound.err;
}

}  // namespace
