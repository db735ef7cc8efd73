#include <charconv>
#include <system_error>

#include "app/commands/command.h"
#include "core/words.h"

namespace zrn::commands {
namespace {

constexpr std::string_view decode_usage =
    "Usage: zrn5130 decode [--mode sa7025|epm] [--ref MHZ] WORD...\n"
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
        return Failure{std::string(token) + " is not a hexadecimal word of up to 8 digits"};
    int count = digits.size() > 6 ? 32 : 24;
    if (named == WordKind::a1) count = 32;
    if (named == WordKind::a0 && count == 32 && bits <= 0xFFFFFFu) count = 24;
    const auto kind = word_kind(bits, count);
    if (!kind) {
        return Failure{std::string(token) + (count == 32 ? " is no 32-bit word (A1 has a leading 0)"
                                                         : " is no 24-bit word (top bits 0xxx A0, "
                                                           "1000 B, 1001 C, 1010 D, 1111 E)")};
    }
    if (named && *named != *kind) {
        return Failure{std::string(token) + " is " + (count == 32 ? "a 32-bit " : "a 24-bit ") +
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

int decode_command(Command& cmd, std::span<const std::string_view> args) {
    constexpr OptionSpec specs[] = {{"--mode", true}, {"--ref", true}};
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
            return cmd.bad_usage("--mode is sa7025 or epm, not " + std::string(*m));
        }
    }
    double reference_mhz = 10.0;
    if (const auto r = a.value("--ref")) {
        const auto value = parse_real(*r);
        if (!value || *value <= 0.0)
            return cmd.bad_usage("--ref needs a reference frequency above 0 MHz, not " +
                                 std::string(*r));
        reference_mhz = *value;
    }

    std::vector<InputWord> words;
    std::optional<WordKind> named;
    for (std::string_view token : a.positional) {
        if (const auto kind = word_name_kind(token)) {
            if (named)
                return cmd.bad_input("the name " + std::string(token) + " follows the name " +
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

    std::ostream& out = cmd.out();
    if (mode) {
        out << "mode\t" << mode_name(*mode) << '\n';
    } else {
        out << "mode\tunknown (no C word and no --mode): both layouts shown\n";
    }
    // The SA7025 split of the A word follows PR of the latest B word.
    std::optional<int> pr;
    if (set.b) {
        for (const FieldValue& f : word_fields(WordKind::b, *set.b, 0, 0)) {
            if (f.id == FieldId::pr) pr = f.value;
        }
    }
    for (const InputWord& w : words) {
        const std::string head = std::string(word_name(w.kind)) + "\t" + hex(w.kind, w.bits) + "\t";
        const bool a_word = w.kind == WordKind::a0 || w.kind == WordKind::a1;
        std::vector<std::pair<std::string, std::vector<FieldValue>>> readings;
        for (int m : {0, 1}) {
            if (mode && *mode != m) continue;
            const std::string label = mode ? "" : std::string(mode_name(m)) + ": ";
            if (m == 0 && a_word && !pr) {
                readings.push_back({label + "PR 1: ", word_fields(w.kind, w.bits, 0, 1)});
                readings.push_back({label + "PR 2: ", word_fields(w.kind, w.bits, 0, 2)});
            } else {
                readings.push_back({label, word_fields(w.kind, w.bits, m, pr.value_or(0))});
            }
        }
        // A word the modes read alike (E) is shown once.
        if (readings.size() == 2 && readings[0].second == readings[1].second)
            readings = {{"", readings[0].second}};
        for (const auto& [label, fields] : readings)
            out << head << label << field_text(fields) << '\n';
    }

    out << format("reference\t%.6f MHz\n", reference_mhz);
    if (!mode) {
        out << "PLL1\tno frequency: the device mode is unknown\n"
               "PLL2\tno frequency: no C word\n";
        return exit_code::ok;
    }
    const WordFields f = decode_words(set, *mode, reference_mhz);
    out << loop_line("PLL1", f.main_pd_khz, f.main_mhz, f.main_missing) << '\n';
    out << loop_line("PLL2", f.aux_pd_khz, f.aux_mhz, f.aux_missing) << '\n';
    return exit_code::ok;
}

}  // namespace

CommandEntry decode_entry() {
    return {"decode", decode_usage, decode_command};
}

}  // namespace zrn::commands
