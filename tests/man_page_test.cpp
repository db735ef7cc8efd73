// The manual page and the bash completion cannot drift from the program's
// own usage texts: every option and every command that a usage text names
// is described in the page and completed by the completion.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/commands/command.h"
#include "app/options.h"

namespace zrn {
namespace {

std::string source_file(const std::string& name) {
    std::ifstream in(std::string(ZRN_SOURCE) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

}  // namespace
}  // namespace zrn
