#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include "app/commands/command.h"
#include "core/printable.h"
#include "platform/files/regular_file.h"

namespace zrn::commands {
namespace {

constexpr std::string_view init_usage =
    "Usage: zrn5130 init [FILE]\n"
    "\n"
    "Writes the example settings file, the one the package installs as\n"
    "examples/init.cfg, to FILE (default init.cfg), so that the full-screen program\n"
    "started in the same directory loads it at start-up.\n"
    "It is mode EPM, the main loop at 900 MHz and the auxiliary loop at 80 MHz\n"
    "from a 10 MHz reference, on printer port 0x378.  An existing FILE is never\n"
    "overwritten; FILE - writes the settings to standard output.\n"
    "\n"
    "Exit status: 0 written, 2 bad usage or a file that exists or cannot be\n"
    "written.\n";

// Writes text as a new file; a file of that name, whatever it is, stays as
// it was.  O_EXCL makes "does it exist" and "create it" one step, so that a
// file made in between is not overwritten either.
Result<> write_new_file(const std::string& path, const std::string& shown, std::string_view text) {
    auto opened = open_regular_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!opened) {
        const FileProblem* problem = &opened.error();
        if (problem->error == EEXIST || problem->type != 0)
            return Failure{shown +
                           ": exists already; it is left as it was (remove it or name "
                           "another file)"};
        return Failure{shown + ": cannot be created: " + problem->reason()};
    }
    UniqueFd fd = std::move(*opened);
    int error = 0;
    if (!write_all(fd.get(), text)) {
        error = errno;
    } else if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        error = errno;
    }
    if (const int closed = fd.close(); error == 0) error = closed;
    if (error != 0) {
        // The file is ours, made a moment ago: a half-written one would
        // load as other settings, so it goes.
        ::unlink(path.c_str());
        return Failure{shown + ": cannot be written: " + FileProblem{error, 0}.reason() +
                       "; not created"};
    }
    return {};
}

int init_command(Command& cmd, const Arguments& a) {
    if (a.positional.size() > 1) return cmd.bad_usage("takes one file name at most");
    const std::string_view text = example_settings_text();
    const std::string file(a.positional.empty() ? "init.cfg" : a.positional[0]);
    if (file == "-") {
        cmd.out() << text;
        return exit_code::ok;
    }
    if (auto r = write_new_file(file_path(cmd.context(), file), printable(file), text); !r)
        return cmd.bad_input(r.reason());
    return exit_code::ok;
}

}  // namespace

CommandEntry init_entry() {
    return {.name = "init",
            .outline = "init [FILE]",
            .summary = "write the example settings file (default init.cfg) to start from",
            .drives = Drives::never,
            .options = {},
            .usage = std::string(init_usage),
            .run = init_command};
}

}  // namespace zrn::commands
