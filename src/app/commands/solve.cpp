#include "app/commands/command.h"
#include "core/aux_counter.h"
#include "core/divider.h"

namespace zrn::commands {
namespace {

// "PLL1<TAB>wanted ... MHz<TAB>programmed ... MHz<TAB>difference ... Hz".
std::string comparison_line(std::string_view loop, double wanted_mhz, bool solved,
                            const std::optional<double>& programmed_mhz,
                            const std::string& missing) {
    std::string line =
        format("%.*s\twanted %.6f MHz\t", static_cast<int>(loop.size()), loop.data(), wanted_mhz);
    if (!solved) return line + "no solution";
    if (!programmed_mhz) return line + "programmed: no frequency (" + missing + ")";
    return line + format("programmed %.6f MHz\tdifference %+.3f Hz", *programmed_mhz,
                         (*programmed_mhz - wanted_mhz) * 1e6);
}

constexpr std::string_view solve_usage =
    "Usage: zrn5130 solve FILE [--save]\n"
    "\n"
    "Loads the settings file FILE, derives the phase-detector frequencies as the\n"
    "panes do, and runs the main loop's divider solution (F1) and the auxiliary\n"
    "loop's counter (F2) on its settings.  Prints both reports as plain lines,\n"
    "then for each loop, PLL1 and PLL2, the wanted frequency, the frequency the\n"
    "words of the solution program and the difference in Hz.\n"
    "\n"
    "  --save  write the solved settings back to FILE with the safe save of F9\n"
    "          (a temporary file renamed over the old one, or the file rewritten\n"
    "          in place where a new file would lose its owner or its other hard\n"
    "          links, or its directory is not writable); only when both loops\n"
    "          have a solution, otherwise FILE is left as it was\n"
    "\n"
    "Exit status: 0 both loops solved, 1 a loop has no solution, 2 bad usage or a\n"
    "file that cannot be used or saved.\n";

int solve_command(Command& cmd, std::span<const std::string_view> args) {
    constexpr OptionSpec specs[] = {{"--save", false}};
    const auto parsed = parse_arguments(args, specs);
    if (!parsed) return cmd.bad_usage(parsed.reason());
    const Arguments& a = *parsed;
    if (a.help) return cmd.help();
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");

    const std::string file(a.positional[0]);
    auto loaded = load_file(cmd.context(), file);
    if (!loaded) return cmd.bad_input(loaded.reason());
    State& s = *loaded;
    derive_frequencies(s);

    std::ostream& out = cmd.out();
    const DividerSolution main = solve_divider(DividerInputs::from(s));
    main.store(s);
    out << divider_title << '\n';
    for (const std::string& line : main.lines)
        out << line << '\n';

    const AuxCounterReport aux = aux_counter(s.pll2vcofreq, s.pll2pdfreq, s.pll2pa);
    if (aux.na) s.pll2na = *aux.na;
    out << aux_counter_title << '\n';
    for (const std::string& line : aux.lines)
        out << line << '\n';

    const bool main_solved = main.pll1nf.has_value();
    const bool aux_solved = aux.na.has_value();
    const auto words = programmed(s);
    const std::string no_words = "the words cannot be assembled";
    out << comparison_line("PLL1", s.pll1vcofreq, main_solved,
                           words ? words->main_mhz : std::nullopt,
                           words ? words->main_missing : no_words)
        << '\n';
    out << comparison_line("PLL2", s.pll2vcofreq, aux_solved, words ? words->aux_mhz : std::nullopt,
                           words ? words->aux_missing : no_words)
        << '\n';

    const bool solved = main_solved && aux_solved;
    if (a.has("--save")) {
        if (!solved) {
            cmd.note(file + ": not saved, as a loop has no solution");
        } else if (auto saved = save_file(cmd, file, s); !saved) {
            return cmd.bad_input(saved.reason());
        }
    }
    return solved ? exit_code::ok : exit_code::negative;
}

}  // namespace

CommandEntry solve_entry() {
    return {"solve", solve_usage, solve_command};
}

}  // namespace zrn::commands
