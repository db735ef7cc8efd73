#include "app/commands/settings_io.h"

#include <filesystem>
#include <istream>
#include <ostream>
#include <system_error>

#include "app/commands/command.h"
#include "app/example_settings.h"
#include "core/printable.h"
#include "core/settings_file.h"
#include "platform/files/input_read.h"
#include "platform/files/settings_store.h"

namespace zrn::commands {

std::string_view example_settings_text() {
    // The length comes from sizeof, so example_settings_bytes has to be visible as an array of
    // known size, not as a pointer. No terminating zero is needed.
    return {reinterpret_cast<const char*>(example_settings_bytes), sizeof example_settings_bytes};
}

State example_settings() {
    State s;
    // Set before loading, as load_file does, so that both start from the same mode. The line count
    // load_settings returns is not used here.
    s.devmode = 1;
    load_settings(example_settings_text(), s);
    return s;
}

// A file name as given, or taken from the context's directory.
std::string file_path(const CliContext& c, std::string_view name) {
    // With the directory /work, "a.cfg" becomes "/work/a.cfg", while "/etc/a.cfg" stays as it is.
    // An empty directory leaves the name relative to the process's own.
    const std::filesystem::path path(name);
    if (c.dir.empty() || path.is_absolute()) return std::string(name);
    return (c.dir / path).string();
}

std::string shown_name(std::string_view name, bool writing) {
    if (name == standard_stream) return writing ? "standard output" : "standard input";
    return printable(name);
}

Result<std::string> read_standard_input(const CliContext& c, std::size_t max_lines) {
    // As much as a settings file on disk is read at most.
    constexpr std::size_t max_bytes = std::size_t{1} << 20;
    if (c.in_fd >= 0) {
        auto read = read_input(c.in_fd, c.signals, max_lines, max_bytes);
        if (!read) return Failure{"standard input " + read.reason()};
        return read;
    }
    if (c.in == nullptr) return Failure{"standard input cannot be read"};
    std::string text;
    std::size_t lines = 0;
    std::istream& in = *c.in;
    for (int ch; lines < max_lines && text.size() < max_bytes && (ch = in.get()) != EOF;) {
        text += static_cast<char>(ch);
        if (ch == '\n') ++lines;
    }
    if (in.bad()) return Failure{"standard input cannot be read"};
    return text;
}

// The settings of a file, by the reader of F8; a file that cannot be read or
// does not hold all 28 lines is refused rather than half loaded.
Result<State> load_file(const CliContext& c, std::string_view name) {
    const std::string shown = shown_name(name);
    std::string text;
    if (name == standard_stream) {
        auto read = read_standard_input(c, settings_lines);
        if (!read) return Failure{read.reason()};
        text = std::move(*read);
    } else {
        auto read = DiskSettingsStore().read(file_path(c, name));
        if (!read) return Failure{shown + ": cannot be opened: " + read.error().reason()};
        text = std::move(*read);
    }
    State s;
    // As at start-up, before the file is loaded.
    s.devmode = 1;
    // s is local, so a partly filled State never gets out: with 12 lines found the caller receives
    // "only 12 of the 28 settings lines" instead.
    const int lines = load_settings(text, s);
    if (lines < settings_lines) {
        return Failure{
            format("%s: only %d of the %d settings lines", shown.c_str(), lines, settings_lines)};
    }
    return s;
}

Result<> save_file(Command& cmd, const std::string& name, const State& s) {
    if (name == standard_stream) {
        std::ostream& out = cmd.context().out;
        out << settings_text(s);
        if (!out.flush()) {
            // Nobody is there to take the file: the command's way out ends it
            // quietly, as for any output whose reader went away.
            if (cmd.reader_gone()) return {};
            std::string why;
            if (const int error = cmd.output_error(); error != 0)
                why = ": " + std::generic_category().message(error);
            return Failure{"standard output could not be written" + why + "; not saved"};
        }
        return {};
    }
    const SaveResult saved =
        DiskSettingsStore().save(file_path(cmd.context(), name), settings_text(s));
    const std::string shown = printable(name);
    if (saved) {
        // Not a failure, but not the safe replace either.
        if (saved->in_place != InPlace::no) {
            cmd.note(shown + ": saved in place, as " +
                     std::string(in_place_reason(saved->in_place)));
        }
        return {};
    }
    const SaveFailure& failed = saved.error();
    const std::string why(in_place_reason(failed.in_place));
    const std::string reason = failed.problem.reason();
    switch (failed.status) {
        case SaveStatus::cannot_open:
            return Failure{shown + ": cannot be opened for writing: " + reason + "; not saved"};
        case SaveStatus::cannot_write:
            return Failure{shown + ": cannot be written: " + reason + "; the file is as it was"};
        case SaveStatus::cannot_write_in_place:
            return Failure{shown + ": cannot be written in place, as " + why + ": " + reason +
                           "; the file may be incomplete"};
    }
    return {};
}

}  // namespace zrn::commands
