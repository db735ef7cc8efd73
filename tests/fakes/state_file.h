// The state an emulated device shares between processes: a small file at
// the device's path that any process reads and changes (a test holds a
// line, the program drives it), the calls logged beside it in the path with
// ".log" added, and who is still alive to hold what it took.
#pragma once

#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zrn::fake {

// The cells of the state file at path, read (and, when change gives true,
// written back) under an exclusive flock; false when that cannot be done.
// Through stdio, whose own opens and closes the emulations leave alone.
template <class Cells, class Change>
bool with_cells(const std::string& path, Change&& change) {
    static_assert(std::is_trivially_copyable_v<Cells>);
    FILE* file = std::fopen(path.c_str(), "r+be");
    if (file == nullptr) return false;
    const int fd = fileno(file);
    bool done = false;
    if (::flock(fd, LOCK_EX) == 0) {
        Cells cells{};
        if (::pread(fd, &cells, sizeof cells, 0) == static_cast<ssize_t>(sizeof cells)) {
            done = true;
            if (change(cells))
                done = ::pwrite(fd, &cells, sizeof cells, 0) == static_cast<ssize_t>(sizeof cells);
        }
        ::flock(fd, LOCK_UN);
    }
    std::fclose(file);
    return done;
}

template <class Cells>
Cells read_cells(const std::string& path) {
    Cells out{};
    with_cells<Cells>(path, [&](const Cells& c) {
        out = c;
        return false;
    });
    return out;
}

// A name into one of the kernel's (or a state file's) fixed arrays, cut
// short to leave a 0.
template <std::size_t N>
void copy_name(char (&to)[N], std::string_view from) {
    std::memset(to, 0, N);
    std::memcpy(to, from.data(), std::min(from.size(), N - 1));
}

// True while the process pid lives: the kernel gives back what a process
// held when it ends, however it ends.
inline bool process_alive(int32_t pid) {
    if (pid <= 0) return false;
    return pid == ::getpid() || !(::kill(pid, 0) != 0 && errno == ESRCH);
}

// A device's state file, on the test's side: made afresh with its log gone.
class StateFile {
  public:
    const std::string& path() const { return path_; }

  protected:
    explicit StateFile(std::string path) : path_(std::move(path)) {}

    // The file holds bytes and nothing else; the log and what sat beside it
    // before are gone.
    void start_afresh(const void* bytes, std::size_t size,
                      std::initializer_list<std::string_view> beside = {".log"}) const {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        for (const std::string_view suffix : beside)
            std::filesystem::remove(path_ + std::string(suffix));
    }

    // The log's lines, in the order the calls were made.
    std::vector<std::string> log_lines() const {
        std::ifstream in(path_ + ".log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

  private:
    std::string path_;
};

// A state file of fixed cells, changed by the test from any process.
template <class Cells>
class CellsFile : public StateFile {
  public:
    Cells cells() const { return read_cells<Cells>(path()); }

    // Every call on the device, in order; see each device for the words.
    std::vector<std::string> calls() const { return log_lines(); }

  protected:
    CellsFile(std::string path, const Cells& fresh) : StateFile(std::move(path)) {
        start_afresh(&fresh, sizeof fresh);
    }

    template <class Fn>
    void change(Fn&& fn) {
        with_cells<Cells>(path(), [&](Cells& c) {
            fn(c);
            return true;
        });
    }
};

}  // namespace zrn::fake
