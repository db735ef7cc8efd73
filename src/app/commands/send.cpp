/*
 * Sends the words of a settings file, or words given as hex, to the chip and reports whether and
 * how fast lock detect rises. Both sources end in one State: a file is loaded and assembled, while
 * given words are sorted into send order and written into its bit map. Each pass then makes a
 * transfer, sends through it and watches lock detect with the same object, and the collected lock
 * times feed the final report and the exit status. Arguments are checked before the link is
 * opened, and the port is checked before the first word goes out.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>

#include "app/commands/command.h"
#include "app/commands/json.h"
#include "app/commands/port_link.h"
#include "app/commands/word_input.h"
#include "app/link_table.h"
#include "app/synth/lock_watch.h"
#include "app/synth/port_link.h"
#include "app/synth/transfer.h"
#include "core/word_fields.h"

namespace zrn::commands {

using synth::lock_ms_text;
using synth::lock_tenths;

namespace {

// Bounds the value in parse_repeat and is quoted in the error message; every send's lock time is
// kept in memory until the end.
constexpr int max_repeat = 100000;

// The 1200 here, and the 100000 and 0x378 in the option rows, are written out by hand: a change to
// wait_ms, max_repeat or default_words_port has to be made in the text too.
constexpr std::string_view send_head =
    "Usage: zrn5130 send FILE [--link LINK | --simulate] [--trace VCD] [--wait-lock MS]\n"
    "                         [--bit-period US] [--repeat N] [--port ADDRESS]\n"
    "                         [--json]\n"
    "       zrn5130 send --words D=HEX,C=HEX,B=HEX,A=HEX|- [--port ADDRESS] [...]\n"
    "\n"
    "Loads the settings file FILE, selects the printer port it names, assembles\n"
    "the words and sends D, C, B, A (or D and A1 with the 32-bit A word) as F10\n"
    "does with Enter alone, then watches lock detect for up to MS milliseconds\n"
    "(default 1200) and prints \"Locked\" or \"Unlocked\".  After \"Locked\" a\n"
    "second line gives the lock time: from the rising edge of the strobe of the\n"
    "last word sent, the edge at which the chip takes the word, to the first\n"
    "reading of lock detect high, in ms to 0.1 (rounded).  Lock detect is read\n"
    "every 0.1 ms from the end of the transfer, so a lock that never dropped\n"
    "shows as the time to that first reading.\n"
    "\n";

// The --link entry lists the link table's forms and descriptions, as the
// program's own --help does.
std::span<const OptionRow> send_rows() {
    // Both objects are static because the returned span points at rows after the call ends; links
    // comes first since rows is built from it.
    static const std::string links = link_help(17);
    // The --bit-period example follows from three waits a bit: 24 bits x 3 x 10 microseconds is
    // 720, most of the 0.75 ms named.
    static const OptionRow rows[] = {
        {"--link", Takes::link, "LINK", "the link to the board:"},
        paragraph(links),
        {"--simulate", Takes::nothing, "", "the same as --link sim"},
        {"--trace", Takes::file_name, "VCD",
         "record the clock, data, strobe and lock lines as a VCD file;\n"
         "- writes it to standard output, and the report to standard error"},
        {"--wait-lock", Takes::value, "MS", "longest wait for lock detect; 0 reads it once"},
        {"--bit-period", Takes::value, "US",
         "the wait before each of a bit's three writes, 1-1000000\n"
         "microseconds (default 1000, the full-screen program's pacing);\n"
         "at 10 a 24-bit word takes about 0.75 ms"},
        {"--repeat", Takes::value, "N",
         "send N times (1-100000), each send followed by its watch on\n"
         "lock detect; prints \"send I: Locked, T ms\" (or \"Unlocked\")\n"
         "for each and then \"Locked K of N sends\" with the least,\n"
         "median and greatest lock time of those that locked"},
        {"--words", Takes::value, "LIST",
         "send these words instead of a settings file's: NAME=HEX apart by\n"
         "commas (A, A0, A1, B, C, D, E), or - to read them from standard\n"
         "input as 'zrn5130 words' prints them; they go out in the order\n"
         "F10 sends them, E first if given, then D, C, B and the A word\n"
         "last, with the strobe pause of the mode the C word programs\n"
         "(EPM without one)"},
        {"--port", Takes::value, "ADDRESS",
         "the printer port to send on in place of the one FILE names,\n"
         "which stays as it is (with --words: default 0x378)"},
        {"--json", Takes::nothing, "",
         "one JSON document: file (null with --words), locked and lock_ms\n"
         "(null when not locked); with --repeat: file, sends (one such\n"
         "locked and lock_ms a send) and summary: count, locked (every\n"
         "send), locked_sends, lock_ms_min, lock_ms_median, lock_ms_max"},
    };
    return rows;
}

constexpr std::string_view send_tail =
    "\n"
    "The port the file names (or --port) must be in the printer-port table, or\n"
    "nothing is sent.\n"
    "A port that another program holds is waited for about a second, then reported;\n"
    "GPIO lines that another consumer holds are reported at once, by its name.\n"
    "An FTDI adapter that is missing is reported with the FTDI devices present.\n"
    "With a strobe pause of 0 the interactive program holds the A0 word's strobe\n"
    "high until a key is pressed; here it is held for 9500 counts (9.5 ms), the\n"
    "pause the other words get.\n"
    "\n"
    "When the port fails in the middle of a transfer, the message says which\n"
    "words reached the chip (their strobe went out) and which did not.\n"
    "\n"
    "FILE - reads the settings from standard input.\n"
    "\n"
    "Exit status: 0 locked (every send, with --repeat), 1 not locked, 2 bad usage,\n"
    "a file that cannot be used or a port that cannot be driven or read.\n";

// The --repeat count: a whole number of sends.
std::optional<int> parse_repeat(std::string_view text) {
    // from_chars takes no leading blank or plus sign and reports overflow through ec. "12x" parses
    // as 12 but leaves ptr before end, so it is refused, as is an empty text.
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 1 || value > max_repeat) return std::nullopt;
    return value;
}

// Where --words sends without --port: printer port #1's usual address, the
// one the GPIO, FTDI and simulated links show.
constexpr uint16_t default_words_port = 0x378;

// The settings a send of given words runs with: the built-in example's
// strobe pause, the mode the C word programs (the example's without one),
// the A word's length by the A word given, the port asked for, and the
// words themselves in their rows of map.
State settings_for_words(const std::vector<InputWord>& words, uint16_t port) {
    // Starting from complete settings gives the fields that no word sets a usable value.
    State s = example_settings();
    s.port = port;
    WordSet set;
    for (const InputWord& w : words) {
        set.put(w.kind, w.bits);
        if (w.kind == WordKind::a0) s.devlong = 0;
        if (w.kind == WordKind::a1) s.devlong = 1;
        // Bit k of the word goes to element k, lowest bit first: bits 0x5 store 1, 0, 1 and then
        // zeros up to the word's length.
        auto& row = s.map[static_cast<std::size_t>(word_row(w.kind))];
        for (int k = 0; k < word_length(w.kind); ++k)
            row[static_cast<std::size_t>(k)] = static_cast<int>((w.bits >> k) & 1u);
    }
    // Asked only after the loop, when set holds all the words, so the place of the C word in the
    // list does not matter.
    if (const auto mode = programmed_mode(set)) s.devmode = static_cast<int16_t>(*mode);
    return s;
}

// The given words, in their order, each with its strobe, on lines reset.
void send_given(State& s, const std::vector<InputWord>& words, transfer::Link& link) {
    // The words' bits are not passed on below, only their kind: both send functions get them from
    // s. So s has to come from settings_for_words with these same words.
    link.write(0);
    for (const InputWord& w : words) {
        // Tested before each word, so that after a failed write no further word is started.
        if (link.failed()) return;
        // A1 is the 32-bit A word and has its own send function; the others are picked by their
        // row of map.
        if (w.kind == WordKind::a1) {
            transfer::send_long_word(s, link);
        } else {
            transfer::send_short_word(s, word_row(w.kind), link);
        }
    }
}

// Lock time in milliseconds to 0.1, as a JSON number.
Json lock_json(const std::optional<int64_t>& us) {
    // No lock time becomes null, not 0, which would read as an instant lock. Dividing by 10.0
    // keeps the decimal: 12 tenths give 1.2.
    if (!us) return nullptr;
    return static_cast<double>(lock_tenths(*us)) / 10.0;
}

// What one send answered: whether lock detect rose, and when.
Json send_json(const std::optional<int64_t>& us) {
    return Json{{"locked", us.has_value()}, {"lock_ms", lock_json(us)}};
}

// Runs in a fixed order: check the options, get the words, open the link and check the port, send
// and watch, release the link, report. A refusal in the early steps therefore leaves the board as
// it was.
int send_command(Command& cmd, const Arguments& a) {
    const auto given_words = a.value("--words");
    if (given_words && !a.positional.empty())
        return cmd.bad_usage("--words takes the place of the settings file: give one of them");
    if (!given_words && a.positional.size() != 1) return cmd.bad_usage("needs one settings file");
    const auto port_given = port_option(a);
    if (!port_given) return cmd.bad_usage(port_given.reason());
    // The default matters only with --words; for a file, the port is replaced further down only
    // when --port was given.
    const uint16_t port = port_given->value_or(default_words_port);
    int wait_ms = 1200;
    if (const auto w = a.value("--wait-lock")) {
        const auto ms = parse_ms(*w);
        if (!ms) return cmd.bad_usage("--wait-lock needs milliseconds, not " + std::string(*w));
        wait_ms = *ms;
    }
    int repeat = 1;
    if (const auto r = a.value("--repeat")) {
        const auto n = parse_repeat(*r);
        if (!n)
            return cmd.bad_usage(
                format("--repeat needs a count of sends from 1 to %d, not ", max_repeat) +
                std::string(*r));
        repeat = *n;
    }
    // Kept apart from the count, because --repeat 1 still prints the repeated form of the report,
    // with its summary.
    const bool repeating = a.has("--repeat");
    const bool json = a.has("--json");
    const auto choice = chosen_link(a);
    if (!choice) return cmd.bad_usage(choice.reason());
    // The trace takes standard output: the report goes to standard error.
    if (choice->trace == standard_stream) cmd.report_on_error_stream();
    const auto period = bit_period(a);
    if (!period) return cmd.bad_usage(period.reason());

    // The words to send: those of the file, assembled, or those given.
    const std::string file(given_words ? "" : a.positional[0]);
    std::vector<InputWord> words_given;
    // Result needs a value to start with; each branch below assigns loaded or returns before it is
    // dereferenced.
    Result<State> loaded = Failure{""};
    if (given_words) {
        std::string text(*given_words);
        if (text == standard_stream) {
            // No line limit here, unlike a settings file, which ends at its 28th line; the
            // reader's own 1 MiB limit still holds.
            auto read = read_standard_input(cmd.context(), SIZE_MAX);
            if (!read) return cmd.bad_input(read.reason());
            text = std::move(*read);
        }
        auto parsed_words = parse_named_words(text);
        if (!parsed_words) return cmd.bad_input("--words: " + parsed_words.reason());
        // Sorted once here, since the map, the sending, the names in failure messages and the last
        // word all follow this order.
        words_given = in_send_order(std::move(*parsed_words));
        loaded = settings_for_words(words_given, port);
    } else {
        loaded = load_file(cmd.context(), file);
        if (!loaded) return cmd.bad_input(loaded.reason());
        // Done before assemble, so that the state is complete when the words are made from it.
        // Without --port the file's own port stays.
        if (*port_given) loaded->port = port;
        if (auto r = assemble(*loaded); !r)
            return cmd.bad_input(shown_name(file) + ": " + r.reason());
    }
    State& s = *loaded;
    // Who named the port, for a port that cannot be driven.
    const std::string source = given_words ? "--words" : *port_given ? "--port" : shown_name(file);

    CliContext& c = cmd.context();
    synth::PortLink link;
    // A link that cannot be opened and a port it cannot drive are told apart: the first goes
    // through trace_failed, as the trace may be the cause, the second names who chose the port.
    if (auto r = link.open(c, *choice); !r) return trace_failed(cmd, *choice, r.reason());
    if (auto r = link.check_port(s.port); !r) return cmd.bad_input(source + ": " + r.reason());

    std::ostream& out = cmd.out();
    // Each send's lock time, from the rising strobe edge of its last word.
    std::vector<std::optional<int64_t>> lock_us;
    std::string last_word;
    for (int i = 0; i < repeat; ++i) {
        // Set again on every pass, so that each send starts with the flag up and without failures
        // kept from the pass before.
        s.sendflag = 1;
        link.io().forget_failures();
        // The names of the words in the order they go out. failure_text gets them to describe a
        // broken transfer, so they must match what the lambda below sends.
        std::vector<std::string> sequence;
        if (given_words) {
            for (const InputWord& w : words_given)
                sequence.emplace_back(word_name(w.kind));
        } else {
            for (const std::string_view w :
                 transfer::word_sequence(s, transfer::default_request(s)))
                sequence.emplace_back(w);
        }
        // One Transfer serves both the send and the watch after it, and a new one is made for
        // every pass, so no lock time is measured from an earlier send.
        synth::Transfer words(link.io(), c.clock, s.port, *period);
        const auto sent = words.send([&](transfer::Link& wire) {
            if (given_words) {
                send_given(s, words_given, wire);
            } else {
                transfer::run(s, wire);
            }
        });
        if (!sent) {
            const std::string which =
                repeating ? format(" (send %d of %d)", i + 1, repeat) : std::string();
            // Pushes out the lines of the earlier sends before the error is reported. A failed
            // transfer ends the command, without a summary of the sends that worked.
            out.flush();
            return cmd.bad_input(words.failure_text(sent.reason(), sequence) + which);
        }
        if (!sequence.empty()) last_word = sequence.back();

        const synth::LockWatch& lock = words.wait_for_lock(wait_ms);
        // Failing to read lock detect is an error with its own message, not an "Unlocked" result.
        if (lock.failure())
            return cmd.bad_input(*lock.failure() + "; lock detect could not be read");
        const std::optional<int64_t> us = lock.lock_us();
        // An empty entry stands for a send that did not lock; it is kept, so lock_us has one entry
        // per send, and the loop goes on.
        lock_us.push_back(us);
        // A single send and any JSON report are written after the loop, once the link is released.
        if (json || !repeating) continue;
        out << format("send %d: ", i + 1)
            << (us ? "Locked, " + lock_ms_text(*us) + " ms" : std::string("Unlocked")) << '\n';
        // Flushing shows each result as it comes and brings a closed output to light in the stream
        // state tested next.
        out.flush();
        // Nobody takes the reports (| head): the board is not programmed on
        // for nobody.
        if (!out) return cmd.output_failed(format("stopped after send %d of %d", i + 1, repeat));
    }

    // Released before the final report, so that a failure here is reported in place of a result
    // that looks complete.
    if (auto r = link.release(); !r) return trace_failed(cmd, *choice, r.reason());

    // Only the sends that locked count for the least, median and greatest; the unlocked ones show
    // in the difference between the two sizes.
    std::vector<int64_t> seen;
    for (const auto& us : lock_us) {
        if (us) seen.push_back(*us);
    }
    std::sort(seen.begin(), seen.end());
    const bool all_locked = seen.size() == lock_us.size();
    const std::string edge = "after the rising strobe edge of the " + last_word + " word";
    if (!repeating) {
        // front() is valid because repeat is at least 1 and every pass that did not return added
        // an entry.
        const auto& us = lock_us.front();
        if (json) {
            Json doc{{"file", given_words ? Json() : Json(file)}};
            doc.update(send_json(us));
            write_json(out, doc);
        } else if (us) {
            out << "Locked\nlock time " << lock_ms_text(*us) << " ms " << edge << '\n';
        } else {
            out << "Unlocked\n";
        }
        return all_locked ? exit_code::ok : exit_code::negative;
    }

    // These stay empty when no send locked, and lock_json then writes them as null.
    std::optional<int64_t> least, median, most;
    if (!seen.empty()) {
        const std::size_t n = seen.size();
        least = seen.front();
        most = seen.back();
        // Five times give seen[2]; four give the mean of seen[1] and seen[2], in whole
        // microseconds: 1200 and 1301 make 1250. This relies on the sort above.
        median = n % 2 == 1 ? seen[n / 2] : (seen[n / 2 - 1] + seen[n / 2]) / 2;
    }
    if (json) {
        Json each = Json::array();
        for (const auto& us : lock_us)
            each.push_back(send_json(us));
        write_json(out, Json{{"file", given_words ? Json() : Json(file)},
                             {"sends", each},
                             {"summary",
                              {{"count", repeat},
                               {"locked", all_locked},
                               {"locked_sends", seen.size()},
                               {"lock_ms_min", lock_json(least)},
                               {"lock_ms_median", lock_json(median)},
                               {"lock_ms_max", lock_json(most)}}}});
    } else {
        out << format("Locked %zu of %d sends", seen.size(), repeat);
        // Guards the three dereferences below, which have values only when at least one send
        // locked.
        if (!seen.empty()) {
            out << "; lock time " << edge << ": min " << lock_ms_text(*least) << " ms, median "
                << lock_ms_text(*median) << " ms, max " << lock_ms_text(*most) << " ms";
        }
        out << '\n';
    }
    // One send without lock is enough for the negative status, even if all the others locked.
    return all_locked ? exit_code::ok : exit_code::negative;
}

}  // namespace

CommandEntry send_entry() {
    // Built at the first call, not at compile time, because send_rows makes its link text at run
    // time.
    static const OptionTable options{send_rows(), 15};
    return {.name = "send",
            .outline = "send FILE",
            .summary = "send a settings file's words and report lock detect",
            .drives = Drives::always,
            .options = options,
            .usage = write_usage(send_head, options, send_tail),
            .run = send_command};
}

}  // namespace zrn::commands
