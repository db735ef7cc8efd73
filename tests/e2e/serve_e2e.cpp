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

}  // namespace
