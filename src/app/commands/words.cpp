/*
 * Loads a settings file, assembles its programming words and prints them as text, as C source or
 * as JSON. words_command settles the format before it touches the file, then hands one list of
 * assembled words to the writer for that format. The C writer also gives the send order as indexes
 * into that list, so it depends on the order in which the words are listed.
 */
#include "app/commands/command.h"
#include "app/commands/json.h"

namespace zrn::commands {
namespace {

constexpr std::string_view words_head =
    "Usage: zrn5130 words FILE [--format text|c|json] [--json]\n"
    "\n"
    "Loads the settings file FILE and prints the programming words as the bit-map\n"
    "screen assembles them, one per line: the word's name (A0 or A1, B, C, D, E),\n"
    "a tab, and the hexadecimal value of its 24 or 32 bits, bit 0 the first sent.\n"
    "A one-bit flag holding a value other than 0 or 1 shows as its lowest bit,\n"
    "the bit the chip receives.\n"
    "\n";

// --format has a row for each value that needs explaining, and --json points to the second of
// them, so it has no text of its own.
constexpr OptionRow words_rows[] = {
    {"--json", Takes::nothing},
    {"--format", Takes::value, "c",
     "the words as a C array, for firmware that programs the chip,\n"
     "and zrn5130_send_order, the order they must be sent in (D, C,\n"
     "B, A0; D, A1 with the 32-bit A word)"},
    {"--format", Takes::value, "json",
     "one JSON document (also --json): the file, the device mode\n"
     "and per word its name, hex, value and length in bits"},
};

constexpr std::string_view words_tail =
    "\n"
    "FILE - reads the settings from standard input.\n"
    "\n"
    "Exit status: 0 printed, 2 bad usage or a file that cannot be used.\n";

// The file's name inside a C comment: printable, so that no line end or
// control character reaches the source, and with a blank between "*" and "/"
// either way, so that it neither ends the comment nor opens another (which
// a -Werror build refuses).
std::string comment_text(std::string_view name) {
    std::string text;
    for (const char c : printable(name)) {
        if (!text.empty() && ((text.back() == '*' && c == '/') || (text.back() == '/' && c == '*')))
            text += ' ';
        text += c;
    }
    return text;
}

void print_c(std::ostream& out, const std::string& file, const State& s,
             const std::vector<AssembledWord>& words) {
    // This one flag picks both the wording of the comment and the order array, so the two cannot
    // disagree in the generated source.
    const bool long_a = s.devlong == 1;
    out << "/* Programming words of " << comment_text(file) << " (mode " << mode_name(s.devmode)
        << "), from zrn5130.\n"
           "   Each goes out bit 0 first, one bit per clock pulse; the strobe\n"
           "   latches it after its last bit.\n"
        << (long_a ? "   Send them in the order of zrn5130_send_order: D, then A1, as\n"
                     "   zrn5130 sends them with the 32-bit A word. */\n"
                   : "   Send them in the order of zrn5130_send_order: D, C, B, then A0\n"
                     "   last, as the A word starts the divider. */\n")
        << "#include <stdint.h>\n"
           "\n"
           "static const struct zrn5130_word {\n"
           "    const char *name;\n"
           "    uint32_t value;\n"
           "    uint8_t bits;\n"
           "} zrn5130_words[] = {\n";
    // The hex text becomes a C literal by the u added after it, which keeps a 32-bit A word with
    // its top bit set unsigned.
    for (const AssembledWord& w : words)
        out << "    {\"" << word_name(w.kind) << "\", " << word_hex(w.kind, w.bits) << "u, "
            << word_length(w.kind) << "},\n";
    // The indexes count on the A word being at 0 and B, C and D at 1, 2 and 3 in the list. {3, 0}
    // therefore means D, then A1, and a change in the order of assembled_words has to be followed
    // here. An E word, if listed, is not part of either order.
    out << "};\n"
           "\n"
           "/* Indexes into zrn5130_words, in the order the words must be sent. */\n"
        << (long_a ? "static const uint8_t zrn5130_send_order[] = {3, 0};\n"
                   : "static const uint8_t zrn5130_send_order[] = {3, 2, 1, 0};\n");
}

Json words_json(const std::string& file, const State& s, const std::vector<AssembledWord>& words) {
    Json list = Json::array();
    for (const AssembledWord& w : words) {
        // Each word is given both as hex text and as a plain number, with its length, so a reader
        // need not parse the hex or guess the leading zeros.
        list.push_back(Json{{"name", word_name(w.kind)},
                            {"hex", word_hex(w.kind, w.bits)},
                            {"value", w.bits},
                            {"bits", word_length(w.kind)}});
    }
    return Json{{"file", file}, {"mode", mode_name(s.devmode)}, {"words", list}};
}

int words_command(Command& cmd, const Arguments& a) {
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");
    // --json decides first, then --format, and text is the default when neither is given.
    const std::string_view format = a.has("--json") ? "json" : a.value("--format").value_or("text");
    if (format != "text" && format != "c" && format != "json")
        return cmd.bad_usage("--format is text, c or json, not " + printable(format));
    // --json alone and --json with --format json both pass, since value_or fills in the same
    // format. --json with --format c asks for two different outputs and is refused.
    if (a.has("--json") && a.value("--format").value_or("json") != "json")
        return cmd.bad_usage("--json and --format " + printable(*a.value("--format")) +
                             " ask for two formats");

    const std::string file(a.positional[0]);
    auto loaded = load_file(cmd.context(), file);
    if (!loaded) return cmd.bad_input(loaded.reason());
    State& s = *loaded;
    // The words have to be assembled into the state before assembled_words can list them. A
    // failure here is reported as bad input, before anything is printed.
    if (auto r = assemble(s); !r) return cmd.bad_input(shown_name(file) + ": " + r.reason());
    const std::vector<AssembledWord> words = assembled_words(s);
    if (format == "c") {
        print_c(cmd.out(), file, s, words);
    } else if (format == "json") {
        write_json(cmd.out(), words_json(file, s, words));
    } else {
        // The name, a tab and the hex value make a line that parse_named_words can read back.
        for (const AssembledWord& w : words)
            cmd.out() << word_name(w.kind) << '\t' << word_hex(w.kind, w.bits) << '\n';
    }
    return exit_code::ok;
}

}  // namespace

// The table is static, so it outlasts this call, and write_usage sets its rows between the head
// and the tail.
CommandEntry words_entry() {
    static constexpr OptionTable options{words_rows, 17};
    return {.name = "words",
            .outline = "words FILE",
            .summary = "print the programming words of a settings file in hex",
            .drives = Drives::never,
            .options = options,
            .usage = write_usage(words_head, options, words_tail),
            .run = words_command};
}

}  // namespace zrn::commands
