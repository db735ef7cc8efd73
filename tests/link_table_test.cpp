// The link table: each row is what --link, the manual page and the
// completion know of a link, and a text reaches the row of its prefix only.
#include "app/link_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "support/files.h"

namespace zrn {
namespace {

std::string source_file(const std::string& name) {
    return test::read_file(std::string(ZRN_SOURCE) + "/" + name);
}

TEST(LinkTable, EveryRowIsInTheManualPageAndTheCompletionAndNoOther) {
    const std::string page = source_file("doc/zrn5130.1");
    const std::string completion = source_file("contrib/bash-completion/zrn5130");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(completion.empty());
    const std::string head = "--link)\n            local links=\"";
    const std::size_t at = completion.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::size_t from = at + head.size();
    std::istringstream words(completion.substr(from, completion.find('"', from) - from));
    const std::set<std::string> completed{std::istream_iterator<std::string>(words), {}};

    std::set<std::string> expected;
    for (const LinkRow& row : link_table()) {
        const std::string prefix(row.prefix);
        if (row.alone) expected.insert(prefix);
        if (row.with_parameters) expected.insert(prefix + ":");
        EXPECT_TRUE(page.find("\n.B " + prefix + "\n") != std::string::npos ||
                    page.find("\n.BI " + prefix) != std::string::npos)
            << prefix << " has no entry under --link in the manual page";
        EXPECT_NE(link_help().find(std::string(row.form)), std::string::npos) << prefix;
        EXPECT_NE(link_forms().find(std::string(row.form)), std::string::npos) << prefix;
        LinkChoice choice;
        choice.kind = row.kind;
        EXPECT_EQ(link_name(choice), row.name);
    }
    EXPECT_EQ(completed, expected);
}

TEST(LinkTable, ATextReachesTheRowOfItsPrefixOnly) {
    using Kind = LinkChoice::Kind;
    struct Case {
        std::string_view text;
        std::optional<Kind> kind;  // nothing: refused
        std::string_view reason;   // how the refusal begins
    };
    const Case cases[] = {
        {"ppdev", Kind::machine, ""},
        {"ppdev:0", std::nullopt, "--link takes ppdev, sim, gpio:"},
        {"sim", Kind::simulated, ""},
        {"simulate", std::nullopt, "--link takes ppdev, sim, gpio:"},
        {"gpio", std::nullopt, "--link takes ppdev, sim, gpio:"},
        {"gpio:", std::nullopt, "--link gpio:: \"gpio:\" needs a chip and its lines"},
        {"gpiochip0", std::nullopt, "--link takes"},
        {"ftdi", Kind::ftdi, ""},
        {"ftdi:", std::nullopt, "--link ftdi:: \"ftdi:\" names no adapter and no pins"},
        {"ftdi2", std::nullopt, "--link takes"},
        {"PPDEV", std::nullopt, "--link takes"},
    };
    for (const Case& c : cases) {
        const std::string_view named[] = {c.text};
        const auto choice = choose_link(named);
        if (c.kind) {
            ASSERT_TRUE(choice.ok()) << c.text << ": " << choice.reason();
            EXPECT_EQ(choice->kind, *c.kind) << c.text;
        } else {
            ASSERT_FALSE(choice.ok()) << c.text;
            EXPECT_TRUE(choice.reason().starts_with(c.reason)) << c.text << ": " << choice.reason();
        }
    }
}

}  // namespace
}  // namespace zrn
