// zrn5130 serve driven by a VISA client (pyvisa over TCP, and a pipe), on the
// simulated link and on an emulated parallel port with the board behind it.
// The client is tests/server/serve_pyvisa.py; skipped without pyvisa.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "fake_ppdev.h"
#include "support/example.h"
#include "support/files.h"
#include "support/scratch.h"
#include "support/vcd.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

struct Scratch : zrn::test::TempDir {
    Scratch() : TempDir("zrn-serve-e2e") {
        zrn::test::put_example(path());  // port 0x378
    }
};

// Debian's python, which has the pyvisa packages, whatever else is on PATH.
int run_client(const std::string& program, const Scratch& dir, const std::string& extra,
               std::string& output) {
    const std::string script =
        fs::path(ZRN_EXAMPLES).parent_path() / "tests/server/serve_pyvisa.py";
    int status = -1;
    output = e2e::shell("/usr/bin/python3 '" + script + "' \"" + program + "\" '" +
                            dir.path().string() + "' " + extra + " 2>&1",
                        &status);
    return status;
}

TEST(Serve, APyvisaClientDrivesTheSimulatedBoard) {
    Scratch dir;
    std::string output;
    const int status = run_client(ZRN_BINARY, dir, "", output);
    if (status == 77) GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << output;
}

// --relock on the simulated board knocked through its knock file
// (tests/server/relock.py): lost, sent again, relocked and logged; ABOR wins.
TEST(Serve, RelockSendsTheWordsAgainWhenTheBoardLosesItsLock) {
    Scratch dir;
    const std::string script = fs::path(ZRN_EXAMPLES).parent_path() / "tests/server/relock.py";
    int status = -1;
    const std::string output = e2e::shell(
        "/usr/bin/python3 '" + script + "' '" + ZRN_BINARY + "' '" + dir.path().string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << output;
}

TEST(Serve, APyvisaClientDrivesAnEmulatedPort) {
    Scratch dir;
    const fs::path root = dir / "machine";
    zrn::fake::PortFiles ports(root, {0x378});
    ports.device(0).attach_board();
    const std::string program =
        "env ZRN_FAKE_PPDEV_ROOT='" + root.string() + "' LD_PRELOAD='" + ZRN_FAKE_PPDEV +
        "' ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 " + ZRN_BINARY;
    std::string output;
    const int status = run_client(program, dir, "--emulated", output);
    if (status == 77) GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << output;
    // Every server that ran left the port's lines low and let it go.
    EXPECT_EQ(ports.device(0).data() & 0x07, 0);
    for (const auto& calls : ports.device(0).openers()) {
        ASSERT_FALSE(calls.empty());
        if (calls.front() != "open") continue;
        EXPECT_EQ(calls.back(), "close");
    }
}

// The real binary from a shell in the scratch directory: its status, and
// what it wrote to standard error.
int serve_in(const Scratch& dir, const std::string& command, std::string& err) {
    int status = -1;
    err =
        e2e::shell("cd '" + dir.path().string() + "' && " + command + " 2>&1 >/dev/null", &status);
    return status;
}

TEST(Serve, TakesOnlyAListeningTcpSocketFromSystemd) {
    Scratch dir;
    const std::string serve = std::string("exec ") + ZRN_BINARY + " serve --simulate";
    // LISTEN_PID is the shell's, which the exec keeps.
    const struct {
        const char* what;
        std::string fd3;
    } cases[] = {
        {"fd 3 closed", "exec 3<&-;"},
        {"a regular file", "exec 3<init.cfg;"},
        {"a UDP socket", "exec 3<>/dev/udp/127.0.0.1/9;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        const int status = serve_in(
            dir, "timeout 10 bash -c '" + c.fd3 + " LISTEN_PID=$$ LISTEN_FDS=1 " + serve + "'",
            err);
        EXPECT_EQ(status, 2) << err;
        EXPECT_NE(err.find("is not a listening TCP socket"), std::string::npos) << err;
    }
}

TEST(Serve, StandardInputIsTheSettingsOrTheClientNotBoth) {
    Scratch dir;
    std::string err;
    const int status = serve_in(dir,
                                "(cat init.cfg; printf '*IDN?\\n') | timeout 10 " +
                                    std::string(ZRN_BINARY) + " serve - --simulate --listen stdio",
                                err);
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(err.find("cannot both be standard input"), std::string::npos) << err;
}

TEST(Serve, AStdioServerWhoseOutputFailsEndsWithStatusTwo) {
    Scratch dir;
    int status = -1;
    const std::string err =
        e2e::shell("cd '" + dir.path().string() + "' && printf '*IDN?\\n' | timeout 10 " +
                       ZRN_BINARY + " serve --simulate --listen stdio 2>&1 >/dev/full",
                   &status);
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(err.find("standard output"), std::string::npos) << err;
}

TEST(Serve, ATraceThatCannotBeWrittenIsSaidOnceAndServingGoesOn) {
    Scratch dir;
    // A file-size limit of one block: the header fits, the first words do not.
    int status = -1;
    const std::string out =
        e2e::shell("cd '" + dir.path().string() +
                       "' && (ulimit -f 1; printf 'FREQ 900.125 MHZ\\nFREQ 901 "
                       "MHZ;SYST:ERR?;*ESR?;FREQ?\\n' | "
                       "timeout 10 " +
                       ZRN_BINARY + " serve --simulate --listen stdio --trace t.vcd) 2>err.txt",
                   &status);
    const std::string err = e2e::shell("cat '" + (dir / "err.txt").string() + "'");
    EXPECT_EQ(status, 0) << out << err;
    // The device error, its bit, and the chip still driven.
    EXPECT_EQ(out.rfind("105,\"Trace not written; the trace file ", 0), 0u) << out << err;
    EXPECT_NE(out.find("t.vcd could not be written: File too large\";8;901000000.000\n"),
              std::string::npos)
        << out << err;
    std::size_t said = 0;
    for (std::size_t at = err.find("could not be written"); at != std::string::npos;
         at = err.find("could not be written", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << err;
}

// A list's dwells, one a channel, as the wire's trace shows them: from the
// fall of one hop's strobe to the latch of the next hop's A word, each hop
// waits its own dwell (and the next word's bits, under a millisecond here).
TEST(Serve, EachHopOfAListDwellsAsGivenOnTheWire) {
    Scratch dir;
    int status = -1;
    const std::string out = e2e::shell(
        "cd '" + dir.path().string() +
            "' && printf 'LIST:FREQ 900.125 MHZ,901 MHZ;:LIST:DWEL 10 MS,40 MS;:LIST:COUN 2;"
            ":FREQ:MODE LIST;:INIT;*OPC?;SYST:ERR?\\n' | timeout 20 " +
            ZRN_BINARY + " serve --simulate --listen stdio --bit-period 10 --trace t.vcd",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "1;0,\"No error\"\n");
    const auto trace = zrn::test::vcd::parse(zrn::test::read_file(dir / "t.vcd"));
    // D, C, B and A on the first hop, then the A word alone.
    ASSERT_EQ(trace.words.size(), 7u);
    std::vector<int64_t> waits_ms;
    for (std::size_t i = 4; i < trace.words.size(); ++i) {
        const auto& before = trace.words[i - 1];
        waits_ms.push_back(
            (trace.words[i].latched_us - before.latched_us - before.strobe_high_us) / 1000);
    }
    ASSERT_EQ(waits_ms.size(), 3u);
    EXPECT_GE(waits_ms[0], 10);
    EXPECT_GE(waits_ms[1], 40);
    EXPECT_GE(waits_ms[2], 10);
    // Each its own: the short ones are not the long one's.
    EXPECT_LT(waits_ms[0], 40);
    EXPECT_LT(waits_ms[2], 40);
}

}  // namespace

namespace {

// The real binary as a stdio server on an emulated port, spoken to a line
// at a time while the test moves the port's lock line.
class StdioServer {
  public:
    StdioServer(const Scratch& dir, const fs::path& root, const std::string& options) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
            ::setenv("ZRN_FAKE_PPDEV_ROOT", root.c_str(), 1);
            ::setenv("LD_PRELOAD", ZRN_FAKE_PPDEV, 1);
            const std::string asan =
                std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                ":verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
            const std::string err = (dir / "serve.err").string();
            if (std::freopen(err.c_str(), "w", stderr) == nullptr) ::_exit(127);
            const std::string command =
                std::string(ZRN_BINARY) + " serve --listen stdio " + options;
            ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }
    ~StdioServer() {
        std::fclose(to_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::fclose(from_);
    }
    void send(const std::string& line) {
        std::fputs((line + "\n").c_str(), to_);
        std::fflush(to_);
    }
    std::string ask(const std::string& line) {
        send(line);
        char buffer[65536];
        if (std::fgets(buffer, sizeof buffer, from_) == nullptr) return "(no answer)";
        std::string got = buffer;
        if (!got.empty() && got.back() == '\n') got.pop_back();
        return got;
    }
    // Asks until the answer holds `text`, for up to `seconds`.
    bool until(const std::string& line, const std::string& text, int seconds) {
        for (int i = 0; i < seconds * 50; ++i) {
            if (ask(line).find(text) != std::string::npos) return true;
            ::usleep(20'000);
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

// --relock on an emulated parallel port whose lock line interrupts: the
// line the test drops is seen at once, the words go out again until the
// line is back, and ABOR stops the retries.
TEST(Serve, RelockOnAnEmulatedPortWithLockEvents) {
    Scratch dir;
    const fs::path root = dir / "machine";
    zrn::fake::PortFiles ports(root, {0x378});
    auto& device = ports.device(0);
    device.set_lock(true);
    std::string log;
    {
        StdioServer server(dir, root, "--relock");
        const std::string locked = server.ask("FREQ 900.125 MHZ;LOCK:TIME?;LOCK?");
        EXPECT_EQ(locked.substr(locked.size() - 2), ";1") << locked;
        device.set_lock(false);
        // The first retry's watch sees no lock in 1200 ms; the second goes
        // out 100 ms later, and the line comes back during its watch.
        EXPECT_TRUE(server.until("LOCK:LOG?", "retry 2 of 5", 5)) << server.ask("LOCK:LOG?");
        device.set_lock(true);
        EXPECT_TRUE(server.until("LOCK:LOG?", "relocked on retry 2", 5)) << server.ask("LOCK:LOG?");
        EXPECT_EQ(server.ask("LOCK?"), "1");
        // Lost again: ABOR wins over the retries.
        device.set_lock(false);
        for (int i = 0; i < 250; ++i) {
            log = server.ask("LOCK:LOG?");
            if (count_of(log, "lock lost") == 2 && count_of(log, "retry 1 of 5") == 2) break;
            ::usleep(20'000);
        }
        EXPECT_EQ(count_of(log, "retry 1 of 5"), 2u) << log;
        server.send("ABOR");
        log = server.ask("LOCK:LOG?");
        EXPECT_TRUE(log.ends_with(" stopped: ABORt\"")) << log;
        ::usleep(1'500'000);  // past a watch and a backoff: no retry after ABOR
        EXPECT_EQ(server.ask("LOCK:LOG?"), log);
        EXPECT_EQ(server.ask("LOCK?"), "0");
        EXPECT_EQ(server.ask("SYST:ERR?"), "0,\"No error\"");
    }
    // One line each on standard error.
    std::ifstream err(dir / "serve.err");
    const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(count_of(said, "zrn5130 serve: relock: lock lost\n"), 2u) << said;
    EXPECT_EQ(count_of(said, "zrn5130 serve: relock: retry "), 3u) << said;
    EXPECT_EQ(count_of(said, "zrn5130 serve: relock: relocked on retry 2, lock time "), 1u) << said;
    EXPECT_EQ(count_of(said, "zrn5130 serve: relock: stopped: ABORt\n"), 1u) << said;
    EXPECT_EQ(device.data() & 0x07, 0);
}
