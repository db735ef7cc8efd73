// A scratch directory for a test: made fresh, removed with all it holds.
#pragma once

#include <filesystem>
#include <string_view>

namespace zrn::test {

// A fresh directory under the system's temporary directory for the life of
// the object, removed with everything in it after, even where a test took
// the rights to a directory in it away.  Files in it are named by absolute
// paths (dir / "name").  It can be moved, so that it can be kept in a
// struct of a running test; copies would remove it twice.
class TempDir {
  public:
    // The directory is named "PREFIX-XXXXXX", so that one left behind by a
    // killed test shows whose it was.
    explicit TempDir(std::string_view prefix = "zrn-test");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return dir_ / name; }

    // Lets everyone write here, so that a child that has given up root can.
    void open_to_everyone() const;
    // Empties the directory, locked directories in it too.
    void clear() const;

  private:
    void remove() noexcept;
    std::filesystem::path dir_;
};

}  // namespace zrn::test
