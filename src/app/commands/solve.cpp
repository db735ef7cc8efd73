/*
 * Runs the two loop calculations on one settings file and compares what the resulting words
 * program with what was wanted. Both calculations work on the loaded State; their outcomes and the
 * counts left in it are then gathered into one record per loop, from which the text and the JSON
 * report are both written. Saving comes last and writes that same State back, only if both loops
 * are solved.
 */
#include "app/commands/command.h"
#include "app/commands/json.h"
#include "app/synth/program.h"
#include "core/aux_counter.h"
#include "core/divider.h"

namespace zrn::commands {
namespace {

// "PLL1<TAB>wanted ... MHz<TAB>programmed ... MHz<TAB>difference ... Hz", and
// why a loop whose calculation stored counts is still not solved.
std::string comparison_line(std::string_view loop, const LoopOutcome& o) {
    // The name is a string_view, which need not end in a zero byte, so its length is passed with
    // it.
    std::string line =
        format("%.*s\twanted %.6f MHz\t", static_cast<int>(loop.size()), loop.data(), o.wanted_mhz);
    // The line grows in stages, and each return guards the next: programmed_mhz is dereferenced
    // only once it is known to be there.
    if (!o.calculated) return line + "no solution";
    if (!o.programmed_mhz) return line + "programmed: no frequency (" + o.missing + ")";
    // MHz times 1e6 is Hz: wanted 100 and programmed 100.000002 print as +2.000 Hz.
    line += format("programmed %.6f MHz\tdifference %+.3f Hz", *o.programmed_mhz,
                   (*o.programmed_mhz - o.wanted_mhz) * 1e6);
    // A difference that prints as zero does not prove a loop solved, as its counts may not fit
    // their fields; the reason is then added at the end.
    if (const auto why = o.unsolved())
        return line + "\tnot solved: " + std::string(unsolved_text(*why));
    return line;
}

// One loop's calculation and what its words program.
struct Loop {
    std::string_view name;  // "PLL1" or "PLL2"
    std::string_view title;
    LoopOutcome outcome;
    Json counts;  // what the calculation stored, by the names sweep and plan use

    // Every key in every case: what a loop without counts or without a
    // programmed frequency does not have is null.
    Json json() const {
        const LoopOutcome& o = outcome;
        Json doc{{"report", o.lines}, {"wanted_mhz", o.wanted_mhz}, {"solved", o.solved()}};
        doc["fits"] = o.calculated ? Json(o.fits) : Json(nullptr);
        // counts was copied from the settings whether or not the calculation stored any, so
        // without a solution the values are replaced by null and only the keys are kept.
        for (const auto& [key, value] : counts.items())
            doc[key] = o.calculated ? value : Json(nullptr);
        // Both conditions are needed, as in comparison_line, so that the text and the JSON agree
        // on when there is a frequency.
        const bool programmed = o.calculated && o.programmed_mhz;
        doc["programmed_mhz"] = programmed ? Json(*o.programmed_mhz) : Json(nullptr);
        doc["error_hz"] =
            programmed ? Json((*o.programmed_mhz - o.wanted_mhz) * 1e6) : Json(nullptr);
        // Filled only when counts exist but program no frequency; a loop without counts shows that
        // through its null fields instead.
        doc["missing"] = o.calculated && !o.programmed_mhz ? Json(o.missing) : Json(nullptr);
        return doc;
    }
};

constexpr std::string_view solve_head =
    "Usage: zrn5130 solve FILE [--save] [--json]\n"
    "\n"
    "Loads the settings file FILE, derives the phase-detector frequencies as the\n"
    "panes do, and runs the main loop's divider solution (F1) and the auxiliary\n"
    "loop's counter (F2) on its settings.  Prints both reports as plain lines,\n"
    "then for each loop, PLL1 and PLL2, the wanted frequency, the frequency the\n"
    "words of the solution program and the difference in Hz.  A loop is solved\n"
    "only when its calculation stores counts that fit their fields in the words\n"
    "(as plan decides \"fits\") and the words program the wanted frequency to the\n"
    "millihertz; otherwise its line ends with why it is not.\n"
    "\n";

// The keys and the null cases told here are the ones that Loop::json and solve_command write, so
// the text has to change with them.
constexpr OptionRow solve_rows[] = {
    {"--save", Takes::nothing, "",
     "write the solved settings back to FILE with the safe save of F9\n"
     "(a temporary file renamed over the old one, or the file rewritten\n"
     "in place where a new file would lose its owner or its other hard\n"
     "links, or its directory is not writable); only when both loops\n"
     "have a solution, otherwise FILE is left as it was; with FILE -\n"
     "the settings go to standard output and the report to standard\n"
     "error"},
    {"--json", Takes::nothing, "",
     "one JSON document: file and mode, then pll1 and pll2, each with its\n"
     "report lines, wanted_mhz, solved, fits, the counts stored (n or\n"
     "nm1, nm2, nm3, and nf; na), programmed_mhz, error_hz and missing\n"
     "(why there is no programmed frequency); null where a loop has no\n"
     "counts, no programmed frequency or nothing missing"},
};

constexpr std::string_view solve_tail =
    "\n"
    "FILE - reads the settings from standard input.\n"
    "\n"
    "Exit status: 0 both loops solved, 1 a loop is not solved, 2 bad usage or a\n"
    "file that cannot be used or saved.\n";

// The report is written whether or not the loops are solved; only a file that cannot be used ends
// the command before it.
int solve_command(Command& cmd, const Arguments& a) {
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");

    const std::string file(a.positional[0]);
    // Settings read from standard input are saved to standard output, and
    // the report then goes to standard error.
    if (file == standard_stream && a.has("--save")) cmd.report_on_error_stream();
    auto loaded = load_file(cmd.context(), file);
    if (!loaded) return cmd.bad_input(loaded.reason());
    State& s = *loaded;
    // Both calculations have to run before the counts are read from s below, and save_file later
    // writes the same s, so the report and the saved file show the same counts.
    const synth::Programmed main = synth::program_main_loop(s, s.pll1vcofreq);
    const synth::Programmed aux = synth::program_aux_loop(s, s.pll2vcofreq);
    // The counts by the mode's layout: N in mode EPM, NM1 to NM3 otherwise.
    Json main_counts =
        s.devmode == 1
            ? Json{{"n", s.pll1n}, {"nf", s.pll1nf}}
            : Json{{"nm1", s.pll1nm1}, {"nm2", s.pll1nm2}, {"nm3", s.pll1nm3}, {"nf", s.pll1nf}};
    // The order of this array is the order of the loops in both report forms. main_counts is moved
    // from and must not be used afterwards.
    const Loop loops[] = {
        {"PLL1", divider_title, synth::outcome_of(main), std::move(main_counts)},
        {"PLL2", aux_counter_title, synth::outcome_of(aux), Json{{"na", s.pll2na}}},
    };

    std::ostream& out = cmd.out();
    if (a.has("--json")) {
        Json doc{{"file", file}, {"mode", mode_name(s.devmode)}};
        // The keys are the names in lower case, pll1 and pll2.
        for (const Loop& l : loops)
            doc[lower(l.name)] = l.json();
        write_json(out, doc);
    } else {
        for (const Loop& l : loops) {
            out << l.title << '\n';
            for (const std::string& line : l.outcome.lines)
                out << line << '\n';
        }
        // A second pass, so that the two comparison lines stand together after both full reports.
        for (const Loop& l : loops)
            out << comparison_line(l.name, l.outcome) << '\n';
    }

    // This one value decides both whether to save and the exit status, so a single unsolved loop
    // blocks the save for both.
    const bool solved = main.ok() && aux.ok();
    if (a.has("--save")) {
        if (!solved) {
            // Only a note, since the status below already tells of the unsolved loop. With FILE -
            // nothing is then written to standard output, as the report went to standard error.
            cmd.note(shown_name(file, true) + ": not saved, as a loop is not solved");
        } else if (auto saved = save_file(cmd, file, s); !saved) {
            // A failed save ends with bad input even though both loops are solved and the report
            // is already written.
            return cmd.bad_input(saved.reason());
        }
    }
    return solved ? exit_code::ok : exit_code::negative;
}

}  // namespace

CommandEntry solve_entry() {
    // Can be constexpr, as the rows are fixed text.
    static constexpr OptionTable options{solve_rows, 10};
    return {.name = "solve",
            .outline = "solve FILE",
            .summary = "run both loop calculations on a settings file [--save]",
            .drives = Drives::never,
            .options = options,
            .usage = write_usage(solve_head, options, solve_tail),
            .run = solve_command};
}

}  // namespace zrn::commands
