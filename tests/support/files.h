// Whole files, read and written as the tests need them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zrn::test {

// The bytes of a file; empty if it cannot be read (a test that watches a
// file being made looks before it exists).
std::string read_file(const std::filesystem::path& file);

// Makes or replaces a file holding exactly text; throws if it cannot, so
// that a set-up that failed is not mistaken for the behaviour under test.
void write_file(const std::filesystem::path& file, std::string_view text);

// Gives a device's stand-in file to a group other than root's, which may
// read and write it (mode 0660): lp where the tests run as root, the
// user's own group otherwise.  The group's name; throws if it cannot.
std::string give_to_group(const std::filesystem::path& file);

}  // namespace zrn::test
