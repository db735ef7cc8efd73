// The manual page and the bash completion cannot drift from the program's
// own usage texts: every option and every command that a usage text names
// is described in the page and completed by the completion.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/commands/command.h"
#include "app/options.h"
#include "platform/terminal/console.h"
#include "platform/terminal/key_decoder.h"
#include "support/files.h"

namespace zrn {
namespace {

std::string source_file(const std::string& name) {
    return test::read_file(std::string(ZRN_SOURCE) + "/" + name);
}

// The options a usage text names, as "--name": two dashes, a small letter,
// then small letters and dashes.
std::set<std::string> options_of(const std::string& text) {
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    std::set<std::string> out;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '-' || text[i + 1] != '-' || !lower(text[i + 2])) continue;
        std::size_t end = i + 3;
        while (end < text.size() && (lower(text[end]) || text[end] == '-'))
            ++end;
        out.insert(text.substr(i, end - i));
        i = end - 1;
    }
    return out;
}

// "--name" as roff writes it: "\-\-name", its inner dashes escaped too.
std::string roff(const std::string& option) {
    std::string out;
    for (char c : option) {
        if (c == '-') out += '\\';
        out += c;
    }
    return out;
}

TEST(ManPage, DescribesEveryOptionAndCommandOfTheUsageTexts) {
    const std::string page = source_file("doc/zrn5130.1");
    ASSERT_FALSE(page.empty()) << "doc/zrn5130.1 cannot be read";

    std::set<std::string> options = options_of(usage_text());
    for (const commands::CommandEntry& e : commands::command_table()) {
        options.merge(options_of(std::string(e.usage)));
        EXPECT_NE(page.find(".BI " + std::string(e.name) + " "), std::string::npos)
            << "the command " << e.name << " has no entry";
    }
    EXPECT_GT(options.size(), 10u);
    for (const std::string& o : options)
        EXPECT_NE(page.find(roff(o)), std::string::npos) << o << " is not in the manual page";
}

// The completion's list of options of each command, and of the program.
TEST(BashCompletion, CompletesEveryOptionOfTheUsageTexts) {
    const std::string completion = source_file("contrib/bash-completion/zrn5130");
    ASSERT_FALSE(completion.empty()) << "contrib/bash-completion/zrn5130 cannot be read";
    const auto listed = [&](const std::string& command) {
        const std::string head = "\n        " + command + ") options=\"";
        const std::size_t at = completion.find(head);
        if (at == std::string::npos) return std::string();
        const std::size_t from = at + head.size();
        return completion.substr(from, completion.find('"', from) - from);
    };
    // The program's own options stand above its list of commands.
    const std::string usage = usage_text();
    const std::set<std::string> program = options_of(usage.substr(0, usage.find("Commands")));
    EXPECT_FALSE(program.empty());
    for (const std::string& o : program)
        EXPECT_TRUE(options_of(listed("\"\"")).contains(o)) << o << " of the program";
    for (const commands::CommandEntry& e : commands::command_table()) {
        if (e.name == "help") continue;  // completes command names
        const std::set<std::string> known = options_of(listed(std::string(e.name)));
        EXPECT_FALSE(known.empty()) << e.name << " has no options line";
        for (const std::string& o : options_of(std::string(e.usage)))
            EXPECT_TRUE(known.contains(o)) << o << " of " << e.name;
        EXPECT_NE(completion.find(" " + std::string(e.name) + " |"), std::string::npos)
            << e.name << " is not among the commands found on the line";
    }
}

// A key whose scan code is the byte of a command runs that command, so the
// README and the manual page list each such key a terminal can send, by its
// scan code, and the charge-pump steps as they are.
TEST(ManPage, TheKeysThatActThroughTheirScanCodeAreListed) {
    const std::string readme = source_file("README.md");
    const std::string page = source_file("doc/zrn5130.1");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(page.empty());
    const std::set<uint8_t> command_bytes = {key::ctrl_q, key::ctrl_l, key::f1, key::f2, key::f4,
                                             key::f5,     key::f7,     key::f8, key::f9, key::f10,
                                             'u',         'U',         'j',     'J'};
    // What xterm and its kin send: Alt and a letter or digit, and the
    // function, cursor and editing keys with every modifier (2-8); the
    // function keys alone are the commands themselves.
    std::vector<std::string> sent;
    for (char c = 'a'; c <= 'z'; ++c)
        sent.push_back(std::string("\x1b") + c);
    for (char c = '0'; c <= '9'; ++c)
        sent.push_back(std::string("\x1b") + c);
    for (int m = 2; m <= 8; ++m) {
        const std::string mod = ";" + std::to_string(m);
        for (const char* final : {"P", "Q", "R", "S", "A", "B", "C", "D", "H", "F", "E"})
            sent.push_back("\x1b[1" + mod + final);
        for (int n : {2, 3, 5, 6, 15, 17, 18, 19, 20, 21, 23, 24})
            sent.push_back("\x1b[" + std::to_string(n) + mod + "~");
    }
    std::set<uint8_t> acting;
    for (const std::string& bytes : sent) {
        KeyDecoder d;
        std::vector<PcKey> keys;
        d.feed(bytes, keys);
        d.time_out(keys);
        for (const PcKey k : keys) {
            if (k.extended && command_bytes.contains(k.code)) acting.insert(k.code);
        }
    }
    EXPECT_EQ(acting, (std::set<uint8_t>{0x11, 0x55, 0x6A, 0x75}))
        << "Alt-W, Shift-F2, Alt-F3, Ctrl-End";
    for (const uint8_t code : acting) {
        char text[8];
        std::snprintf(text, sizeof text, "| 0x%02X", code);
        EXPECT_NE(readme.find(text), std::string::npos) << text << " is not in the README";
    }
    EXPECT_NE(page.find("Alt-W"), std::string::npos);
    EXPECT_EQ(page.find("by 1 or 10"), std::string::npos) << "U and J step by 5";
    EXPECT_EQ(page.find("contrib/sigrok"), std::string::npos)
        << "--trace users are pointed at the decoder the package installs";
    EXPECT_NE(page.find("share/libsigrokdecode/decoders/zrn5130"), std::string::npos);
}

}  // namespace
}  // namespace zrn
