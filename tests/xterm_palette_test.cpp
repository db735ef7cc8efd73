// Asking an xterm for a palette entry at start: what is taken from its
// answer (it goes back to the terminal at the end) and how long it waits.
#include "platform/terminal/xterm_palette.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace zrn {
namespace {

TEST(XtermPalette, OnlyAColourAsXtermReportsOneIsTaken) {
    const struct {
        std::string answer;
        std::optional<std::string> colour;
    } cases[] = {
        {"\x1b]4;130;rgb:afaf/5f5f/0000\x07", "rgb:afaf/5f5f/0000"},
        {"u\x1b]4;130;rgb:a/5/0\x1b\\\x1b[?64;1c", "rgb:a/5/0"},
        {"\x1b]4;13;rgb:afaf/5f5f/0000\x07", std::nullopt},         // another entry
        {"\x1b]4;130;rgb:afaf/5f5f/0000", std::nullopt},            // never ended
        {"\x1b]4;130;rgb:ff/ff/ff\x1b]0;title\x07", std::nullopt},  // cut by another string
        {"\x1b]4;130;rgb:fffff/0/0\x07", std::nullopt},
        {"\x1b]4;130;rgb:ff/ff\x07", std::nullopt},
        {"\x1b]4;130;rgb:ff//ff\x07", std::nullopt},
        {"\x1b]4;130;rgb:ff/ff/ff/ff\x07", std::nullopt},
        {"\x1b]4;130;rgb:ff/ff/fg\x07", std::nullopt},
        {"\x1b]4;130;#ffffff\x07", std::nullopt},
        {"\x1b]4;130;rgb:ff/ff/ff;\x1b[2J\x07", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(reported_colour(c.answer, 130), c.colour);
    }
    EXPECT_EQ(set_palette_entry(130, "rgb:aa/55/00"), "\x1b]4;130;rgb:aa/55/00\x07");
}

struct Pty {
    Pty() { ok = ::openpty(&terminal, &program, nullptr, nullptr, nullptr) == 0; }
    ~Pty() {
        if (!ok) return;
        ::close(program);
        ::close(terminal);
    }
    bool ok = false;
    int terminal = -1;  // the terminal's side
    int program = -1;   // the program's
};

std::string read_query(int fd) {
    std::string got;
    char buffer[64];
    while (got.find("\x1b[c") == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// An xterm answers the colour and then the attributes: the wait ends with
// the attributes, and keys typed meanwhile are kept with the answers.
TEST(XtermPalette, TheAnswersEndTheWaitAndTypedKeysAreKept) {
    Pty pty;
    ASSERT_TRUE(pty.ok);
    std::string query;
    std::thread xterm([&] {
        query = read_query(pty.terminal);
        const std::string answer = "j\x1b]4;130;rgb:afaf/5f5f/0000\x07\x1b[?64;1;2c";
        ASSERT_EQ(::write(pty.terminal, answer.data(), answer.size()),
                  static_cast<ssize_t>(answer.size()));
    });
    const auto start = std::chrono::steady_clock::now();
    const XtermAnswers answers = ask_xterm(pty.program, pty.program, 130, 5000);
    const auto took = std::chrono::steady_clock::now() - start;
    xterm.join();
    EXPECT_EQ(query, "\x1b]4;130;?\x07\x1b[c");
    EXPECT_TRUE(answers.answered);
    EXPECT_EQ(answers.colour, "rgb:afaf/5f5f/0000");
    EXPECT_EQ(answers.input, "j\x1b]4;130;rgb:afaf/5f5f/0000\x07\x1b[?64;1;2c");
    EXPECT_LT(took, std::chrono::seconds(4));
}

// A terminal that keeps its palette to itself still answers the attributes;
// one that answers nothing is waited for until the time is out.
TEST(XtermPalette, ATerminalThatDoesNotAnswerIsNoXterm) {
    {
        Pty pty;
        ASSERT_TRUE(pty.ok);
        std::thread terminal([&] {
            read_query(pty.terminal);
            ASSERT_EQ(::write(pty.terminal, "\x1b[?1;2c", 7), 7);
        });
        const XtermAnswers answers = ask_xterm(pty.program, pty.program, 130, 5000);
        terminal.join();
        EXPECT_TRUE(answers.answered);
        EXPECT_FALSE(answers.colour.has_value());
    }
    Pty pty;
    ASSERT_TRUE(pty.ok);
    const XtermAnswers answers = ask_xterm(pty.program, pty.program, 130, 100);
    EXPECT_FALSE(answers.answered);
    EXPECT_FALSE(answers.colour.has_value());
}

}  // namespace
}  // namespace zrn
