// The terminal itself against the real program: the notice of a small
// terminal, keys sent as escape sequences under a terminal type that does not
// describe them, a stop and continue from outside, a terminal that cannot
// address the cursor, the colours on terminals of 256, 8 and no colours, and
// a screen another program wrote on; pasted text, typed only where a line or
// a value is being typed, the paste mode given back at the end, and the
// cursor where the exit's clear put it on a terminal without an alternate
// screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/example.h"
#include "support/files.h"
#include "support/scratch.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

struct ScratchDir : zrn::test::TempDir {
    ScratchDir() : TempDir("zrn-terminal-e2e") {}
};

std::string program() {
    return std::string(ZRN_BINARY) + " --simulate";
}

TEST(Terminal, WhileTooSmallTheNoticeIsLegibleAndOnlyCtrlQActs) {
    e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    t.keys({"F1", "Enter"});  // typing into the VCO cell
    ASSERT_TRUE(t.wait_for("ENTER NEW DATA")) << t.capture().dump();

    t.resize(70, 20);
    ASSERT_TRUE(t.wait_for("Please enlarge the terminal to 80 x 25 (it is 70 x 20)."))
        << t.capture().dump();
    const auto notice = t.capture();
    EXPECT_EQ(notice.text(1, 1, 70),
              "Please enlarge the terminal to 80 x 25 (it is 70 x 20). Ctrl-Q quits. ")
        << "the way out, on the notice's line";
    EXPECT_EQ(notice.at(1, 1).fg, 7) << "light grey";
    EXPECT_EQ(notice.at(1, 1).bg, 0) << "on black";
    t.type("7");
    t.keys({"Enter"});
    // Nothing on the screen shows that ignored keys were read: give the
    // program time to read (and ignore) them before it is enlarged.
    e2e::sleep_ms(300);

    t.resize(80, 25);
    ASSERT_TRUE(t.wait_for("ENTER NEW DATA")) << t.capture().dump();
    t.type("5");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for_at(33, 2, "5       ")) << t.capture().dump();

    // Back to the main loop, where Ctrl-Q still ends the program while small.
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("Press any key to continue.")) << t.capture().dump();
    t.type("x");
    ASSERT_TRUE(t.wait_for(" F8:LOAD FILE")) << t.capture().dump();
    t.resize(70, 20);
    ASSERT_TRUE(t.wait_for("Please enlarge the terminal")) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

// screen's terminal description knows no modified keys, yet they arrive in
// xterm's form; each must still be one key that acts as on a PC.
TEST(Terminal, ModifiedKeysUnderScreenAreEachOneKey) {
    e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES, "screen");
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    ASSERT_EQ(t.capture().text(33, 6, 8), "128     ") << "main charge-pump current CN";

    // Alt-u is not Escape then "u", Ctrl-Left's ";" does not open the editor.
    // A plain "j" after them steps CN down once: when 127 shows, they have
    // all been read, and none of them may have acted (a "u" read from Alt-u
    // would leave 128, an open editor would take the "j").
    t.keys({"M-u", "C-Left", "S-F5", "C-F1"});
    t.type("j");
    t.wait_for_at(33, 6, "127     ");
    auto screen = t.capture();
    EXPECT_EQ(screen.text(33, 6, 8), "127     ") << screen.dump();
    EXPECT_TRUE(screen.contains(" F8:LOAD FILE")) << screen.dump();

    t.keys({"F1", "Enter"});
    ASSERT_TRUE(t.wait_for("ENTER NEW DATA")) << t.capture().dump();
    t.type("9");
    t.keys({"C-Left", "S-Up", "S-F5", "C-F1", "M-F3", "M-u", "M-7"});
    t.type("0");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("ENTER-TO MOD FIELD")) << t.capture().dump();
    EXPECT_EQ(t.capture().text(33, 2, 8), "90      ") << t.capture().dump();
}

// Another program left mouse and focus reports on: they are turned off, and
// reports or answers that still come (and paste markers) never act as keys.
TEST(Terminal, MouseReportsAndTerminalAnswersDoNotActAsKeys) {
    e2e::TmuxSession t("printf '\\033[?1000h\\033[?1006h\\033[?1004h'; " + program(), 80, 25,
                       ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    EXPECT_EQ(t.pane_format("#{mouse_any_flag}#{mouse_sgr_flag}"), "00");
    EXPECT_EQ(t.pane_format("#{keypad_cursor_flag}"), "1");
    ASSERT_EQ(t.capture().text(33, 6, 8), "128     ") << "main charge-pump current CN";

    // Each of these holds ";" (F1) or "u", "U", "D" (F10) somewhere; none
    // acts (pasted text is no command either), and the "j" typed after them
    // steps CN down once.
    const char* const reports[] = {
        "\x1b[M ;u",                         // X10 click
        "\x1b[M#;u",                         // X10 release
        "\x1b[<0;59;21M\x1b[<0;59;21m",      // SGR click
        "\x1b[32;59;21M",                    // urxvt click
        "\x1b[I\x1b[O",                      // focus in and out
        "\x1b]11;rgb:UUUU/DDDD/uuuu\x1b\\",  // colour answer, ended by ST
        "\x1b]10;rgb:UUUU/DDDD/uuuu\x07",    // ... and by BEL
        "\x1bP1$r0;u;Dm\x1b\\",              // DCS answer
        "\x1b[200~uj;D\x1b[201~",            // pasted text
    };
    for (const char* r : reports) {
        t.send_bytes(r);
        e2e::sleep_ms(50);
    }
    t.type("j");
    ASSERT_TRUE(t.wait_for_at(33, 6, "127     ")) << t.capture().dump();
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    const auto screen = t.capture();
    EXPECT_EQ(screen.text(33, 6, 8), "127     ") << screen.dump();
    EXPECT_TRUE(screen.contains(" F8:LOAD FILE")) << screen.dump();

    // A sequence split by a slow link is still one key: Ctrl-Left, with no
    // "5" or "D" (F10) leaking out.
    t.send_bytes("\x1b[1;");
    e2e::sleep_ms(60);
    t.send_bytes("5D");
    t.type("j");
    ASSERT_TRUE(t.wait_for_at(33, 6, "126     ")) << t.capture().dump();
    EXPECT_TRUE(t.capture().contains(" F8:LOAD FILE")) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

// Keys typed during the greeting keep their timing: Escape, a pause, then
// "w" is Escape and "w" (not Alt-W, which quits), and Escape, a pause, then
// "u" steps CN up once.
TEST(Terminal, KeysTypedDuringTheGreetingKeepTheirTiming) {
    e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for("ZRN5130", 5000)) << t.capture().dump();
    t.keys({"Escape"});
    e2e::sleep_ms(300);
    t.type("w");
    t.keys({"Escape"});
    e2e::sleep_ms(300);
    t.type("u");
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(33, 6, "129     ")) << t.capture().dump();
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    EXPECT_TRUE(t.capture().contains(" F8:LOAD FILE")) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

TEST(Terminal, StopAndContinueGiveBackTheProgramsModesAndScreen) {
    e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    const auto before = t.capture();
    const int pid = t.pid();
    ASSERT_GT(pid, 0);

    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::stopped(pid); }, 2000, 20));
    // What a job-control shell does meanwhile: its own modes back, and a
    // line of its own on the screen.
    const std::string tty = t.tty_path();
    // Its keypad and mouse modes too, as another program run meanwhile may.
    e2e::shell(
        "stty -F " + tty +
        " sane; printf '\\033[?1l\\033>\\033[?1000h\\r\\n[1]+  Stopped  zrn5130\\r\\n$ ' > " + tty);
    ASSERT_TRUE(t.wait_for("Stopped  zrn5130")) << t.capture().dump();
    ASSERT_EQ(kill(pid, SIGCONT), 0);

    EXPECT_TRUE(e2e::wait_until([&] { return before.same_as(t.capture()); }, 3000))
        << "before:\n"
        << before.dump() << "after:\n"
        << t.capture().dump();
    EXPECT_EQ(t.pane_format("#{keypad_cursor_flag}#{keypad_flag}#{mouse_any_flag}"), "110");
    // A key acts at once, without Enter.
    t.keys({"F4"});
    ASSERT_TRUE(t.wait_for("ARROW & TAB KEYS", 2000)) << t.capture().dump();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for(" F8:LOAD FILE")) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    const std::string modes = t.tty_modes();
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
}

// The notice fits a narrow terminal, and one that does not know its size
// (0 x 0, as a serial console) is told how to set it; once set, the screen
// comes.
TEST(Terminal, TheNoticeFitsANarrowTerminalAndTellsHowToSetAnUnknownSize) {
    {
        e2e::TmuxSession t(program(), 30, 10, ZRN_EXAMPLES);
        ASSERT_TRUE(t.wait_for("80 x 25 (it is 30 x 10).")) << t.capture().dump();
        EXPECT_EQ(t.capture().text(1, 1, 30), "Please enlarge the terminal to")
            << t.capture().dump();
    }
    e2e::TmuxSession t("stty rows 0 cols 0; " + program(), 80, 25, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for("The size of this terminal is unknown.")) << t.capture().dump();
    EXPECT_TRUE(t.capture().contains("stty rows 25 cols 80")) << t.capture().dump();
    e2e::shell("stty -F " + t.tty_path() + " rows 25 cols 80");
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

// A scratch directory with the example settings, the main charge-pump
// current out of range so that its ERROR flag shows.
struct ErrorFlagDir : ScratchDir {
    ErrorFlagDir() {
        zrn::test::write_file(path() / "init.cfg", zrn::test::example_with_lines({{10, "300"}}));
    }
};

// The message area is brown wherever there are colours: on a terminal of 256
// the palette's brown (130), not ANSI colour 3, which many terminals show
// as yellow or olive, under yellow text.  Without colours the help bar, the
// box being typed in and the ERROR flags still stand out from the panes.
TEST(Terminal, ColoursOnTerminalsOf256AndOf8AndOfNone) {
    struct Case {
        const char* term;
        int brown;   // the terminal's colour number for the message area
        int yellow;  // and for its yellow text
    };
    for (const Case& c : {Case{"tmux-256color", 130, 227}, Case{"screen", 3, 3}}) {
        SCOPED_TRACE(c.term);
        e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES, c.term);
        ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
        t.keys({"F9"});
        ASSERT_TRUE(t.wait_for("Enter the filename you wish to save:")) << t.capture().dump();
        const auto screen = t.capture();
        EXPECT_EQ(screen.at(1, 7).bg_index, c.brown);
        EXPECT_EQ(screen.at(1, 7).fg_index, c.yellow);
        EXPECT_EQ(screen.at(1, 7).bg, 6) << "brown";
        EXPECT_EQ(screen.at(1, 7).fg, 14) << "yellow";
        EXPECT_EQ(screen.at(1, 2).bg, 1) << "the main pane, blue";
        t.keys({"Escape"});
        t.keys({"C-q"});
        ASSERT_TRUE(t.wait_exit());
    }

    ErrorFlagDir dir;
    e2e::TmuxSession t(program(), 80, 25, dir.path().string(), "vt100");
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_for_at(33, 6, "ERROR")) << t.capture().dump();
    auto screen = t.capture();
    const e2e::TermCell& flag = screen.at(33, 6);
    const e2e::TermCell& pane = screen.at(1, 6);
    EXPECT_TRUE(flag.underline) << "the ERROR flag";
    EXPECT_FALSE(pane.underline || pane.reverse) << "the pane around it";
    EXPECT_TRUE(screen.at(3, 24).reverse) << "the help bar";
    EXPECT_FALSE(screen.at(1, 12).reverse) << "the auxiliary pane";

    t.keys({"F1", "Enter"});  // the VCO frequency's box, to type in
    ASSERT_TRUE(t.wait_for("ENTER NEW DATA")) << t.capture().dump();
    t.type("9");
    ASSERT_TRUE(t.wait_for_at(33, 2, "9")) << t.capture().dump();
    screen = t.capture();
    EXPECT_TRUE(screen.at(33, 2).reverse) << "the typed digit";
    EXPECT_TRUE(screen.at(36, 2).reverse) << "the rest of the box";
    EXPECT_FALSE(screen.at(20, 2).reverse) << "the pane";
}

// What another program writes on the terminal (wall, a background job) is
// gone after Ctrl-L, and after a screen that clears the whole terminal.
TEST(Terminal, CtrlLAndAWholeScreenClearRepairAScreenWrittenOn) {
    e2e::TmuxSession t(program(), 80, 25, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    const auto before = t.capture();
    // Two rows scrolled off, and a line over the top row.
    const std::string scribble =
        "printf '\\033[25;1H\\n\\n\\033[1;1HBroadcast message' > " + t.tty_path();

    e2e::shell(scribble);
    ASSERT_TRUE(t.wait_for("Broadcast message")) << t.capture().dump();
    t.keys({"C-l"});
    EXPECT_TRUE(e2e::wait_until([&] { return before.same_as(t.capture()); }, 3000))
        << t.capture().dump();

    // Modes left on by the other program: reverse bold text, the
    // line-drawing set, insert mode.  The repaint shows every cell as before.
    const auto same_look = [](const e2e::TermScreen& a, const e2e::TermScreen& b) {
        if (!a.same_as(b)) return false;
        for (int row = 1; row <= 25; ++row) {
            for (int col = 1; col <= 80; ++col) {
                const e2e::TermCell& x = a.at(col, row);
                const e2e::TermCell& y = b.at(col, row);
                if (x.bold != y.bold || x.reverse != y.reverse || x.underline != y.underline)
                    return false;
            }
        }
        return true;
    };
    e2e::shell("printf '\\033[1;7m\\033(0\\033[4h\\033[3;1Hqqqq' > " + t.tty_path());
    ASSERT_TRUE(e2e::wait_until([&] { return !before.same_as(t.capture()); }, 3000));
    t.keys({"C-l"});
    EXPECT_TRUE(e2e::wait_until([&] { return same_look(before, t.capture()); }, 3000))
        << t.capture().dump();

    t.keys({"F5"});
    ASSERT_TRUE(t.wait_for("ESC:RETURN TO MAIN MENU")) << t.capture().dump();
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    const auto bit_map = t.capture();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for(" F8:LOAD FILE")) << t.capture().dump();
    e2e::shell(scribble);
    ASSERT_TRUE(t.wait_for("Broadcast message")) << t.capture().dump();
    t.keys({"F5"});  // the bit map clears the whole screen
    EXPECT_TRUE(e2e::wait_until([&] { return bit_map.same_as(t.capture()); }, 3000))
        << t.capture().dump();
    t.keys({"Escape"});
    EXPECT_TRUE(e2e::wait_until([&] { return before.same_as(t.capture()); }, 3000))
        << t.capture().dump();
    t.keys({"C-q"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

TEST(Terminal, TerminalThatCannotAddressTheCursorIsRefused) {
    ScratchDir scratch;
    const fs::path& dir = scratch.path();
    e2e::TmuxSession untouched("true", 80, 25, dir.string(), "dumb");
    e2e::TmuxSession t(program() + " 2>stderr.txt", 80, 25, dir.string(), "dumb");
    ASSERT_TRUE(t.wait_exit(5000)) << t.capture().dump();
    EXPECT_EQ(t.exit_status(), 2);
    std::ifstream in(dir / "stderr.txt");
    std::string message;
    std::getline(in, message);
    EXPECT_EQ(message, "zrn5130: terminal type 'dumb' cannot address the cursor (check TERM)");
    ASSERT_TRUE(untouched.wait_exit(5000));
    EXPECT_EQ(t.tty_modes(), untouched.tty_modes());
}

// A scratch directory with the example init.cfg: files saved by a test land
// there and nowhere else.
struct SettingsDir : ScratchDir {
    SettingsDir() { zrn::test::put_example(path()); }
    std::size_t files() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path()))
            ++n;
        return n;
    }
    std::string read(const std::string& name) const { return zrn::test::read_file(*this / name); }
};

// Pasted words in the command loop run nothing: not F9 (a file named after
// them), not F10, not a charge-pump hotkey; a key typed after the paste
// acts.  At the F9 prompt a pasted name is typed, up to its line end; what
// the paste holds after that is dropped.  In a value cell pasted digits are
// typed.
TEST(Pastes, ArePastedTextOnlyWhereTextIsTyped) {
    SettingsDir dir;
    e2e::TmuxSession t(program(), 80, 25, dir.path().string());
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
    EXPECT_TRUE(fs::exists(dir / "pasted.cfg"));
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
                           dir.path().string());
        ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
        if (by_signal) {
            ASSERT_EQ(kill(t.pid(), SIGTERM), 0);
        } else {
            t.keys({"C-q"});
        }
        ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(dir / "ended"); }));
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
        e2e::TmuxSession t(program() + "; echo $? > ended; sleep 30", 80, 25, dir.path().string(),
                           term);
        ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
        t.keys({"C-q"});
        ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(dir / "ended"); }));
        EXPECT_EQ(dir.read("ended"), "0\n");
        EXPECT_EQ(t.pane_format("#{cursor_x},#{cursor_y}"), "0,0");
        const auto screen = t.capture();
        for (int row = 1; row <= 25; ++row)
            EXPECT_EQ(screen.text(1, row, 80), std::string(80, ' ')) << row << screen.dump();
    }
}

}  // namespace
