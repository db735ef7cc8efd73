/*
 * Turns a command line and a settings file into a PlanRequest, has plan_channels search it and
 * reports the outcome as a table or as JSON. The options are read first; the file then supplies
 * the reference, SM, SA, PA and, unless --mode names one, the mode, so the request is complete
 * only after loading. With --save, the best plan is put into a copy of the settings, programmed by
 * the same calculations as F1 and F2, and written out. The exit status follows result.reached(),
 * with usage and input errors returning early.
 */
#include <charconv>
#include <cmath>

#include "app/commands/command.h"
#include "app/commands/plan_report.h"
#include "app/synth/program.h"
#include "core/planner.h"

namespace zrn::commands {
namespace {

constexpr std::string_view plan_head =
    "Usage: zrn5130 plan FILE --vco MHZ [--aux MHZ] [--nr N|LO-HI] [--fmod N|LO-HI]\n"
    "                    [--pr 1|2] [--raster KHZ] [--pd-max KHZ]\n"
    "                    [--mode sa7025|epm|both] [--limit N] [--save OUT] [--json]\n"
    "       zrn5130 plan FILE --aux MHZ [...]\n"
    "\n"
    "Finds every setting of the reference counter NR, the fractional modulus and,\n"
    "in mode SA7025, the prescaler that reaches the wanted VCO frequencies exactly\n"
    "from the reference, SM, SA and PA of the settings file FILE, with the counts\n"
    "that F1's and F2's calculations find for it, and prints the best as a table.\n"
    "The arithmetic is exact: a setting that misses by any amount is not listed.\n"
    "Best first means: counts that fit their fields and the ranges the panes show\n"
    "first, then the highest phase-detector frequency (the lowest N), the smallest\n"
    "modulus, the fraction NF / modulus farthest from a whole number, and among\n"
    "equals the mode and prescaler of FILE.  When no setting reaches a frequency\n"
    "with counts that fit, prints for that loop the nearest frequencies below and\n"
    "above that FILE's own settings reach, and that the best other settings reach.\n"
    "\n";

constexpr OptionRow plan_rows[] = {
    {"--vco", Takes::value, "MHZ", "wanted main-loop VCO frequency, up to 9 decimals"},
    {"--aux", Takes::value, "MHZ",
     "wanted auxiliary-loop VCO frequency, with FILE's SA and PA;\n"
     "the loops share NR, so with both only NRs that reach both\n"
     "count, and a loop's best nearest keeps the other exact"},
    {"--nr", Takes::value, "N|LO-HI", "reference counts to try, 1-4095 (default all)"},
    {"--fmod", Takes::value, "N|LO-HI",
     "fractional moduli to try, 1-16 (default all); mode SA7025\n"
     "has only 5 (FMOD 0) and 8 (FMOD 1)"},
    {"--pr", Takes::value, "1|2",
     "mode SA7025: the 64/65 (1) or 64/65/72 (2) prescaler only\n"
     "(default both)"},
    {"--raster", Takes::value, "KHZ",
     "main-loop channel raster: it must be a whole multiple of the\n"
     "channel spacing PD / modulus, so that every channel of the\n"
     "raster is reached with the same NR and modulus"},
    {"--pd-max", Takes::value, "KHZ", "highest phase-detector frequency, for each loop planned"},
    {"--mode", Takes::value, "M", "sa7025, epm or both (default FILE's mode)"},
    {"--limit", Takes::value, "N", "how many plans to print (default 5)"},
    {"--save", Takes::file_name, "OUT",
     "write OUT (- standard output, the table then on standard\n"
     "error): the lines of FILE with the best plan in them (mode,\n"
     "NR, FMOD, PR, the counts, the wanted frequencies), saved as F9\n"
     "saves; the file keeps frequencies to the kHz, so the wanted\n"
     "ones and FILE's reference must be whole kHz"},
    {"--json", Takes::nothing, "",
     "one JSON document: reference_mhz, pll1 and pll2\n"
     "(wanted_mhz and what it is planned from), exact,\n"
     "fitting, plans (rank, nr, fits, pll1 and pll2 with the\n"
     "columns' values as numbers, mhz as programmed_mhz),\n"
     "alone_nrs where no setting reaches both, and nearest (per\n"
     "loop); a loop not planned is null"},
};

constexpr std::string_view plan_tail =
    "\n"
    "Columns: pd_khz the phase-detector frequency, mod the modulus, pr n nm1 nm2\n"
    "nm3 nf the counts as the calculation stores them, spur_khz the fractional spur\n"
    "offset PD / modulus, mhz the frequency the counts give and error_hz its\n"
    "distance from the wanted one; aux_... the same for the auxiliary loop; fits\n"
    "whether every count fits.  SM, SA and PA stay as in FILE.\n"
    "\n"
    "FILE - reads the settings from standard input.\n"
    "\n"
    "Exit status: 0 a setting with counts that fit reaches every wanted frequency,\n"
    "1 only nearest frequencies, 2 bad usage or a file that cannot be used or\n"
    "saved.\n";

// The option table states this default in its own words, so the help text has to change with it.
constexpr int default_limit = 5;
// The --limit error message spells this number out, so the two must change together.
constexpr int largest_limit = 1'000'000;

// "N" or "LO-HI" within lo..hi.
std::optional<std::pair<int, int>> parse_range(std::string_view text, int lo, int hi) {
    // from_chars skips no blanks, accepts no plus sign and reports overflow, and the pointer test
    // refuses trailing text. An empty string, " 5" and "12x" therefore give nothing.
    const auto number = [](std::string_view t) -> std::optional<int> {
        int v = 0;
        const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
        return v;
    };
    // "100-200" splits into 100 and 200. "64" has no dash, so substr takes the whole text and both
    // ends become 64. "-5" and "5-" leave one side empty, which number refuses.
    const std::size_t dash = text.find('-');
    const auto first = number(text.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : number(text.substr(dash + 1));
    // Testing the low bound on the first number and the high bound on the last is enough, because
    // the order test puts both numbers between them.
    if (!first || !last || *first < lo || *last > hi || *first > *last) return std::nullopt;
    return std::pair{*first, *last};
}

// A frequency above 0 and at most the planner's highest, in millihertz, from
// text in MHz (decimals 9) or kHz (decimals 6).
std::optional<MilliHz> parse_frequency(std::string_view text, int decimals) {
    // With 9 decimals, 915.2 MHz becomes 915200000000 millihertz, an integer, so no rounding
    // enters the search. The messages in request_of quote the upper limit as 2000 MHz and 2000000
    // kHz and must follow highest_planned_frequency.
    const auto v = parse_scaled(text, decimals, highest_planned_frequency);
    if (!v || *v <= 0) return std::nullopt;
    return *v;
}

// The request of the command line, without FILE's settings.
Result<PlanRequest> request_of(const Arguments& a) {
    PlanRequest r;
    // The pairs join an option name to the field it fills, so both loops share one parser and one
    // message. An option not given leaves its field empty, which the later code reads as a loop
    // that is not planned.
    for (auto [name, target] : {std::pair{"--vco", &r.main}, {"--aux", &r.aux}}) {
        const auto text = a.value(name);
        if (!text) continue;
        *target = parse_frequency(*text, 9);
        if (!*target)
            return Failure{std::string(name) +
                           " needs MHz above 0 and at most 2000, to 9 decimals, not " +
                           printable(*text)};
    }
    // At least one loop is set from here on. note_moved_loop relies on it when it takes a missing
    // main loop to mean that the auxiliary one was planned.
    if (!r.main && !r.aux) return Failure{"needs --vco or --aux"};
    for (auto [name, target] : {std::pair{"--raster", &r.raster}, {"--pd-max", &r.pd_max}}) {
        const auto text = a.value(name);
        if (!text) continue;
        *target = parse_frequency(*text, 6);
        if (!*target)
            return Failure{std::string(name) +
                           " needs kHz above 0 and at most 2000000, to 6 decimals, not " +
                           printable(*text)};
    }
    if (r.raster && !r.main) return Failure{"--raster goes with --vco"};
    if (const auto text = a.value("--nr")) {
        const auto range = parse_range(*text, 1, 4095);
        if (!range) return Failure{"--nr needs N or LO-HI within 1-4095, not " + printable(*text)};
        // The range check caps the value at 4095, so the cast to 16 bits loses nothing. Without
        // --nr the request keeps its own initial bounds.
        r.nr_lo = static_cast<int16_t>(range->first);
        r.nr_hi = static_cast<int16_t>(range->second);
    }
    if (const auto text = a.value("--fmod")) {
        const auto range = parse_range(*text, 1, 16);
        if (!range) return Failure{"--fmod needs N or LO-HI within 1-16, not " + printable(*text)};
        r.modulus_lo = range->first;
        r.modulus_hi = range->second;
    }
    if (const auto text = a.value("--pr")) {
        if (*text != "1" && *text != "2")
            return Failure{"--pr needs 1 or 2, not " + printable(*text)};
        // Both flags are written, so choosing one prescaler also switches the other off. Without
        // --pr they keep the values a new PlanRequest has.
        r.pr1 = *text == "1";
        r.pr2 = *text == "2";
    }
    return r;
}

// The modes to plan in: named, or FILE's (its name as messages show it).
Result<> choose_modes(PlanRequest& r, const Arguments& a, const State& s, const std::string& file) {
    const auto text = a.value("--mode");
    // The name on the command line is put in upper case, so "epm" and "EPM" are the same. A file
    // mode other than 0 or 1 gives an empty name, to be judged below.
    const std::string mode = text             ? upper(*text)
                             : s.devmode == 0 ? "SA7025"
                             : s.devmode == 1 ? "EPM"
                                              : "";
    // An unknown file mode matters only when the main loop is planned. A request for the auxiliary
    // loop alone goes on with both mode flags false.
    if (mode.empty() && r.main)
        return Failure{
            file +
            format(": device mode %d is neither SA7025 nor EPM; name one with --mode", s.devmode)};
    // text is set whenever this test fails: a name taken from the file is already one of the
    // accepted ones, so the dereference in the message holds.
    if (!mode.empty() && mode != "SA7025" && mode != "EPM" && mode != "BOTH")
        return Failure{"--mode needs sa7025, epm or both, not " + printable(*text)};
    r.sa7025 = mode == "SA7025" || mode == "BOTH";
    r.epm = mode == "EPM" || mode == "BOTH";
    return {};
}

// The settings of FILE with the best plan in them.
State with_plan(State s, const PlanRequest& r, const Plan& p) {
    // NR is shared by the loops, so it is written even when a single loop is planned. The other
    // loop may then change frequency, which note_moved_loop reports.
    s.devnr = p.nr;
    if (p.main) {
        const MainPlan& m = *p.main;
        s.devmode = m.setting.mode;
        s.pll1fmod = m.setting.fmod;
        s.pll1nf = m.counts.nf;
        // Mode 1 has one count, n; the other mode has a prescaler and three counts. The fields of
        // the mode not chosen keep the values of the file.
        if (m.setting.mode == 1) {
            s.pll1n = m.counts.n;
        } else {
            s.pll1pr = m.setting.pr;
            s.pll1nm1 = m.counts.nm1;
            s.pll1nm2 = m.counts.nm2;
            s.pll1nm3 = m.counts.nm3;
        }
        // The State holds MHz as a double, the request whole millihertz. *r.main is valid here
        // because a plan has a main part only for a main loop that was asked for.
        s.pll1vcofreq = static_cast<double>(*r.main) / static_cast<double>(millihertz_per_mhz);
    }
    if (p.aux) {
        s.pll2na = p.aux->na;
        s.pll2vcofreq = static_cast<double>(*r.aux) / static_cast<double>(millihertz_per_mhz);
    }
    return s;
}

// The settings of FILE with the best plan in them, each loop planned then
// programmed as F1 and F2 (and solve on the saved file) program it, so that
// what is saved is solved by the one rule every way in reads.
Result<State> solved_plan(const State& file, const PlanRequest& r, const Plan& p) {
    State s = with_plan(file, r, p);
    const auto mhz = [](MilliHz f) {
        return static_cast<double>(f) / static_cast<double>(millihertz_per_mhz);
    };
    // Both loops work on the same State, main loop first, and a loop that was not requested is
    // skipped. If either calculation fails, a Failure is returned and plan_command saves nothing.
    for (const bool main : {true, false}) {
        const std::optional<MilliHz>& wanted = main ? r.main : r.aux;
        if (!wanted) continue;
        const synth::Programmed done = main ? synth::program_main_loop(s, mhz(*wanted))
                                            : synth::program_aux_loop(s, mhz(*wanted));
        if (!done)
            return Failure{format("not saved: the plan's %s is not solved by its calculation (%s)",
                                  main ? "PLL1" : "PLL2",
                                  std::string(unsolved_text(done.error().why)).c_str())};
    }
    return s;
}

// A new NR moves the loop not planned: say where it now goes.
void note_moved_loop(Command& cmd, const State& before, const State& after, const PlanRequest& r) {
    // With NR unchanged there is no move to report, and with both loops planned no loop is left
    // over.
    if (before.devnr == after.devnr || (r.main && r.aux)) return;
    const auto was = programmed(before);
    const auto now = programmed(after);
    // Picks the loop that was not planned: the auxiliary frequency when the main loop was,
    // otherwise the main one. Settings that program nothing give an empty value, and two empty
    // values compare equal, so no note is made for them.
    const auto mhz = [&](const std::optional<WordFields>& w) {
        return !w ? std::nullopt : r.main ? w->aux_mhz : w->main_mhz;
    };
    if (mhz(was) == mhz(now)) return;
    const char* loop = r.main ? "PLL2" : "PLL1";
    const std::string where =
        mhz(now) ? format("%.6f MHz", *mhz(now)) : std::string("no frequency");
    cmd.note(format("NR is now %d, so %s programs %s; plan it too with %s", after.devnr, loop,
                    where.c_str(), r.main ? "--aux" : "--vco"));
}

int plan_command(Command& cmd, const Arguments& a) {
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");
    auto request = request_of(a);
    if (!request) return cmd.bad_usage(request.reason());
    // r refers into request, and the steps below complete it in place with what the file supplies.
    PlanRequest& r = *request;
    int limit = default_limit;
    if (const auto text = a.value("--limit")) {
        // The range parser is reused for a single count: "3" gives equal ends, while "3-7" gives
        // different ones and is refused.
        const auto range = parse_range(*text, 1, largest_limit);
        if (!range || range->first != range->second)
            return cmd.bad_usage("--limit needs a count from 1 to 1000000, not " +
                                 printable(*text));
        limit = range->first;
    }
    // From the next line on, an empty name can only mean that --save was not given, and the later
    // tests of save.empty() rest on that.
    const std::string_view save = a.value("--save").value_or("");
    if (a.has("--save") && save.empty()) return cmd.bad_usage("--save needs a file name");
    // This needs nothing from the file, so it is refused before loading. For example, 915.0125 MHz
    // is 915012500000 millihertz, which leaves 500000 after division by a kHz, so three decimals
    // of MHz cannot hold it.
    for (const auto& wanted : {r.main, r.aux}) {
        if (!save.empty() && wanted && *wanted % millihertz_per_khz != 0)
            return cmd.bad_usage("--save needs whole kHz: a settings file keeps 3 decimals of MHz");
    }

    // The saved file takes standard output: the table goes to standard error.
    if (save == standard_stream) cmd.report_on_error_stream();
    const std::string file(a.positional[0]);
    const auto loaded = load_file(cmd.context(), file);
    if (!loaded) return cmd.bad_input(loaded.reason());
    // The loaded settings stay untouched. solved_plan works on a copy, so note_moved_loop can
    // compare the state before with the state after.
    const State& s = *loaded;
    const std::string shown = shown_name(file);
    // Modes are chosen after loading because the default is the mode of the file.
    if (auto modes = choose_modes(r, a, s, shown); !modes) return cmd.bad_usage(modes.reason());
    // The condition is written as a negated range so that NaN, which fails every comparison, is
    // refused as well. It also keeps the llround below within range.
    if (!(s.devreffreq > 0.0 && s.devreffreq <= 2000.0))
        return cmd.bad_input(
            shown + format(": the reference %g MHz is not above 0 and at most 2000", s.devreffreq));
    // A decimal such as 10.7 has no exact double. Rounding to the nearest millihertz restores the
    // intended 10700000000, on which the exact arithmetic then builds.
    r.reference = std::llround(s.devreffreq * static_cast<double>(millihertz_per_mhz));
    r.sm = s.pll1sm, r.sa = s.pll2sa, r.pa = s.pll2pa;
    // The main-loop setting now in the file goes along with the request, since the report also
    // shows the nearest frequencies that this setting reaches.
    r.present = MainSetting{s.devmode, s.devnr, s.pll1fmod, s.pll1pr};
    // Tested only here, once the options and the values of the file are together in one request.
    if (const auto problem = request_problem(r)) return cmd.bad_input(shown + ": " + *problem);
    // What the plan is made from must be what the saved file gives back, or
    // solve on it finds another setting or none.
    if (!save.empty() && r.reference % millihertz_per_khz != 0)
        return cmd.bad_input(
            shown +
            ": --save needs a reference of whole kHz: a settings file keeps 3 decimals of "
            "MHz, so " +
            decimal_text(Ratio{r.reference, 1}, 9, 9, false, true) + " MHz would be saved as " +
            format("%.3f", s.devreffreq) + " MHz");

    const PlanResult result = plan_channels(r);
    // The report is written before any attempt to save, so it is still there to read when saving
    // fails.
    if (a.has("--json")) {
        write_json(cmd.out(), plans_json(r, result, static_cast<std::size_t>(limit)));
    } else {
        print_plans(cmd.out(), r, result, static_cast<std::size_t>(limit));
    }
    // Not reaching the frequency is a normal answer, not an error: the report stands, the exit
    // status is negative, and a requested save is skipped with a note.
    if (!result.reached()) {
        if (!save.empty())
            cmd.note(shown_name(save, true) + ": not saved, as no setting reaches it");
        return exit_code::negative;
    }
    if (!save.empty()) {
        // The plans are ordered best first, so front() is the one to save. It needs a list that is
        // not empty, so it must stay behind the reached() test above.
        const auto planned = solved_plan(s, r, result.plans.front());
        if (!planned) return cmd.bad_input(shown + ": " + planned.reason());
        if (auto saved = save_file(cmd, std::string(save), *planned); !saved)
            return cmd.bad_input(saved.reason());
        // Called after the save has succeeded, so the note describes settings that are really in
        // the file.
        note_moved_loop(cmd, s, *planned, r);
    }
    return exit_code::ok;
}

}  // namespace

CommandEntry plan_entry() {
    static constexpr OptionTable options{plan_rows, 18};
    return {.name = "plan",
            .outline = "plan FILE",
            .summary = "every NR and modulus that reaches a wanted frequency, best first",
            .drives = Drives::never,
            .options = options,
            .usage = write_usage(plan_head, options, plan_tail),
            .run = plan_command};
}

}  // namespace zrn::commands
