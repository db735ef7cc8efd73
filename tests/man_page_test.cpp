// The manual page and the program's own usage texts cannot drift apart:
// every option and every command that a usage text names is described in
// the page.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/commands/command.h"
#include "app/options.h"

namespace zrn {
namespace {

std::string man_page() {
    std::ifstream in(std::string(ZRN_SOURCE) + "/doc/zrn5130.1");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    const std::string page = man_page();
    ASSERT_FALSE(page.empty()) << "doc/zrn5130.1 cannot be read";

    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    const auto collect = [&](const std::string& text) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
             it != std::sregex_iterator(); ++it)
            options.insert(it->str());
    };
    collect(usage_text());
    for (const commands::CommandEntry& e : commands::command_table()) {
        collect(std::string(e.usage));
        EXPECT_NE(page.find(".BI " + std::string(e.name) + " "), std::string::npos)
            << "the command " << e.name << " has no entry";
    }
    EXPECT_GT(options.size(), 10u);
    for (const std::string& o : options)
        EXPECT_NE(page.find(roff(o)), std::string::npos) << o << " is not in the manual page";
}

}  // namespace
}  // namespace zrn
