// One version and one licence: the project's version (given to the tests by
// the build, as to the program) is what --version prints and what the
// manual page, README's list of changes and the Debian changelog name; the
// licence --version states is the one of LICENSE, the copyright file and
// the manual page.
#include "app/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/files.h"

namespace zrn {
namespace {

const std::string version = ZRN_PROJECT_VERSION;

std::string source_file(const std::string& name) {
    const std::string text = test::read_file(std::string(ZRN_SOURCE) + "/" + name);
    EXPECT_FALSE(text.empty()) << name << " cannot be read";
    return text;
}

// Every match of pattern's first group in text, in order.
std::vector<std::string> all(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back((*it)[1]);
    return out;
}

TEST(Version, IsTheProjectsInTheProgramAndWhatItsDocumentsName) {
    ASSERT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
    EXPECT_EQ(program_version(), version);
    EXPECT_TRUE(version_text().starts_with("zrn5130 " + version + "\n")) << version_text();

    const std::string page = source_file("doc/zrn5130.1");
    EXPECT_EQ(all(page, R"re(\n\.TH ZRN5130 1 \S+ "zrn5130 ([^"]*)")re"), std::vector{version});
    EXPECT_EQ(all(page, R"(simulated port,([0-9.]+)\\fR)"), std::vector{version})
        << "*IDN? example";

    const std::string readme = source_file("README.md");
    EXPECT_EQ(all(readme, R"(\n< zrn5130 developers,zrn5130,simulated port,(\S+)\n)"),
              std::vector{version})
        << "README's *IDN? exchange";
    for (const std::string& named : all(readme, R"(zrn5130_([^_\s]+)_amd64\.deb)"))
        EXPECT_EQ(named, version) << "README's package name";
}

// README's changes, newest first, are the changelog's entries: the newest
// is this version, and the changelog writes it only as the build's.
TEST(Version, ReadmesChangesAndTheDebianChangelogListTheSameReleases) {
    const std::string readme = source_file("README.md");
    const std::string changes = readme.substr(readme.find("\n## Changes\n"));
    std::vector<std::string> releases =
        all(changes.substr(0, changes.find("\n## ", 1)), R"(\n### (\d+\.\d+\.\d+)[:,])");
    ASSERT_FALSE(releases.empty()) << "README's changes name no release";
    EXPECT_EQ(releases.front(), version) << "README's newest changes are not this version's";

    const std::string changelog = source_file("contrib/debian/changelog.in");
    std::vector<std::string> entries = all(changelog, R"((?:^|\n)zrn5130 \(([^)]*)\) unstable;)");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "@PROJECT_VERSION@") << "the newest entry is the build's version";
    entries.front() = version;
    EXPECT_EQ(entries, releases);
    EXPECT_EQ(changelog.find(version), std::string::npos)
        << "the changelog writes this version out";
}

TEST(Licence, IsGplTwoOrLaterInLicenseTheCopyrightFileVersionAndTheManualPage) {
    EXPECT_TRUE(
        source_file("LICENSE").starts_with("                    GNU GENERAL PUBLIC LICENSE\n"
                                           "                       Version 2, June 1991\n"));
    const std::string copyright = source_file("contrib/debian/copyright.in");
    EXPECT_EQ(all(copyright, R"(\nLicense: (\S+)\n)"), std::vector<std::string>{"GPL-2+"});
    EXPECT_EQ(all(copyright, R"(\n(Files:) )").size(), 1u) << "one stanza";
    EXPECT_NE(
        copyright.find("either version 2 of the License, or (at your option)\n any later version"),
        std::string::npos);
    const std::string text = version_text();
    const std::string holder = all(copyright, R"(\nCopyright: (.*)\n)").at(0);
    EXPECT_NE(text.find("\nCopyright (C) " + holder + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLicense GPLv2+: GNU GPL version 2 or later <"), std::string::npos)
        << text;
    const std::string page = source_file("doc/zrn5130.1");
    EXPECT_NE(page.find("\n.SH COPYRIGHT\nCopyright (C) " + holder +
                        ".\nLicense GPLv2+: GNU GPL version 2 or later\n"),
              std::string::npos)
        << "the manual page's COPYRIGHT";
}

}  // namespace
}  // namespace zrn
