#include "app/commands/command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/printable.h"
#include "core/settings_file.h"
#include "core/words.h"
#include "platform/settings_store.h"

namespace zrn::commands {

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    if (needed > 0) {
        out.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(needed));
    }
    va_end(again);
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A whole token as a finite decimal real.
std::optional<double> parse_real(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A whole token as a decimal count of milliseconds, up to a day.
std::optional<int> parse_ms(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0 || value > 86'400'000) return std::nullopt;
    return value;
}

// The number of single-character edits that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string unknown_option(std::string_view name, std::span<const OptionSpec> specs) {
    std::string text = "unknown option " + printable(name);
    const OptionSpec* closest = nullptr;
    std::size_t distance = 0;
    for (const OptionSpec& s : specs) {
        const std::size_t d = edit_distance(name, s.name);
        if (closest == nullptr || d < distance) closest = &s, distance = d;
    }
    if (closest != nullptr) text += " (did you mean " + std::string(closest->name) + "?)";
    return text;
}

// What an option's value is, for the message that it is missing.
std::string_view value_kind(std::string_view name) {
    if (name == "--trace" || name == "--save") return "a file name";
    if (name == "--link") return "a link";
    return "a value";
}

// Options may stand anywhere among the other arguments, as "--name value" or
// "--name=value"; "--help" or "-h" asks for the command's usage.
Result<Arguments> parse_arguments(std::span<const std::string_view> args,
                                  std::span<const OptionSpec> specs) {
    Arguments a;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_end) {
            a.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // Everything after it is a file name or a word, even "-x".
            options_end = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            a.help = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            a.positional.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const auto rule = std::find_if(specs.begin(), specs.end(),
                                       [&](const OptionSpec& s) { return s.name == name; });
        if (rule == specs.end()) return Failure{unknown_option(name, specs)};
        // Of two values, neither is taken: the script that gave both is wrong.
        if (a.has(name)) return Failure{std::string(name) + " given twice"};
        if (!rule->takes_value) {
            if (equals != std::string_view::npos)
                return Failure{std::string(name) + " takes no value"};
            a.options[std::string(name)] = "";
            continue;
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        }
        // "--trace=" or a variable that expanded to nothing.
        if (value.empty())
            return Failure{std::string(name) + " needs " + std::string(value_kind(name))};
        a.options[std::string(name)] = std::string(value);
    }
    return a;
}

// ---------------------------------------------------------------------------
// Settings files and words.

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

// Assembles the words of s into its map, or says why it cannot.
Result<> assemble(State& s) {
    if (s.devmode != 0 && s.devmode != 1)
        return Failure{format("device mode %d has no word layout (0 SA7025, 1 EPM)", s.devmode)};
    if (s.devlong != 0 && s.devlong != 1)
        return Failure{format("A-word length %d has no word layout (0 A0, 1 A1)", s.devlong)};
    assemble_words(s);
    return {};
}

// The words of an assembled map, A first, as the chip would receive them.
std::vector<AssembledWord> assembled_words(const State& s) {
    std::vector<AssembledWord> words;
    const bool long_a = s.devlong == 1;
    words.push_back({long_a ? WordKind::a1 : WordKind::a0,
                     word_bits(std::span<const int>(s.map[0].data(), long_a ? 32 : 24))});
    const WordKind rest[] = {WordKind::b, WordKind::c, WordKind::d, WordKind::e};
    for (std::size_t w = 1; w < 5; ++w) {
        words.push_back({rest[w - 1], word_bits(std::span<const int>(s.map[w].data(), 24))});
    }
    return words;
}

std::string hex(WordKind kind, uint32_t bits) {
    return kind == WordKind::a1 ? format("0x%08X", bits) : format("0x%06X", bits);
}

std::string_view mode_name(int mode) {
    return mode == 0 ? "SA7025" : "EPM";
}

// The phase-detector frequencies, derived from the device settings as the
// panes derive them each time they are drawn.
void derive_frequencies(State& s) {
    s.pll1pdfreq = phase_detector_frequency(s.devreffreq, s.devnr, s.pll1sm, s.pll1pdfreq);
    if (const auto f = aux_pd_frequency(s.devreffreq, s.devnr, s.pll2sa)) s.pll2pdfreq = *f;
}

// What the words of s program, read back by the layouts they were built by.
// Nothing when the words cannot be assembled.
std::optional<WordFields> programmed(State s) {
    if (!assemble(s)) return std::nullopt;
    WordSet set;
    for (const AssembledWord& w : assembled_words(s))
        set.put(w.kind, w.bits);
    return decode_words(set, s.devmode, s.devreffreq);
}

}  // namespace zrn::commands
