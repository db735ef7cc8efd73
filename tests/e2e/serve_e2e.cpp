// zrn5130 serve driven by a VISA client (pyvisa over TCP, and a pipe), on the
// simulated link and on an emulated parallel port with the board behind it.
// The client is tests/server/serve_pyvisa.py; skipped without pyvisa.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "fake_ppdev.h"
#include "support/example.h"
#include "support/scratch.h"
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
    const std::string output = e2e::shell("/usr/bin/python3 '" + script + "' '" + ZRN_BINARY +
                                              "' '" + dir.path().string() + "' 2>&1",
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

}  // namespace
