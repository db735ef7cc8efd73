/*
 * Makes a uniquely named directory and deletes it at the end of its owner's life. An empty dir_
 * means that nothing is owned: a move leaves the source so, and remove() then returns at once.
 */
#include "support/scratch.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace zrn::test {
namespace fs = std::filesystem;
namespace {

// Gives back the rights to every directory under dir, so that what is in
// them can be removed.
void unlock_below(const fs::path& dir) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dir, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // The rights are given before increment() steps into the directory, so a locked one can
        // still be listed. Links are passed over because permissions() would follow them to a
        // target that may lie outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::all, ignored);
    }
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no scratch directory could be made from " + pattern);
    // mkdtemp has replaced the X's in place, so pattern now holds the real name.
    dir_ = pattern;
}

TempDir::~TempDir() {
    remove();
}

TempDir::TempDir(TempDir&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        dir_ = std::exchange(other.dir_, {});
    }
    return *this;
}

void TempDir::open_to_everyone() const {
    fs::permissions(dir_, fs::perms::all);
}

void TempDir::clear() const {
    unlock_below(dir_);
    for (const auto& entry : fs::directory_iterator(dir_))
        fs::remove_all(entry);
}

void TempDir::remove() noexcept {
    if (dir_.empty()) return;
    std::error_code ignored;
    // unlock_below() leaves dir_ itself alone, so it is opened first.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    unlock_below(dir_);
    fs::remove_all(dir_, ignored);
    dir_.clear();
}

}  // namespace zrn::test
