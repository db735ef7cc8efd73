/*
 * Turns programming words typed on the command line into named fields and loop frequencies, and on
 * request into a settings file. decode_command parses the tokens into InputWords, gathers them in
 * a WordSet, settles the mode and PR, and from these builds a list of Readings per word and one
 * WordFields for both loops. That result is printed as text or, through decode_json, as JSON. With
 * --save, settings_of_words lays the words over a base State and assembles them again; this comes
 * before the report, so that a refused save prints none.
 */
#include "app/commands/command.h"
#include "app/commands/json.h"
#include "app/commands/word_input.h"
#include "app/synth/settings.h"
#include "core/words.h"

namespace zrn::commands {
namespace {

constexpr std::string_view decode_head =
    "Usage: zrn5130 decode [--mode sa7025|epm] [--ref MHZ] [--json] WORD...\n"
    "                      [--save FILE [--base FILE]]\n"
    "\n"
    "Prints the fields of programming words and the phase-detector and VCO\n"
    "frequencies they program.  A WORD is hexadecimal, with or without 0x: up to\n"
    "6 digits make a 24-bit word (A0, B, C, D or E by its top bits), 7 or 8 digits\n"
    "a 32-bit A1 word.  A word may follow its name (A0, A1, B, C, D, E), as in the\n"
    "output of 'zrn5130 words', and must then be a word of that name; the name A1\n"
    "makes any value a 32-bit word.  Of several words of one kind the last counts.\n"
    "\n";

constexpr OptionRow decode_rows[] = {
    {"--mode", Takes::value, "MODE",
     "read the words by the layouts of mode sa7025 or epm; by default\n"
     "the C word tells the mode, and without one every word whose\n"
     "layout differs is shown by the layouts of both modes"},
    {"--ref", Takes::value, "MHZ", "reference frequency, default 10 MHz"},
    {"--json", Takes::nothing, "",
     "one JSON document: mode, words (name, hex, value and their\n"
     "readings: mode and pr where not known, fields by the names of\n"
     "their settings: FM is fmod, LG long, T test), reference_mhz,\n"
     "pll1 and pll2 (pd_khz, programmed_mhz, missing: null or why)"},
    paragraph(
     "\n"
     "In mode SA7025 the A word's low part is read by the prescaler setting PR of\n"
     "the B word; without a B word both readings are shown.\n"
     "\n"
     "Output: 'mode', then per word NAME, hex and FIELD=value pairs, then\n"
     "'PLL1' and 'PLL2' with PD=kHz and VCO=MHz, or why there is no frequency.\n"
     "\n"),
    {"--save", Takes::file_name, "FILE",
     "write a settings file whose words are these (- for standard\n"
     "output, the report then on standard error): the fields the\n"
     "words carry, their mode and A-word length, the reference and\n"
     "the frequencies they program; the rest from --base"},
    {"--base", Takes::value, "FILE",
     "with --save: the settings file the words do not tell (the\n"
     "port, the strobe pause, the words not given); by default the\n"
     "example settings of 'zrn5130 init'.  With --save the reference\n"
     "is --base's unless --ref names one"},
};

constexpr std::string_view decode_tail =
    "\n"
    "Exit status: 0 decoded, 2 bad usage, a value that is no word, or words that\n"
    "disagree or a file that cannot be saved.\n";

std::string field_text(const std::vector<FieldValue>& fields) {
    std::string out;
    for (const FieldValue& f : fields) {
        if (!out.empty()) out += ' ';
        out += std::string(field_label(f.id)) + "=" + std::to_string(f.value);
    }
    return out;
}

// A frequency needs both values: with either one absent the line carries the reason instead. For
// PLL1 with pd_khz 10 and mhz 900 the line reads PD=10.000000 kHz and VCO=900.000000 MHz after the
// name, separated by tabs.
std::string loop_line(std::string_view loop, const std::optional<double>& pd_khz,
                      const std::optional<double>& mhz, const std::string& missing) {
    if (!mhz || !pd_khz) return std::string(loop) + "\tno frequency: " + missing;
    return format("%.*s\tPD=%.6f kHz\tVCO=%.6f MHz", static_cast<int>(loop.size()), loop.data(),
                  *pd_khz, *mhz);
}

// One way of reading a word: by the layouts of a mode (named when the mode
// is not known) and, for the SA7025 A word without a B word, a prescaler.
struct Reading {
    // Empty when the mode is known or both modes read the word alike, so that label() names a mode
    // only where the readings differ by it.
    std::optional<int> mode;
    // Empty unless the reading assumes a prescaler setting, 1 or 2, because no B word told it.
    std::optional<int> pr;
    std::vector<FieldValue> fields;

    std::string label() const {
        std::string text;
        if (mode) text += std::string(mode_name(*mode)) + ": ";
        if (pr) text += format("PR %d: ", *pr);
        return text;
    }
};

// The readings of a word: one where the mode (and for the A word the
// prescaler) is known, else one per mode and prescaler; a word that the
// modes read alike (E) is read once.
std::vector<Reading> readings_of(const InputWord& w, std::optional<int> mode,
                                 std::optional<int> pr) {
    const bool a_word = w.kind == WordKind::a0 || w.kind == WordKind::a1;
    std::vector<Reading> readings;
    // Mode 0 is SA7025 and mode 1 EPM. With the mode unknown and no B word, an A word gets three
    // readings (mode 0 with PR 1, mode 0 with PR 2, mode 1); a D word gets two, before the merge
    // below.
    for (int m : {0, 1}) {
        if (mode && *mode != m) continue;
        const std::optional<int> named = mode ? std::nullopt : std::optional<int>(m);
        if (m == 0 && a_word && !pr) {
            for (int p : {1, 2})
                readings.push_back({named, p, word_fields(w.kind, w.bits, 0, p)});
        } else {
            readings.push_back(
                {named, std::nullopt, word_fields(w.kind, w.bits, m, pr.value_or(0))});
        }
    }
    // Two equal readings become one without labels, as nothing is left to tell apart. Three
    // readings stay as they are, even if two of them match.
    if (readings.size() == 2 && readings[0].fields == readings[1].fields)
        readings = {{std::nullopt, std::nullopt, readings[0].fields}};
    return readings;
}

// A loop's frequencies, or null for both and why.
Json loop_json(const std::optional<double>& pd_khz, const std::optional<double>& mhz,
               const std::string& missing) {
    if (!mhz || !pd_khz)
        return Json{{"pd_khz", nullptr}, {"programmed_mhz", nullptr}, {"missing", missing}};
    return Json{{"pd_khz", *pd_khz}, {"programmed_mhz", *mhz}, {"missing", nullptr}};
}

// readings runs parallel to words: readings[i] holds the ways to read words[i]. Empty fields mean
// that no mode was found, and both loops then carry a reason in place of numbers.
Json decode_json(const std::vector<InputWord>& words,
                 const std::vector<std::vector<Reading>>& readings, std::optional<int> mode,
                 double reference_mhz, const std::optional<WordFields>& fields) {
    Json list = Json::array();
    for (std::size_t i = 0; i < words.size(); ++i) {
        Json ways = Json::array();
        for (const Reading& r : readings[i]) {
            Json values = Json::object();
            for (const FieldValue& f : r.fields)
                values[std::string(field_key(f.id))] = f.value;
            ways.push_back(Json{{"mode", r.mode ? Json(mode_name(*r.mode)) : Json()},
                                {"pr", r.pr ? Json(*r.pr) : Json()},
                                {"fields", values}});
        }
        list.push_back(Json{{"name", word_name(words[i].kind)},
                            {"hex", word_hex(words[i].kind, words[i].bits)},
                            {"value", words[i].bits},
                            {"readings", ways}});
    }
    Json doc{{"mode", mode ? Json(mode_name(*mode)) : Json()},
             {"words", list},
             {"reference_mhz", reference_mhz}};
    if (fields) {
        doc["pll1"] = loop_json(fields->main_pd_khz, fields->main_mhz, fields->main_missing);
        doc["pll2"] = loop_json(fields->aux_pd_khz, fields->aux_mhz, fields->aux_missing);
    } else {
        // The text report in decode_command gives these same two reasons; change them together.
        doc["pll1"] = loop_json(std::nullopt, std::nullopt, "the device mode is unknown");
        doc["pll2"] = loop_json(std::nullopt, std::nullopt, "no C word");
    }
    return doc;
}

// The settings of base with every field the words carry in them, the mode
// and A-word length they are of, the reference, and the frequencies they
// program; refused where the words disagree (a D word of the 24-bit A word
// with an A1), as the file would then assemble other words.
Result<State> settings_of_words(const std::vector<InputWord>& words, const WordSet& set,
                                std::optional<int> mode, std::optional<int> pr,
                                double reference_mhz, State s) {
    // Without a mode from the words or --mode the base's own is used, and only 0 and 1 have
    // layouts to read the words by.
    if (!mode && s.devmode != 0 && s.devmode != 1)
        return Failure{"the device mode is unknown (no C word, no --mode): name it with --mode"};
    s.devmode = static_cast<int16_t>(mode.value_or(s.devmode));
    s.devreffreq = reference_mhz;
    // Words are written in the order given, so a later word of a kind overwrites the fields of an
    // earlier one. The A word is split by the B word's PR, or by the base's when no B word was
    // given. That PR was worked out beforehand, so a B word that stands after the A word counts
    // too.
    for (const InputWord& w : words) {
        for (const FieldValue& f : word_fields(w.kind, w.bits, s.devmode, pr.value_or(s.pll1pr)))
            field_setting(f.id).write(s, f.value);
    }
    // The last A word given decides the length; without one the base's length stays.
    for (const InputWord& w : words) {
        if (w.kind == WordKind::a0) s.devlong = 0;
        if (w.kind == WordKind::a1) s.devlong = 1;
    }
    if (set.cn) s.pll1cn = static_cast<int16_t>(*set.cn);
    // The base's VCO frequencies stay where the words give none. programmed takes its State by
    // value, so the assembling it does leaves s as it is.
    if (const auto f = programmed(s)) {
        if (f->main_mhz) s.pll1vcofreq = *f->main_mhz;
        if (f->aux_mhz) s.pll2vcofreq = *f->aux_mhz;
    }
    // Assembling changes the State it is given, so the check is done on a copy and its results do
    // not end up in the returned settings.
    State check = s;
    if (auto r = assemble(check); !r) return Failure{r.reason()};
    const std::vector<AssembledWord> assembled = assembled_words(check);
    // Every word given is compared, not just the last of its kind: two different B words cannot
    // both equal the one assembled, so they are refused here, although decoding without --save
    // takes the last. A word whose kind is not assembled is not compared.
    for (const InputWord& w : words) {
        for (const AssembledWord& got : assembled) {
            if (got.kind == w.kind && got.bits != w.bits)
                return Failure{"the words disagree: saved, the " + std::string(word_name(w.kind)) +
                               " word would be " + word_hex(got.kind, got.bits) + ", not " +
                               word_hex(w.kind, w.bits) + "; nothing was saved"};
        }
    }
    return s;
}

int decode_command(Command& cmd, const Arguments& a) {
    std::optional<int> mode;
    if (const auto m = a.value("--mode")) {
        const std::string name = upper(*m);
        if (name == "SA7025") {
            mode = 0;
        } else if (name == "EPM") {
            mode = 1;
        } else {
            return cmd.bad_usage("--mode is sa7025 or epm, not " + printable(*m));
        }
    }
    const auto save = a.value("--save");
    if (a.has("--base") && !save) return cmd.bad_usage("--base goes with --save");
    // The saved file takes standard output: the report goes to standard error.
    if (save == standard_stream) cmd.report_on_error_stream();
    // What the words do not carry, for --save: the base file's settings.
    State base = example_settings();
    // Reached only together with --save, as --base alone was refused above. The loaded file
    // replaces the example settings whole; the two are not merged.
    if (const auto name = a.value("--base")) {
        auto loaded = load_file(cmd.context(), *name);
        if (!loaded) return cmd.bad_input(loaded.reason());
        base = *loaded;
    }
    // With --save the reference is the one the file will hold.
    double reference_mhz = save ? base.devreffreq : 10.0;
    // --ref wins over the base's reference and over the default. parse_real already refuses
    // infinities and trailing text, so only the lower bound is left to check.
    if (const auto r = a.value("--ref")) {
        const auto value = parse_real(*r);
        if (!value || *value <= 0.0)
            return cmd.bad_usage("--ref needs a reference frequency above 0 MHz, not " +
                                 printable(*r));
        reference_mhz = *value;
    }

    std::vector<InputWord> words;
    std::optional<WordKind> named;
    // named holds a name still waiting for its word. For "A1 1F" the first token sets it, the
    // second is parsed as an A1 word, and the reset lets the next token stand without a name. The
    // name is tried before the value, so "B" is the name here and not a hexadecimal digit.
    for (std::string_view token : a.positional) {
        if (const auto kind = word_name_kind(token)) {
            if (named)
                return cmd.bad_input("the name " + printable(token) + " follows the name " +
                                     std::string(word_name(*named)) + " without a word");
            named = kind;
            continue;
        }
        auto word = parse_word(token, named);
        if (!word) return cmd.bad_input(word.reason());
        words.push_back(*word);
        named.reset();
    }
    if (named) return cmd.bad_input("the name " + std::string(word_name(*named)) + " has no word");
    if (words.empty()) return cmd.bad_usage("needs at least one word");

    WordSet set;
    for (const InputWord& w : words)
        set.put(w.kind, w.bits);
    if (!mode) mode = programmed_mode(set);

    // The SA7025 split of the A word follows PR of the latest B word.
    std::optional<int> pr;
    // PR is read from the B word by the SA7025 layout whatever the mode is, as it is the SA7025 A
    // word that is split by it. With no B word pr stays empty, and readings_of tries 1 and 2 for
    // that A word.
    if (set.b) {
        for (const FieldValue& f : word_fields(WordKind::b, *set.b, 0, 0)) {
            if (f.id == FieldId::pr) pr = f.value;
        }
    }
    std::vector<std::vector<Reading>> readings;
    for (const InputWord& w : words)
        readings.push_back(readings_of(w, mode, pr));
    std::optional<WordFields> fields;
    if (mode) fields = decode_words(set, *mode, reference_mhz);

    if (save) {
        auto saved = settings_of_words(words, set, mode, pr, reference_mhz, base);
        if (!saved) return cmd.bad_input(saved.reason());
        if (auto r = save_file(cmd, std::string(*save), *saved); !r)
            return cmd.bad_input(r.reason());
        // Saved as the words are, as F9 saves what the panes hold; said, as
        // the panes will flag it.
        if (const std::string flagged = synth::flagged_settings(*saved); !flagged.empty())
            cmd.note(shown_name(*save, true) + ": the panes show ERROR for " + flagged);
    }
    // Both forms of the report go to cmd.out(), which is the error stream when the saved file
    // takes standard output.
    if (a.has("--json")) {
        write_json(cmd.out(), decode_json(words, readings, mode, reference_mhz, fields));
        return exit_code::ok;
    }
    std::ostream& out = cmd.out();
    if (mode) {
        out << "mode\t" << mode_name(*mode) << '\n';
    } else {
        out << "mode\tunknown (no C word and no --mode): both layouts shown\n";
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const InputWord& w = words[i];
        // Name and hex are repeated for each reading, so that a line can be used by itself: an A0
        // word in mode SA7025 without a B word can give two lines, one for PR 1 and one for PR 2.
        const std::string head =
            std::string(word_name(w.kind)) + "\t" + word_hex(w.kind, w.bits) + "\t";
        for (const Reading& r : readings[i])
            out << head << r.label() << field_text(r.fields) << '\n';
    }
    out << format("reference\t%.6f MHz\n", reference_mhz);
    if (!fields) {
        out << "PLL1\tno frequency: the device mode is unknown\n"
               "PLL2\tno frequency: no C word\n";
        return exit_code::ok;
    }
    out << loop_line("PLL1", fields->main_pd_khz, fields->main_mhz, fields->main_missing) << '\n';
    out << loop_line("PLL2", fields->aux_pd_khz, fields->aux_mhz, fields->aux_missing) << '\n';
    return exit_code::ok;
}

}  // namespace

// The same rows go into the entry as its options and into its usage text, so the two cannot drift
// apart.
CommandEntry decode_entry() {
    static constexpr OptionTable options{decode_rows, 15};
    return {.name = "decode",
            .outline = "decode WORD..",
            .summary = "print the fields and frequencies of programming words",
            .drives = Drives::never,
            .options = options,
            .usage = write_usage(decode_head, options, decode_tail),
            .run = decode_command};
}

}  // namespace zrn::commands
