// What the program asks of the terminal beyond the screen, against the real
// program in tmux: pasted text marked as such, typed only where a line or a
// value is being typed; the mode given back at the end; and the cursor
// where the exit's clear put it on a terminal without an alternate screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory with the example init.cfg: files saved by a test land
// there and nowhere else.
struct SettingsDir {
    SettingsDir() {
        std::string pattern = (fs::temp_directory_path() / "zrn-modes-e2e-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
        fs::copy_file(fs::path(ZRN_EXAMPLES) / "init.cfg", path / "init.cfg");
    }
    ~SettingsDir() { fs::remove_all(path); }
    SettingsDir(const SettingsDir&) = delete;
    SettingsDir& operator=(const SettingsDir&) = delete;
    std::size_t files() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path))
            ++n;
        return n;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path path;
};

std::string program() {
    return std::string(ZRN_BINARY) + " --simulate";
}

// Pasted words in the command loop run nothing: not F9 (a file named after
// them), not F10, not a charge-pump hotkey; a key typed after the paste
// acts.  At the F9 prompt a pasted name is typed, up to its line end; what
// the paste holds after that is dropped.  In a value cell pasted digits are
// typed.
TEST(Pastes, ArePastedTextOnlyWhereTextIsTyped) {
    SettingsDir dir;
    e2e::TmuxSession t(program(), 80, 25, dir.path.string());
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    ASSERT_EQ(t.capture().text(33, 6, 8), "128     ") << "main charge-pump current CN";

    t.paste("uU;D C B\nAjJ\n");
    e2e::sleep_ms(300);
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    auto screen = t.capture();
    EXPECT_EQ(screen.text(33, 6, 8), "128     ") << screen.dump();
    EXPECT_TRUE(screen.contains(" F8:LOAD FILE")) << screen.dump();
    EXPECT_EQ(dir.files(), 1u) << "no settings file saved";
    t.type("j");
    ASSERT_TRUE(t.wait_for_at(33, 6, "127     ")) << t.capture().dump();

    t.keys({"F9"});
    ASSERT_TRUE(t.wait_for("Enter the filename you wish to save: ")) << t.capture().dump();
    t.paste("pasted.cfg\njjj;");
    ASSERT_TRUE(t.wait_for_at(2, 24, "F1-F2:EDIT PLL #1-#2")) << t.capture().dump();
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    EXPECT_TRUE(fs::exists(dir.path / "pasted.cfg"));
    EXPECT_EQ(t.capture().text(33, 6, 8), "127     ") << "the rest of the paste ran nothing";
    EXPECT_EQ(dir.read("pasted.cfg").substr(0, 4), dir.read("init.cfg").substr(0, 4));

    t.keys({"F1", "Enter"});
    ASSERT_TRUE(t.wait_for("ENTER NEW DATA")) << t.capture().dump();
    t.paste("900.5");
    ASSERT_TRUE(t.wait_for_at(33, 2, "900.5   ")) << t.capture().dump();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("ENTER-TO MOD FIELD")) << t.capture().dump();
    EXPECT_EQ(t.capture().text(33, 2, 8), "900.5   ") << t.capture().dump();
}

// After Ctrl-Q (and after SIGTERM) the terminal no longer marks pastes: a
// line pasted to the shell's next command arrives bare.
TEST(Pastes, TheTerminalStopsMarkingThemWhenTheProgramEnds) {
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "Ctrl-Q");
        SettingsDir dir;
        e2e::TmuxSession t(program() + "; echo $? > ended; head -n 1 > after", 80, 25,
                           dir.path.string());
        ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
        if (by_signal) {
            ASSERT_EQ(kill(t.pid(), SIGTERM), 0);
        } else {
            t.keys({"C-q"});
        }
        ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(dir.path / "ended"); }));
        EXPECT_EQ(dir.read("ended"), by_signal ? "143\n" : "0\n");
        t.paste("after\n");
        ASSERT_TRUE(t.wait_exit()) << t.capture().dump();
        EXPECT_EQ(dir.read("after"), "after\n");
    }
}

// The exit clears the screen light grey on black with the cursor at (1, 1).
// On a terminal without an alternate screen (the Linux console) that screen
// stays, and so does the cursor: the shell's prompt comes at the top, not on
// the last row.  Where the terminal has one, it comes back as it was.
TEST(ExitCursor, StaysWhereTheExitsClearPutIt) {
    for (const char* term : {"linux", "tmux-256color"}) {
        SCOPED_TRACE(term);
        SettingsDir dir;
        // The shell waits after the program, as one at its prompt would: a
        // pane that ends has tmux's own line written on it.
        e2e::TmuxSession t(program() + "; echo $? > ended; sleep 30", 80, 25, dir.path.string(),
                           term);
        ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
        t.keys({"C-q"});
        ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(dir.path / "ended"); }));
        EXPECT_EQ(dir.read("ended"), "0\n");
        EXPECT_EQ(t.pane_format("#{cursor_x},#{cursor_y}"), "0,0");
        const auto screen = t.capture();
        for (int row = 1; row <= 25; ++row)
            EXPECT_EQ(screen.text(1, row, 80), std::string(80, ' ')) << row << screen.dump();
    }
}

}  // namespace
