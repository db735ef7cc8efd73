// Text from outside as it may be shown: untouched when it prints, else in
// the shell's $'...' form that gives the bytes back.
#include "core/printable.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "harness.h"

namespace zrn {
namespace {

TEST(Printable, ControlCharactersAndStrayBytesAreQuotedTheRestIsNot) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"init.cfg", "init.cfg"},
        {"", ""},
        // Printable text keeps its quotes, backslashes and UTF-8 as they are.
        {"it's a\\b.cfg", "it's a\\b.cfg"},
        {"caf\xC3\xA9.cfg", "caf\xC3\xA9.cfg"},
        {"\xE2\x82\xAC \xF0\x9F\x93\xA1", "\xE2\x82\xAC \xF0\x9F\x93\xA1"},
        // The title-setting, screen-clearing name of the field report.
        {"nosuch\x1b]0;PWNED\a\x1b[2J", "$'nosuch\\e]0;PWNED\\a\\e[2J'"},
        {"a\tb\nc\rd\be\vf\fg", "$'a\\tb\\nc\\rd\\be\\vf\\fg'"},
        {std::string("nul\0x", 5), "$'nul\\x00x'"},
        {"del\x7F", "$'del\\x7F'"},
        // Once quoted, ' and \ are escaped too.
        {"it's\x01\\", "$'it\\'s\\x01\\\\'"},
        // C1 controls, raw (8-bit CSI) and as UTF-8 (U+009B), and a
        // right-to-left override.
        {"x\x9B"
         "2J",
         "$'x\\x9B2J'"},
        {"x\xC2\x9B"
         "2J",
         "$'x\\xC2\\x9B2J'"},
        {"abc\xE2\x80\xAEgpj.exe", "$'abc\\xE2\\x80\\xAEgpj.exe'"},
        // Bytes that are no UTF-8: stray, overlong, surrogate, cut short.
        {"\xFF.cfg", "$'\\xFF.cfg'"},
        {"\xC0\xAF", "$'\\xC0\\xAF'"},
        {"\xED\xA0\x80", "$'\\xED\\xA0\\x80'"},
        {"ab\xE2\x82", "$'ab\\xE2\\x82'"},
        {"\xF4\x90\x80\x80", "$'\\xF4\\x90\\x80\\x80'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printable(c.text), c.shown);
    }
}

// What bash makes of a word.
std::string bash_word(const std::string& word) {
    test::TempDir dir;
    const std::string script = (dir.path() / "s.sh").string();
    std::ofstream(script, std::ios::binary) << "printf %s " << word;
    const std::string command = "bash " + script;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "(bash did not start)";
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The quoted form is a shell word for the very bytes, and has no byte a
// terminal acts on.
TEST(Printable, TheShellGivesBackTheBytesOfTheQuotedForm) {
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
    std::mt19937 random(5130);
    std::string batch;
    std::string words;
    for (int i = 0; i < 40; ++i) {
        // Led by a control character, so that every one is quoted.
        std::string text = "\x01<";
        const int length = static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k) {
            // Mostly the bytes that need care.
            const char pool[] = {'\x1b', '\a',   '\n',   '\'',   '\\',   '"',    '$',    ' ',   'a',
                                 '\x7F', '\xC2', '\x9B', '\xFF', '\xE2', '\x80', '\xAE', '\x01'};
            text += pool[random() % sizeof pool];
        }
        text += '>';
        const std::string shown = printable(text);
        for (const char c : shown) {
            const auto b = static_cast<unsigned char>(c);
            ASSERT_FALSE(b < 0x20 || b == 0x7F) << shown;
        }
        batch += text;
        words += shown + " ";
    }
    // printf reuses its format for each further word.
    EXPECT_EQ(bash_word(words), batch);
}

}  // namespace
}  // namespace zrn
