// Loading a settings file: on F8 by a typed name, at start-up "init.cfg".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "core/settings_file.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// A settings file is a few hundred bytes.  Reading stops after the last line
// the file can hold, or at this size, so a name such as /dev/zero cannot keep
// the program reading for ever.
constexpr std::size_t max_file_bytes = std::size_t{1} << 20;

// The start of the file named name, or nothing if it cannot be opened (or is
// a directory, which can be opened but holds no lines).  A read error ends
// the text where it happened.
std::optional<std::string> read_settings_file(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    std::ptrdiff_t line_ends = 0;
    char buffer[4096];
    while (line_ends < settings_lines && text.size() < max_file_bytes) {
        const std::size_t want = std::min(sizeof buffer, max_file_bytes - text.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line_ends += std::count(buffer, buffer + got, '\n');
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

void port_report(Program& p) {
    for (std::size_t i = 0; i < port_table_offsets.size(); ++i) {
        if (p.io.read_bios_word(port_table_offsets[i]) == p.s.port) {
            p.con.print("\n\rParallel port #%d is selected.", static_cast<int>(i + 1));
        }
    }
}

}  // namespace

void fileread(Program& p) {
    Console& con = p.con;
    State& s = p.s;
    open_message_area(p, 11);
    con.move_cursor(1, 1);
    con.set_text_colour(14);

    std::string filename = "init.cfg";
    if (s.initflag == 0) {
        con.set_cursor_shape(CursorShape::normal);
        con.print("Enter the filename you wish to load: ");
        filename = con.read_word();
        con.set_cursor_shape(CursorShape::hidden);
        if (filename.empty()) return;
    }

    const std::optional<std::string> text = read_settings_file(filename);
    if (!text) {
        con.print("\n\rFile cannot be opened!  Press any key");
        con.read_key();
        return;
    }
    con.set_background_colour(1);
    con.print("\n\r%s", filename.c_str());
    con.set_background_colour(6);
    con.print("  file has been found and is being loaded.\n");
    con.wait_milliseconds(1000);

    const uint16_t old_port = s.port;
    const int lines = load_settings(*text, s);
    if (lines < settings_lines) {
        con.print("\n\rOnly %d of the %d lines were found; the other settings are unchanged.",
                  lines, settings_lines);
    }
    // A new address gets a fresh try even if the port behind it failed before.
    if (s.port != old_port) p.io.forget_failures();
    port_report(p);
    con.wait_milliseconds(2000);
}

}  // namespace zrn
