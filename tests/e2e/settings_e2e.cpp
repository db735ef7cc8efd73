// Settings files with the real program: init.cfg at start-up, F9 and F8.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/example.h"
#include "support/files.h"
#include "support/scratch.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

using zrn::test::read_file;

// A scratch directory holding a copy of the example init.cfg.
struct ScratchDir : zrn::test::TempDir {
    ScratchDir() : TempDir("zrn-e2e") { zrn::test::put_example(path()); }
};

// Waits until the file holds what is expected (the program may still be
// writing it when the screen has moved on).
bool wait_for_file(const fs::path& name, const std::string& expected, int timeout_ms = 5000) {
    return e2e::wait_until([&] { return read_file(name) == expected; }, timeout_ms);
}

void save_as(e2e::TmuxSession& t, const std::string& name) {
    t.keys({"F9"});
    ASSERT_TRUE(t.wait_for("Enter the filename you wish to save: ")) << t.capture().dump();
    t.type(name);
    t.keys({"Enter"});
}

TEST(SettingsFile, StartupLoadThenSaveAndLoadByName) {
    ScratchDir dir;
    const std::string example = read_file(dir / "init.cfg");
    ASSERT_EQ(example.size(), 115u);
    e2e::TmuxSession t(std::string(ZRN_BINARY) + " --simulate", 80, 25, dir.path().string());

    ASSERT_TRUE(t.wait_for("init.cfg  file has been found and is being loaded.", 10000))
        << t.capture().dump();
    ASSERT_TRUE(t.wait_for("Parallel port #1 is selected.")) << t.capture().dump();
    auto screen = t.capture();
    EXPECT_EQ(screen.text(1, 8, 8), "init.cfg");
    EXPECT_EQ(screen.at(1, 8).bg, 1);
    EXPECT_EQ(screen.at(10, 8).bg, 6);
    EXPECT_EQ(screen.at(10, 8).fg, 14);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();

    // What was loaded is saved byte for byte.
    save_as(t, "copy.cfg");
    EXPECT_TRUE(wait_for_file(dir / "copy.cfg", example)) << read_file(dir / "copy.cfg");

    // A charge-pump step changes CN (line 10); the save shows it.
    t.keys({"u"});
    save_as(t, "stepped.cfg");
    std::string stepped = example;
    stepped.replace(stepped.find("\r\n128\r\n") + 2, 3, "129");
    EXPECT_TRUE(wait_for_file(dir / "stepped.cfg", stepped)) << read_file(dir / "stepped.cfg");

    // Loading the copy brings CN back, and a new save shows it.
    t.keys({"F8"});
    ASSERT_TRUE(t.wait_for("Enter the filename you wish to load: ")) << t.capture().dump();
    t.type("copy.cfg");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("copy.cfg  file has been found and is being loaded."))
        << t.capture().dump();
    ASSERT_TRUE(t.wait_for("Parallel port #1 is selected.")) << t.capture().dump();
    screen = t.capture();
    EXPECT_EQ(screen.at(1, 9).bg, 1);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    save_as(t, "again.cfg");
    EXPECT_TRUE(wait_for_file(dir / "again.cfg", example)) << read_file(dir / "again.cfg");

    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

TEST(SettingsFile, MissingInitCfgIsReportedAndAKeyGoesOn) {
    ScratchDir dir;
    fs::remove(dir / "init.cfg");
    e2e::TmuxSession t(std::string(ZRN_BINARY) + " --simulate", 80, 25, dir.path().string());
    ASSERT_TRUE(t.wait_for("File cannot be opened!  Press any key", 10000)) << t.capture().dump();
    t.keys({"Space"});
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 5000)) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
}

}  // namespace
