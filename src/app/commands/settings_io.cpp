#include "app/commands/settings_io.h"

#include <filesystem>
#include <variant>

#include "app/commands/command.h"
#include "app/example_settings.h"
#include "core/printable.h"
#include "core/settings_file.h"
#include "platform/settings_store.h"

namespace zrn::commands {

std::string_view example_settings_text() {
    return {reinterpret_cast<const char*>(example_settings_bytes), sizeof example_settings_bytes};
}

State example_settings() {
    State s;
    s.devmode = 1;
    load_settings(example_settings_text(), s);
    return s;
}

// A file name as given, or taken from the context's directory.
std::string file_path(const CliContext& c, std::string_view name) {
    const std::filesystem::path path(name);
    if (c.dir.empty() || path.is_absolute()) return std::string(name);
    return (c.dir / path).string();
}

// The settings of a file, by the reader of F8; a file that cannot be read or
// does not hold all 28 lines is refused rather than half loaded.
Result<State> load_file(const CliContext& c, std::string_view name) {
    const std::string shown = printable(name);
    const auto read = DiskSettingsStore().read(file_path(c, name));
    if (const auto* problem = std::get_if<FileProblem>(&read)) {
        return Failure{shown + ": cannot be opened: " + problem->reason()};
    }
    State s;
    // As at start-up, before the file is loaded.
    s.devmode = 1;
    const int lines = load_settings(std::get<std::string>(read), s);
    if (lines < settings_lines) {
        return Failure{
            format("%s: only %d of the %d settings lines", shown.c_str(), lines, settings_lines)};
    }
    return s;
}

Result<> save_file(Command& cmd, const std::string& name, const State& s) {
    const SaveResult saved =
        DiskSettingsStore().save(file_path(cmd.context(), name), settings_text(s));
    const std::string why(in_place_reason(saved.in_place));
    const std::string reason = saved.problem.reason();
    const std::string shown = printable(name);
    switch (saved.status) {
        case SaveStatus::saved:
            break;
        case SaveStatus::saved_in_place:
            // Not a failure, but not the safe replace either.
            cmd.note(shown + ": saved in place, as " + why);
            break;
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
