#include "app/cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>

#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/settings_file.h"
#include "core/state.h"
#include "core/word_fields.h"
#include "core/words.h"
#include "platform/console.h"
#include "platform/headless_console.h"
#include "platform/ppdev_port.h"
#include "platform/settings_store.h"
#include "platform/signals.h"
#include "platform/sim_board.h"
#include "platform/sim_port.h"
#include "platform/trace_port.h"
#include "ui/program.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// ---------------------------------------------------------------------------
// Text.

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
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

// ---------------------------------------------------------------------------
// Arguments.

struct OptionSpec {
    std::string_view name;  // "--mode"
    bool takes_value;
};

struct Arguments {
    std::vector<std::string_view> positional;
    std::map<std::string, std::string, std::less<>> options;  // a flag maps to ""
    bool help = false;

    bool has(std::string_view name) const { return options.find(name) != options.end(); }
    std::optional<std::string_view> value(std::string_view name) const {
        const auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return std::string_view(it->second);
    }
};

// Options may stand anywhere among the other arguments, as "--name value" or
// "--name=value"; "--help" or "-h" asks for the command's usage.
std::variant<Arguments, std::string> parse_arguments(std::span<const std::string_view> args,
                                                     std::span<const OptionSpec> specs) {
    Arguments a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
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
        if (rule == specs.end()) return "unknown option " + std::string(name);
        if (!rule->takes_value) {
            if (equals != std::string_view::npos) return std::string(name) + " takes no value";
            a.options[std::string(name)] = "";
        } else if (equals != std::string_view::npos) {
            a.options[std::string(name)] = std::string(arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            a.options[std::string(name)] = std::string(args[++i]);
        } else {
            return std::string(name) + " needs a value";
        }
    }
    return a;
}

// ---------------------------------------------------------------------------
// Reporting.

class Command {
  public:
    Command(CliContext& context, std::string_view name, std::string_view usage)
        : c_(context), name_(name), usage_(usage) {}

    std::ostream& out() { return c_.out; }
    CliContext& context() { return c_; }

    // A problem with the input: said on the error stream, exit status 2.
    int bad_input(const std::string& what) {
        c_.err << "zrn5130 " << name_ << ": " << what << '\n';
        return exit_code::bad_input;
    }
    // Bad usage: the problem and the command's usage.
    int bad_usage(const std::string& what) {
        c_.err << "zrn5130 " << name_ << ": " << what << "\n\n" << usage_;
        return exit_code::bad_input;
    }
    int help() {
        c_.out << usage_;
        return exit_code::ok;
    }
    // A note on the error stream that is not a failure.
    void note(const std::string& what) { c_.err << "zrn5130 " << name_ << ": " << what << '\n'; }

  private:
    CliContext& c_;
    std::string_view name_;
    std::string_view usage_;
};

// ---------------------------------------------------------------------------
// Settings files and words.

// The settings of a file, by the reader of F8; a file that cannot be read or
// does not hold all 28 lines is refused rather than half loaded.
std::variant<State, std::string> load_file(std::string_view name) {
    const std::string path(name);
    const auto read = DiskSettingsStore().read(path);
    if (const auto* problem = std::get_if<FileProblem>(&read)) {
        return path + ": cannot be opened: " + problem->reason();
    }
    State s;
    // As at start-up, before the file is loaded.
    s.devmode = 1;
    const int lines = load_settings(std::get<std::string>(read), s);
    if (lines < settings_lines) {
        return format("%s: only %d of the %d settings lines", path.c_str(), lines, settings_lines);
    }
    return s;
}

// Assembles the words of s into its map, or says why it cannot.
std::optional<std::string> assemble(State& s) {
    if (s.devmode != 0 && s.devmode != 1)
        return format("device mode %d has no word layout (0 SA7025, 1 EPM)", s.devmode);
    if (s.devlong != 0 && s.devlong != 1)
        return format("A-word length %d has no word layout (0 A0, 1 A1)", s.devlong);
    assemble_words(s);
    return std::nullopt;
}

struct AssembledWord {
    WordKind kind;
    uint32_t bits;
};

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

// ---------------------------------------------------------------------------
// words

constexpr std::string_view words_usage =
    "Usage: zrn5130 words FILE\n"
    "\n"
    "Loads the settings file FILE and prints the programming words as the bit-map\n"
    "screen assembles them, one per line: the word's name (A0 or A1, B, C, D, E),\n"
    "a tab, and the hexadecimal value of its 24 or 32 bits, bit 0 the first sent.\n"
    "A one-bit flag holding a value other than 0 or 1 shows as its lowest bit,\n"
    "the bit the chip receives.\n"
    "\n"
    "Exit status: 0 printed, 2 bad usage or a file that cannot be used.\n";

int words_command(Command& cmd, std::span<const std::string_view> args) {
    const auto parsed = parse_arguments(args, {});
    if (const auto* e = std::get_if<std::string>(&parsed)) return cmd.bad_usage(*e);
    const Arguments& a = std::get<Arguments>(parsed);
    if (a.help) return cmd.help();
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");

    auto loaded = load_file(a.positional[0]);
    if (const auto* e = std::get_if<std::string>(&loaded)) return cmd.bad_input(*e);
    State& s = std::get<State>(loaded);
    if (auto e = assemble(s)) return cmd.bad_input(std::string(a.positional[0]) + ": " + *e);
    for (const AssembledWord& w : assembled_words(s))
        cmd.out() << word_name(w.kind) << '\t' << hex(w.kind, w.bits) << '\n';
    return exit_code::ok;
}

// ---------------------------------------------------------------------------
// decode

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
std::variant<InputWord, std::string> parse_word(std::string_view token,
                                                std::optional<WordKind> named) {
    std::string_view digits = token;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    uint32_t bits = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, bits, 16);
    if (digits.empty() || digits.size() > 8 || ec != std::errc() || ptr != end)
        return std::string(token) + " is not a hexadecimal word of up to 8 digits";
    int count = digits.size() > 6 ? 32 : 24;
    if (named == WordKind::a1) count = 32;
    if (named == WordKind::a0 && count == 32 && bits <= 0xFFFFFFu) count = 24;
    const auto kind = word_kind(bits, count);
    if (!kind) {
        return std::string(token) + (count == 32 ? " is no 32-bit word (A1 has a leading 0)"
                                                 : " is no 24-bit word (top bits 0xxx A0, "
                                                   "1000 B, 1001 C, 1010 D, 1111 E)");
    }
    if (named && *named != *kind) {
        return std::string(token) + " is " + (count == 32 ? "a 32-bit " : "a 24-bit ") +
               std::string(word_name(*kind)) + " word, not " + std::string(word_name(*named));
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
    if (const auto* e = std::get_if<std::string>(&parsed)) return cmd.bad_usage(*e);
    const Arguments& a = std::get<Arguments>(parsed);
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
        if (const auto* e = std::get_if<std::string>(&word)) return cmd.bad_input(*e);
        words.push_back(std::get<InputWord>(word));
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

// ---------------------------------------------------------------------------
// The link to the chip, for send and sweep.

// The port behind --simulate or the machine's ports, optionally traced; the
// lines are driven low when it goes.
class Link {
  public:
    ~Link() {
        try {
            if (io_ != nullptr) io_->release();
        } catch (...) {
            // Going anyway; the port's own destructor tries again.
        }
    }

    // Sets the link up; the reason it cannot be, if so.
    std::optional<std::string> open(CliContext& c, bool simulate, std::string_view trace) {
        if (simulate) {
            board_ = std::make_unique<SimBoard>();
            simulated_ = std::make_unique<SimulatedPort>(c.clock);
            simulated_->attach(board_.get());
            io_ = simulated_.get();
        } else {
            if (!c.machine_port) return "no parallel ports on this machine";
            machine_ = c.machine_port();
            io_ = machine_.get();
        }
        if (!trace.empty()) {
            try {
                trace_ = std::make_unique<TracePort>(*io_, c.clock, std::string(trace));
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            io_ = trace_.get();
        }
        return std::nullopt;
    }

    PortIo& io() { return *io_; }

    // The table as text: "#1 0x378, #2 none, #3 none".
    std::string table() {
        std::string out;
        for (std::size_t i = 0; i < port_table_offsets.size(); ++i) {
            const uint16_t a = io_->read_bios_word(port_table_offsets[i]);
            if (i > 0) out += ", ";
            out += format("#%d ", static_cast<int>(i + 1)) +
                   (a == 0 ? std::string("none") : format("0x%X", static_cast<unsigned>(a)));
        }
        return out;
    }

    // Why the port the file names cannot be driven, if it cannot.
    std::optional<std::string> check_port(uint16_t port) {
        if (io_->reaches(port)) return std::nullopt;
        if (port == 0) return "names no printer port (address 0); nothing was sent";
        return format(
            "names port 0x%X, which is not in the printer-port table (%s); nothing was "
            "sent",
            static_cast<unsigned>(port), table().c_str());
    }

    // What watching lock detect showed.
    struct LockWatch {
        std::optional<int64_t> lock_ms;    // when it was first seen high
        std::optional<std::string> error;  // why the status lines could not be read
    };

    // Polls lock detect every millisecond for up to ms milliseconds, until
    // it is seen high or the status lines cannot be read: a port that cannot
    // be read is no answer, not "unlocked".
    LockWatch wait_for_lock(Clock& clock, uint16_t port, int ms) {
        const int64_t start = clock.now_us();
        for (;;) {
            const int64_t elapsed = clock.now_us() - start;
            const uint8_t status = io_->read_io_byte(static_cast<uint16_t>(port + 1));
            if (auto e = io_->take_error()) return {std::nullopt, std::move(e)};
            if ((status & line::lock) != 0) return {elapsed / 1000, std::nullopt};
            if (elapsed >= int64_t{ms} * 1000) return {};
            clock.wait_milliseconds(1);
        }
    }

    // Forgets the simulated port's record of writes, which would otherwise
    // grow with every channel of a long sweep.
    void forget_writes() {
        if (simulated_) simulated_->clear_writes();
    }

  private:
    // Declared so that the board outlives the port wired to it, and the port
    // the trace around it.
    std::unique_ptr<SimBoard> board_;
    std::unique_ptr<SimulatedPort> simulated_;
    std::unique_ptr<PortIo> machine_;
    std::unique_ptr<TracePort> trace_;
    PortIo* io_ = nullptr;
};

// ---------------------------------------------------------------------------
// send

constexpr std::string_view send_usage =
    "Usage: zrn5130 send FILE [--simulate] [--trace VCD] [--wait-lock MS]\n"
    "\n"
    "Loads the settings file FILE, selects the printer port it names, assembles\n"
    "the words and sends D, C, B, A (or D and A1 with the 32-bit A word) as F10\n"
    "does with Enter alone, then watches lock detect for up to MS milliseconds\n"
    "(default 1200) and prints \"Locked\" or \"Unlocked\".\n"
    "\n"
    "  --simulate   send to the simulated board on a simulated port at 0x378\n"
    "  --trace VCD  record the clock, data, strobe and lock lines as a VCD file\n"
    "  --wait-lock MS  longest wait for lock detect; 0 reads it once\n"
    "\n"
    "The port the file names must be in the printer-port table, or nothing is sent.\n"
    "A port that another program holds is waited for about a second, then reported.\n"
    "With a strobe pause of 0 the interactive program holds the A0 word's strobe\n"
    "high until a key is pressed; here it is held for 9500 counts (9.5 ms), the\n"
    "pause the other words get.\n"
    "\n"
    "Exit status: 0 locked, 1 not locked, 2 bad usage, a file that cannot be used\n"
    "or a port that cannot be driven or read.\n";

int send_command(Command& cmd, std::span<const std::string_view> args) {
    constexpr OptionSpec specs[] = {
        {"--simulate", false}, {"--trace", true}, {"--wait-lock", true}};
    const auto parsed = parse_arguments(args, specs);
    if (const auto* e = std::get_if<std::string>(&parsed)) return cmd.bad_usage(*e);
    const Arguments& a = std::get<Arguments>(parsed);
    if (a.help) return cmd.help();
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");
    int wait_ms = 1200;
    if (const auto w = a.value("--wait-lock")) {
        const auto ms = parse_ms(*w);
        if (!ms) return cmd.bad_usage("--wait-lock needs milliseconds, not " + std::string(*w));
        wait_ms = *ms;
    }
    const std::string_view trace = a.value("--trace").value_or("");
    if (a.has("--trace") && trace.empty()) return cmd.bad_usage("--trace needs a file name");

    const std::string file(a.positional[0]);
    auto loaded = load_file(file);
    if (const auto* e = std::get_if<std::string>(&loaded)) return cmd.bad_input(*e);
    State& s = std::get<State>(loaded);
    if (auto e = assemble(s)) return cmd.bad_input(file + ": " + *e);

    CliContext& c = cmd.context();
    Link link;
    if (auto e = link.open(c, a.has("--simulate"), trace)) return cmd.bad_input(*e);
    if (auto e = link.check_port(s.port)) return cmd.bad_input(file + ": " + *e);

    HeadlessConsole keyboard(c.clock);
    Console con(keyboard, c.clock);
    DiskSettingsStore files;
    Program p(con, link.io(), c.clock, files);
    p.s = s;
    p.s.sendflag = 1;
    send(p);
    if (auto e = link.io().take_error()) return cmd.bad_input(*e + "; the words did not go out");

    const auto lock = link.wait_for_lock(c.clock, s.port, wait_ms);
    if (lock.error) return cmd.bad_input(*lock.error + "; lock detect could not be read");
    const bool locked = lock.lock_ms.has_value();
    cmd.out() << (locked ? "Locked" : "Unlocked") << '\n';
    return locked ? exit_code::ok : exit_code::negative;
}

// ---------------------------------------------------------------------------
// solve and sweep: the calculations of F1 and F2 on a file's settings.

// The phase-detector frequencies, derived from the device settings as the
// panes derive them each time they are drawn.
void derive_frequencies(State& s) {
    s.pll1pdfreq = phase_detector_frequency(s.devreffreq, s.devnr, s.pll1sm, s.pll1pdfreq);
    if (const auto f = aux_pd_frequency(s.devreffreq, s.devnr, s.pll2sa)) s.pll2pdfreq = *f;
}

// What the words of s program, read back by the layouts they were built by.
// Nothing when the words cannot be assembled.
std::optional<WordFields> programmed(State s) {
    if (assemble(s)) return std::nullopt;
    WordSet set;
    for (const AssembledWord& w : assembled_words(s))
        set.put(w.kind, w.bits);
    return decode_words(set, s.devmode, s.devreffreq);
}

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
    if (const auto* e = std::get_if<std::string>(&parsed)) return cmd.bad_usage(*e);
    const Arguments& a = std::get<Arguments>(parsed);
    if (a.help) return cmd.help();
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");

    const std::string file(a.positional[0]);
    auto loaded = load_file(file);
    if (const auto* e = std::get_if<std::string>(&loaded)) return cmd.bad_input(*e);
    State& s = std::get<State>(loaded);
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
        } else {
            const SaveResult saved = DiskSettingsStore().save(file, settings_text(s));
            const std::string why(in_place_reason(saved.in_place));
            const std::string reason = saved.problem.reason();
            switch (saved.status) {
                case SaveStatus::saved:
                    break;
                case SaveStatus::saved_in_place:
                    // Not a failure, but not the safe replace either.
                    cmd.note(file + ": saved in place, as " + why);
                    break;
                case SaveStatus::cannot_open:
                    return cmd.bad_input(file + ": cannot be opened for writing: " + reason +
                                         "; not saved");
                case SaveStatus::cannot_write:
                    return cmd.bad_input(file + ": cannot be written: " + reason +
                                         "; the file is as it was");
                case SaveStatus::cannot_write_in_place:
                    return cmd.bad_input(file + ": cannot be written in place, as " + why + ": " +
                                         reason + "; the file may be incomplete");
            }
        }
    }
    return solved ? exit_code::ok : exit_code::negative;
}

constexpr std::string_view sweep_usage =
    "Usage: zrn5130 sweep FILE --from MHZ --to MHZ --step KHZ\n"
    "                     [--send [--simulate] [--trace VCD] --dwell MS]\n"
    "\n"
    "Loads the settings file FILE and, for each main-loop channel from --from to\n"
    "--to (either way) in steps of --step, runs the divider solution of F1 and\n"
    "prints one CSV row after a header: the wanted MHz, the counts (NM1, NM2, NM3\n"
    "in mode SA7025, N in mode EPM), NF, the MHz the words program, the error in\n"
    "Hz and whether the channel has a solution.  An unsolved channel leaves the\n"
    "counts, the programmed MHz and the error empty.\n"
    "\n"
    "  --send        program each solved channel: the first with D, C, B, A (or D\n"
    "                and A1), the next ones with the A word that carries the\n"
    "                divider; adds whether lock detect rose and after how many ms\n"
    "  --dwell MS    with --send: the time spent on each channel, lock detect\n"
    "                polled every millisecond meanwhile\n"
    "  --simulate    with --send: the simulated board\n"
    "  --trace VCD   with --send: record the port lines as a VCD file\n"
    "\n"
    "At most 1000000 channels.  Exit status: 0 every channel solved (and, with\n"
    "--send, locked), 1 otherwise, 2 bad usage, a file that cannot be used or a\n"
    "port that cannot be driven or read.\n";

constexpr int64_t max_channels = 1'000'000;

int sweep_command(Command& cmd, std::span<const std::string_view> args) {
    constexpr OptionSpec specs[] = {{"--from", true},  {"--to", true},        {"--step", true},
                                    {"--send", false}, {"--simulate", false}, {"--trace", true},
                                    {"--dwell", true}};
    const auto parsed = parse_arguments(args, specs);
    if (const auto* e = std::get_if<std::string>(&parsed)) return cmd.bad_usage(*e);
    const Arguments& a = std::get<Arguments>(parsed);
    if (a.help) return cmd.help();
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");

    std::optional<double> from, to, step;
    for (auto [name, value] : {std::pair{"--from", &from}, {"--to", &to}, {"--step", &step}}) {
        const auto text = a.value(name);
        if (!text) return cmd.bad_usage(std::string(name) + " is needed");
        *value = parse_real(*text);
        if (!*value)
            return cmd.bad_usage(std::string(name) + " needs a number, not " + std::string(*text));
    }
    if (*step <= 0.0) return cmd.bad_usage("--step needs a step above 0 kHz");
    const bool sending = a.has("--send");
    int dwell_ms = 0;
    if (sending) {
        const auto text = a.value("--dwell");
        if (!text) return cmd.bad_usage("--send needs --dwell");
        const auto ms = parse_ms(*text);
        if (!ms) return cmd.bad_usage("--dwell needs milliseconds, not " + std::string(*text));
        dwell_ms = *ms;
    } else {
        for (const char* only : {"--dwell", "--simulate", "--trace"}) {
            if (a.has(only)) return cmd.bad_usage(std::string(only) + " goes with --send");
        }
    }
    const std::string_view trace = a.value("--trace").value_or("");
    if (a.has("--trace") && trace.empty()) return cmd.bad_usage("--trace needs a file name");

    // Channels are counted, not accumulated, so the last one is --to itself.
    const double span = std::fabs(*to - *from) * 1000.0 / *step;
    if (!std::isfinite(span) || span >= static_cast<double>(max_channels))
        return cmd.bad_usage(
            format("more than %lld channels", static_cast<long long>(max_channels)));
    const auto channels = static_cast<int64_t>(std::floor(span + 1e-9)) + 1;
    const double step_mhz = (*to < *from ? -*step : *step) / 1000.0;

    const std::string file(a.positional[0]);
    auto loaded = load_file(file);
    if (const auto* e = std::get_if<std::string>(&loaded)) return cmd.bad_input(*e);
    State base = std::get<State>(loaded);
    {
        State check = base;
        if (auto e = assemble(check)) return cmd.bad_input(file + ": " + *e);
    }
    derive_frequencies(base);

    CliContext& c = cmd.context();
    Link link;
    std::optional<HeadlessConsole> keyboard;
    std::optional<Console> con;
    DiskSettingsStore files;
    std::optional<Program> p;
    if (sending) {
        if (auto e = link.open(c, a.has("--simulate"), trace)) return cmd.bad_input(*e);
        if (auto e = link.check_port(base.port)) return cmd.bad_input(file + ": " + *e);
        keyboard.emplace(c.clock);
        con.emplace(*keyboard, c.clock);
        p.emplace(*con, link.io(), c.clock, files);
    }

    std::ostream& out = cmd.out();
    const bool sa7025 = base.devmode == 0;
    out << "wanted_mhz," << (sa7025 ? "nm1,nm2,nm3" : "n") << ",nf,programmed_mhz,error_hz,solved"
        << (sending ? ",locked,lock_ms" : "") << '\n';
    bool all_good = true;
    bool primed = false;  // the words other than A have gone out
    for (int64_t i = 0; i < channels; ++i) {
        State s = base;
        s.pll1vcofreq = *from + static_cast<double>(i) * step_mhz;
        const DividerSolution solution = solve_divider(DividerInputs::from(s));
        const bool solved = solution.pll1nf.has_value();
        std::string row = format("%.6f,", s.pll1vcofreq);
        std::optional<WordFields> words;
        if (solved) {
            solution.store(s);
            assemble(s);  // checked above: the mode and length have layouts
            words = programmed(s);
            row += sa7025 ? format("%ld,%d,%d,", static_cast<long>(s.pll1nm1), s.pll1nm2, s.pll1nm3)
                          : format("%ld,", static_cast<long>(s.pll1n));
            row += format("%d,", s.pll1nf);
            if (words && words->main_mhz) {
                row += format("%.6f,%.3f,yes", *words->main_mhz,
                              (*words->main_mhz - s.pll1vcofreq) * 1e6);
            } else {
                row += ",,yes";
            }
        } else {
            row += sa7025 ? ",,,,,,no" : ",,,,no";
            all_good = false;
        }

        if (sending && solved) {
            Program& prog = *p;
            const int16_t dlngflag = prog.s.dlngflag;
            prog.s = s;
            prog.s.dlngflag = dlngflag;
            link.forget_writes();
            if (!primed) {
                prog.s.sendflag = 1;
                send(prog);
                primed = true;
            } else if (prog.s.devlong == 1) {
                longword(prog);
            } else {
                shortword(prog, 0);
            }
            if (auto e = link.io().take_error()) {
                out.flush();
                return cmd.bad_input(*e + "; the sweep stops");
            }
            const int64_t start = c.clock.now_us();
            const auto lock = link.wait_for_lock(c.clock, s.port, dwell_ms);
            if (lock.error) {
                out.flush();
                return cmd.bad_input(*lock.error + "; the sweep stops");
            }
            const auto& lock_ms = lock.lock_ms;
            // The rest of the dwell, so that every channel stays as long.
            const int64_t left_ms = int64_t{dwell_ms} - (c.clock.now_us() - start) / 1000;
            if (left_ms > 0) c.clock.wait_milliseconds(static_cast<int>(left_ms));
            row += lock_ms ? format(",yes,%lld", static_cast<long long>(*lock_ms)) : ",no,";
            if (!lock_ms) all_good = false;
        } else if (sending) {
            row += ",no,";
        }
        out << row << '\n';
        if (sending) out.flush();
        // A reader that has gone (| head) ends the sweep: nobody takes the
        // rows, and the board should not go on being programmed for nobody.
        if (!out) return cmd.bad_input("the output could not be written; the sweep stops");
    }
    return all_good ? exit_code::ok : exit_code::negative;
}

// ---------------------------------------------------------------------------

struct CommandEntry {
    std::string_view name;
    std::string_view usage;
    int (*run)(Command&, std::span<const std::string_view>);
};

constexpr CommandEntry commands[] = {
    {"words", words_usage, words_command},    {"solve", solve_usage, solve_command},
    {"decode", decode_usage, decode_command}, {"send", send_usage, send_command},
    {"sweep", sweep_usage, sweep_command},
};

const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& e : commands) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace

bool is_cli_command(std::string_view word) {
    return find_command(word) != nullptr;
}

int run_cli(const std::vector<std::string_view>& args, CliContext& context) {
    const CommandEntry* entry = args.empty() ? nullptr : find_command(args[0]);
    if (entry == nullptr) {
        context.err << "zrn5130: no such command\n";
        return exit_code::bad_input;
    }
    Command cmd(context, entry->name, entry->usage);
    try {
        return entry->run(cmd, std::span<const std::string_view>(args).subspan(1));
    } catch (const Terminated& t) {
        cmd.note("interrupted; the port lines are low");
        return 128 + t.signo;
    }
}

int cli_main(const std::vector<std::string_view>& args) {
    // Only a transfer waits; only then do termination signals become events
    // that end the waits, so that the lines go low on the way out.
    const bool transfers =
        !args.empty() && (args[0] == "send" || std::find(args.begin(), args.end(),
                                                         std::string_view("--send")) != args.end());
    std::optional<SignalWatch> signals;
    if (transfers) signals.emplace();
    RealClock clock(signals ? &*signals : nullptr);
    CliContext context{std::cout, std::cerr, clock,
                       [] { return std::unique_ptr<PortIo>(std::make_unique<PpdevPort>()); }};
    const int status = run_cli(args, context);
    // A result that could not be written is no result (a full disk, say).
    if (!std::cout.flush()) {
        // Said once: a command that stopped for this has said it already.
        if (status != exit_code::bad_input)
            std::cerr << "zrn5130: the output could not be written\n";
        return exit_code::bad_input;
    }
    return status;
}

}  // namespace zrn
