#include <charconv>
#include <system_error>

#include "app/commands/command.h"
#include "app/commands/json.h"
#include "core/words.h"

namespace zrn::commands {
namespace {

constexpr std::string_view decode_usage =
    "Usage: zrn5130 decode [--mode sa7025|epm] [--ref MHZ] [--json] WORD...\n"
    "\n"
    "Prints the fields of programming words and the phase-detector and VCO\n"
    "frequencies they program.  A WORD is hexadecimal, with or without 0x: up to\n"
    "6 digits make a 24-bit word (A0, B, C, D or E by its top bits), 7 or 8 digits\n"
    "a 32-bit A1 word.  A word may follow its name (A0, A1, B, C, D, E), as in the\n"
    "output of 'zrn5130 words', and must then be a word of that name; the name A1\n"
    "makes any value a 32-bit word.  Of several words of one kind the last counts.\n"
    "\n"
    "  --mode MODE  read the words by the layouts of mode sa7025 or epm; by default\n"
    "               the C word tells the mode, and without one every word whose\n"
    "               layout differs is shown by the layouts of both modes\n"
    "  --ref MHZ    reference frequency, default 10 MHz\n"
    "  --json       one JSON document: mode, words (name, hex, value and their\n"
    "               readings: mode and pr where not known, fields by lower-case\n"
    "               name), reference_mhz, pll1 and pll2 (pd_khz and\n"
    "               programmed_mhz, or missing)\n"
    "\n"
    "In mode SA7025 the A word's low part is read by the prescaler setting PR of\n"
    "the B word; without a B word both readings are shown.\n"
    "\n"
    "Output: 'mode', then per word NAME, hex and FIELD=value pairs, then\n"
    "'PLL1' and 'PLL2' with PD=kHz and VCO=MHz, or why there is no frequency.\n"
    "\n"
    "Exit status: 0 decoded, 2 bad usage or a value that is no word.\n";

struct InputWord {
    WordKind kind;
    uint32_t bits;
};

std::optional<WordKind> word_name_kind(std::string_view token) {
    const std::string name = upper(token);
    for (WordKind k :
         {WordKind::a0, WordKind::a1, WordKind::b, WordKind::c, WordKind::d, WordKind::e}) {
        if (name == word_name(k)) return k;
    }
    return std::nullopt;
}

// One hexadecimal word, its length by its digits or by the name before it.
Result<InputWord> parse_word(std::string_view token, std::optional<WordKind> named) {
    std::string_view digits = token;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    uint32_t bits = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, bits, 16);
    if (digits.empty() || digits.size() > 8 || ec != std::errc() || ptr != end)
        return Failure{printable(token) + " is not a hexadecimal word of up to 8 digits"};
    int count = digits.size() > 6 ? 32 : 24;
    if (named == WordKind::a1) count = 32;
    if (named == WordKind::a0 && count == 32 && bits <= 0xFFFFFFu) count = 24;
    const auto kind = word_kind(bits, count);
    if (!kind) {
        return Failure{printable(token) + (count == 32 ? " is no 32-bit word (A1 has a leading 0)"
                                                       : " is no 24-bit word (top bits 0xxx A0, "
                                                         "1000 B, 1001 C, 1010 D, 1111 E)")};
    }
    if (named && *named != *kind) {
        return Failure{printable(token) + " is " + (count == 32 ? "a 32-bit " : "a 24-bit ") +
                       std::string(word_name(*kind)) + " word, not " +
                       std::string(word_name(*named))};
    }
    return InputWord{*kind, bits};
}

std::string field_text(const std::vector<FieldValue>& fields) {
    std::string out;
    for (const FieldValue& f : fields) {
        if (!out.empty()) out += ' ';
        out += std::string(field_label(f.id)) + "=" + std::to_string(f.value);
    }
    return out;
}

std::string loop_line(std::string_view loop, const std::optional<double>& pd_khz,
                      const std::optional<double>& mhz, const std::string& missing) {
    if (!mhz || !pd_khz) return std::string(loop) + "\tno frequency: " + missing;
    return format("%.*s\tPD=%.6f kHz\tVCO=%.6f MHz", static_cast<int>(loop.size()), loop.data(),
                  *pd_khz, *mhz);
}

// One way of reading a word: by the layouts of a mode (named when the mode
// is not known) and, for the SA7025 A word without a B word, a prescaler.
struct Reading {
    std::optional<int> mode;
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
    if (readings.size() == 2 && readings[0].fields == readings[1].fields)
        readings = {{std::nullopt, std::nullopt, readings[0].fields}};
    return readings;
}

Json loop_json(const std::optional<double>& pd_khz, const std::optional<double>& mhz,
               const std::string& missing) {
    if (!mhz || !pd_khz) return Json{{"missing", missing}};
    return Json{{"pd_khz", *pd_khz}, {"programmed_mhz", *mhz}};
}

Json decode_json(const std::vector<InputWord>& words,
                 const std::vector<std::vector<Reading>>& readings, std::optional<int> mode,
                 double reference_mhz, const std::optional<WordFields>& fields) {
    Json list = Json::array();
    for (std::size_t i = 0; i < words.size(); ++i) {
        Json ways = Json::array();
        for (const Reading& r : readings[i]) {
            Json values = Json::object();
            for (const FieldValue& f : r.fields)
                values[lower(field_label(f.id))] = f.value;
            ways.push_back(Json{{"mode", r.mode ? Json(mode_name(*r.mode)) : Json()},
                                {"pr", r.pr ? Json(*r.pr) : Json()},
                                {"fields", values}});
        }
        list.push_back(Json{{"name", word_name(words[i].kind)},
                            {"hex", hex(words[i].kind, words[i].bits)},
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
        doc["pll1"] = Json{{"missing", "the device mode is unknown"}};
        doc["pll2"] = Json{{"missing", "no C word"}};
    }
    return doc;
}

int decode_command(Command& cmd, std::span<const std::string_view> args) {
    constexpr OptionSpec specs[] = {{"--mode", true}, {"--ref", true}, {"--json", false}};
    const auto parsed = parse_arguments(args, specs);
    if (!parsed) return cmd.bad_usage(parsed.reason());
    const Arguments& a = *parsed;
    if (a.help) return cmd.help();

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
    double reference_mhz = 10.0;
    if (const auto r = a.value("--ref")) {
        const auto value = parse_real(*r);
        if (!value || *value <= 0.0)
            return cmd.bad_usage("--ref needs a reference frequency above 0 MHz, not " +
                                 printable(*r));
        reference_mhz = *value;
    }

    std::vector<InputWord> words;
    std::optional<WordKind> named;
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
        const std::string head = std::string(word_name(w.kind)) + "\t" + hex(w.kind, w.bits) + "\t";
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

CommandEntry decode_entry() {
    return {"decode", decode_usage, decode_command};
}

}  // namespace zrn::commands
