// The link table: each row is what --link, the manual page and the
// completion know of a link, and a text reaches the row of its prefix only.
#include "app/link_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "platform/links/access_hint.h"
#include "support/files.h"
#include "support/scratch.h"

namespace zrn {
namespace {

std::string source_file(const std::string& name) {
    return test::read_file(std::string(ZRN_SOURCE) + "/" + name);
}

// The completion is compared as a whole set, so a word missing there and a word too many both
// fail. The manual page, the help and the forms are searched once per row.
TEST(LinkTable, EveryRowIsInTheManualPageAndTheCompletionAndNoOther) {
    const std::string page = source_file("doc/zrn5130.1");
    const std::string completion = source_file("contrib/bash-completion/zrn5130");
    // A file that came back empty stops the test here, before every row is reported as missing
    // from it.
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(completion.empty());
    // The text to find spans a line break and the indentation after it, so a change of layout at
    // this place in the completion script fails the assertion below.
    const std::string head = "--link)\n            local links=\"";
    const std::size_t at = completion.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::size_t from = at + head.size();
    // The list runs from behind the opening quote to the next quote. Reading it word by word into
    // a set makes order and repeats irrelevant.
    std::istringstream words(completion.substr(from, completion.find('"', from) - from));
    const std::set<std::string> completed{std::istream_iterator<std::string>(words), {}};

    std::set<std::string> expected;
    for (const LinkRow& row : link_table()) {
        const std::string prefix(row.prefix);
        // A row gives one word for each way it may be written: a prefix p that stands alone adds
        // "p", one that takes parameters adds "p:", and one that does both adds two words.
        if (row.alone) expected.insert(prefix);
        if (row.with_parameters) expected.insert(prefix + ":");
        // The leading newline ties the macro to the start of a line. The .B form must end after
        // the prefix, while .BI may go on with parameters.
        EXPECT_TRUE(page.find("\n.B " + prefix + "\n") != std::string::npos ||
                    page.find("\n.BI " + prefix) != std::string::npos)
            << prefix << " has no entry under --link in the manual page";
        EXPECT_NE(link_help().find(std::string(row.form)), std::string::npos) << prefix;
        EXPECT_NE(link_forms().find(std::string(row.form)), std::string::npos) << prefix;
        // Only the kind is set, so the row's name has to follow from the kind with all else at its
        // default.
        LinkChoice choice;
        choice.kind = row.kind;
        EXPECT_EQ(link_name(choice), row.name);
    }
    EXPECT_EQ(completed, expected);
}

// The hint for a device this user may not open is written once: README and
// the manual page show what the program says for a port of group lp.
TEST(AccessHint, NamesTheNodesGroupAsReadmeAndTheManualPageShowIt) {
    test::TempDir dir;
    const std::string node = (dir.path() / "parport0").string();
    test::write_file(node, "");
    const std::string group = test::give_to_group(node);
    // The documents spell the hint out for lp, so with another group the comparisons below could
    // not hold.
    if (group != "lp") GTEST_SKIP() << "no group lp to give the node to";
    const std::string hint = access_hint(node, parport_no_group);
    EXPECT_EQ(hint, "join group lp: sudo usermod -aG lp $USER, then log in again");
    EXPECT_NE(source_file("README.md")
                  .find("/dev/parport0 cannot be opened: Permission denied (" + hint + ")"),
              std::string::npos);
    // The page writes the option's dash as \-, the roff minus sign, so the sentence is spelled out
    // here and not built from hint.
    EXPECT_NE(source_file("doc/zrn5130.1")
                  .find("\n.B join group lp: sudo usermod \\-aG lp $USER, then log in again\n"),
              std::string::npos);
    // Only root's group, or a group that may not write: none to join.
    ASSERT_EQ(::chmod(node.c_str(), 0640), 0);
    // Mode 0640 lets the group read but not write, so joining it would not help and the hint turns
    // to a udev rule.
    EXPECT_EQ(access_hint(node, parport_no_group),
              "no group may open it: a udev rule can give group lp the device");
    // Group write is given back first, so that the empty answer below comes from the group being
    // root's and not from the mode.
    ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
    if (::geteuid() == 0) {
        // An owner of -1 leaves the owner as it is; only the group changes, to 0.
        ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), 0), 0);
        EXPECT_EQ(node_group(node), "");
    }
}

TEST(LinkTable, ATextReachesTheRowOfItsPrefixOnly) {
    using Kind = LinkChoice::Kind;
    struct Case {
        std::string_view text;
        std::optional<Kind> kind;  // nothing: refused
        std::string_view reason;   // how the refusal begins
    };
    // The start of a refusal tells how far a text got. "gpio" matches no form and gets the general
    // list, while "gpio:" reaches its row and is refused there for its missing chip and lines.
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
            // A refused choice has no value to look into, so the test must stop here before the
            // kind is read.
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
