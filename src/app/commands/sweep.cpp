/*
 * Runs the main-loop divider solution over a range of channels or a hop list, writes one row a
 * channel and, with --send, programs the board and times its lock detect. Work goes in stages:
 * options are checked, the list and the settings file are read, the link is opened, and only then
 * does the first output go out. Each channel solves its own copy of the loaded state, so only a
 * few locals carry over: whether the first full transfer is done, dlngflag, the lock times and the
 * verdict for the exit status. An unsolved or unlocked channel only lowers that verdict, while a
 * failing port, trace or output stops the sweep.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <variant>
#include <vector>

#include "app/commands/command.h"
#include "app/commands/json.h"
#include "app/commands/plan_report.h"
#include "app/commands/port_link.h"
#include "app/commands/sweep_list.h"
#include "app/commands/sweep_row.h"
#include "app/link_table.h"
#include "app/synth/lock_watch.h"
#include "app/synth/port_link.h"
#include "app/synth/program.h"
#include "app/synth/transfer.h"
#include "core/divider.h"
#include "core/exact.h"

namespace zrn::commands {

using synth::lock_ms_text;

namespace {

// The decimal limits named here, 9 and 6, are the ones sweep_command passes to millihertz_of; the
// two must change together.
constexpr std::string_view sweep_head =
    "Usage: zrn5130 sweep FILE (--from MHZ --to MHZ --step KHZ | --list LIST)\n"
    "                     [--repeat N]\n"
    "                     [--send [--link LINK | --simulate] [--trace VCD] --dwell MS\n"
    "                      [--bit-period US] [--port ADDRESS]] [--json]\n"
    "\n"
    "Loads the settings file FILE and, for each main-loop channel from --from to\n"
    "--to (either way) in steps of --step, runs the divider solution of F1 and\n"
    "prints one CSV row after a header: the wanted MHz, the counts (NM1, NM2, NM3\n"
    "in mode SA7025, N in mode EPM), NF, the MHz the words program, the error in\n"
    "Hz, whether the counts fit their fields in the words (fits, as plan decides\n"
    "it) and whether the channel is solved: its counts fit and the words program\n"
    "the wanted MHz to the millihertz.  A channel without counts leaves them, the\n"
    "programmed MHz, the error and fits empty.  The last two columns give, for a\n"
    "channel not solved, the nearest MHz that FILE's mode, NR, FMOD and PR reach\n"
    "with counts that fit their fields (the lower of two as near) and its error\n"
    "in Hz; they stay empty for a solved channel or when nothing is reached.\n"
    "Channels are counted in whole millihertz: --from and --to take at most 9\n"
    "decimals, --step at most 6, and the last channel is --to whenever the span\n"
    "is a whole number of steps.\n"
    "\n";

// The --link entry names the link table's forms.
std::span<const OptionRow> sweep_rows() {
    // Static like the rows below, because the span returned is used after this function has ended.
    static const std::string links =
        wrap("with --send: the link to the board, as for send: " + link_list(), 16);
    // The first three rows carry no help text, as the usage head already describes --from, --to
    // and --step.
    static const OptionRow rows[] = {
        {"--step", Takes::value},
        {"--to", Takes::value},
        {"--from", Takes::value},
        {"--list", Takes::value, "LIST",
         "the channels of a hop list instead of a range: a file, or -\n"
         "for standard input, one hop a line, MHz (up to 9 decimals)\n"
         "and optionally its dwell in ms, apart by blanks or a comma;\n"
         "empty lines and text from # are passed over.  With --send,\n"
         "a line's dwell takes the place of --dwell, which may then be\n"
         "left out, and at the end the least, median and greatest\n"
         "lock time of the hops that locked are said on standard error"},
        {"--repeat", Takes::value, "N", "go through the channels or hops N times"},
        {"--send", Takes::nothing, "",
         "program each solved channel: the first with D, C, B, A (or D\n"
         "and A1), the next ones with the A word that carries the\n"
         "divider; adds whether lock detect rose (locked) and the lock\n"
         "time (lock_ms): from the rising edge of the strobe of the A or\n"
         "A1 word, the edge at which the chip takes it, to the first\n"
         "reading of lock detect high, in ms to 0.1 (rounded)"},
        {"--dwell", Takes::value, "MS",
         "with --send: the time spent on each channel, lock detect\n"
         "read every 0.1 ms from the end of the transfer until it is\n"
         "seen high"},
        {"--link", Takes::link, "LINK", links},
        {"--simulate", Takes::nothing, "", "with --send: the same as --link sim"},
        {"--trace", Takes::file_name, "VCD",
         "with --send: record the port lines as a VCD file (- standard\n"
         "output, the rows then on standard error)"},
        {"--bit-period", Takes::value, "US",
         "with --send: the wait before each of a bit's three writes,\n"
         "1-1000000 microseconds (default 1000, as for send)"},
        {"--port", Takes::value, "ADDRESS",
         "with --send: the printer port to send on in place of the one\n"
         "FILE names, which stays as it is"},
        {"--json", Takes::nothing, "",
         "JSON Lines: one object a channel, its keys the CSV header's\n"
         "names, empty cells null, yes and no true and false, numbers\n"
         "at full precision where the CSV rounds them (lock_ms to 0.1,\n"
         "the step it is read in); a channel not sent has no locked"},
    };
    return rows;
}

// The 1000000 is written out by hand and has to follow max_channels.
constexpr std::string_view sweep_tail =
    "\n"
    "FILE - reads the settings from standard input.\n"
    "\n"
    "At most 1000000 channels.  Exit status: 0 every channel solved (and, with\n"
    "--send, locked), 1 otherwise, 2 bad usage, a file that cannot be used or a\n"
    "port that cannot be driven or read; a port that fails in a transfer is\n"
    "reported with the words that reached the chip and those that did not.\n";

// "lock time of 12 of 12 hops: min 20.0 ms, median 20.0 ms, max 21.3 ms".
std::string lock_summary(std::vector<int64_t> us, int64_t hops) {
    // The times come by value, so sorting them leaves the caller's vector as it was.
    std::string text =
        format("lock time of %zu of %lld hops", us.size(), static_cast<long long>(hops));
    // Without this return, front(), back() and the median would read from an empty vector.
    if (us.empty()) return text + ": none locked";
    std::sort(us.begin(), us.end());
    const std::size_t n = us.size();
    // An odd count has a middle time; an even one takes the mean of the two middle times, cut to
    // whole microseconds. For 20000, 20100, 20300 and 21300 that is (20100 + 20300) / 2 = 20200.
    const int64_t median = n % 2 == 1 ? us[n / 2] : (us[n / 2 - 1] + us[n / 2]) / 2;
    return text + ": min " + lock_ms_text(us.front()) + " ms, median " + lock_ms_text(median) +
           " ms, max " + lock_ms_text(us.back()) + " ms";
}

int sweep_command(Command& cmd, const Arguments& a) {
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");

    const auto list_name = a.value("--list");
    if (list_name) {
        // A list brings its own frequencies, so a range option beside it is refused rather than
        // silently ignored.
        for (const char* range : {"--from", "--to", "--step"}) {
            if (a.has(range))
                return cmd.bad_usage("--list takes the place of --from, --to and --step");
        }
        // Standard input can be read to its end only once, so it cannot supply both texts.
        if (*list_name == standard_stream && a.positional[0] == standard_stream)
            return cmd.bad_usage("the settings file and --list cannot both be standard input");
    }
    int64_t repeat = 1;
    if (const auto text = a.value("--repeat")) {
        const auto n = parse_ms(*text);  // a whole number, as large as needed
        // Bounding the count here also keeps channels * repeat below within int64_t.
        if (!n || *n < 1 || *n > max_channels)
            return cmd.bad_usage(format("--repeat needs a count from 1 to %lld, not ",
                                        static_cast<long long>(max_channels)) +
                                 printable(*text));
        repeat = *n;
    }

    // Whole millihertz, so that channels are counted and placed exactly.
    std::optional<int64_t> from = 0, to = 0, step = 1;
    // Each entry ties an option to the variable it fills and to its decimals down to the
    // millihertz. With 6 decimals for kHz, a --step of 12.5 becomes 12500000.
    for (auto [name, value, decimals, unit] : {std::tuple{"--from", &from, 9, "MHz"},
                                               {"--to", &to, 9, "MHz"},
                                               {"--step", &step, 6, "kHz"}}) {
        // With a list the defaults 0, 0 and 1 stay in place. They pass the step check and the
        // division below, giving one channel, which the number of hops then replaces.
        if (list_name) break;
        const auto text = a.value(name);
        if (!text) return cmd.bad_usage(std::string(name) + " is needed");
        *value = millihertz_of(*text, decimals);
        if (!*value)
            return cmd.bad_usage(
                format("%s needs a decimal number of %s with at most %d decimals, not ", name, unit,
                       decimals) +
                std::string(*text));
    }
    // The direction comes from --from and --to, so the step has to be positive. This also keeps a
    // zero out of the divisions by *step.
    if (*step <= 0) return cmd.bad_usage("--step needs a step above 0 kHz");
    const bool sending = a.has("--send");
    int dwell_ms = 0;
    if (sending) {
        // With a list and no --dwell, dwell_ms stays 0 for now; the check after the list is read
        // makes sure that each hop has its own.
        const auto text = a.value("--dwell");
        // A list may give each hop its dwell.
        if (!text && !list_name) return cmd.bad_usage("--send needs --dwell");
        if (text) {
            const auto ms = parse_ms(*text);
            if (!ms) return cmd.bad_usage("--dwell needs milliseconds, not " + std::string(*text));
            dwell_ms = *ms;
        }
    } else {
        // These options act only on a transfer, so without --send they are refused instead of
        // having no effect.
        for (const char* only :
             {"--dwell", "--simulate", "--link", "--trace", "--bit-period", "--port"}) {
            if (a.has(only)) return cmd.bad_usage(std::string(only) + " goes with --send");
        }
    }
    const auto choice = chosen_link(a);
    if (!choice) return cmd.bad_usage(choice.reason());
    // The trace takes standard output: the report goes to standard error.
    if (choice->trace == standard_stream) cmd.report_on_error_stream();
    const auto period = bit_period(a);
    if (!period) return cmd.bad_usage(period.reason());
    const auto port_given = port_option(a);
    if (!port_given) return cmd.bad_usage(port_given.reason());

    // Channels are counted by index, so the last one is --to itself when the
    // span is a whole number of steps.
    const int64_t span = *to >= *from ? *to - *from : *from - *to;
    // The count is one more than the whole steps in the span, hence >= here. From 902 to 928 MHz
    // in steps of 30 kHz, 26000000000 / 30000000 gives 866, so there are 867 channels and the last
    // is 927.98 MHz.
    if (span / *step >= max_channels)
        return cmd.bad_usage(
            format("more than %lld channels", static_cast<long long>(max_channels)));
    int64_t channels = span / *step + 1;
    // This is in signed millihertz, not MHz: going down in steps of 30 kHz it is -30000000.
    const int64_t step_mhz = *to < *from ? -*step : *step;

    // Or the hops of a list, each with its own dwell where it names one.
    std::vector<Hop> hops;
    if (list_name) {
        // The list is read and parsed in full before the link is opened, so a bad line near its
        // end cannot stop a sweep half way.
        auto text = read_list(cmd.context(), *list_name);
        if (!text) return cmd.bad_input(text.reason());
        auto parsed_hops = parse_hops(*text, shown_name(*list_name));
        if (!parsed_hops) return cmd.bad_input(parsed_hops.reason());
        hops = std::move(*parsed_hops);
        channels = static_cast<int64_t>(hops.size());
        // Without --send no dwell is used, and with --dwell each hop has one to fall back on; only
        // the remaining case needs every line to name its own.
        if (sending && !a.has("--dwell")) {
            for (std::size_t i = 0; i < hops.size(); ++i) {
                if (!hops[i].dwell_ms)
                    return cmd.bad_input(format("%s line %zu: no dwell, and no --dwell",
                                                shown_name(*list_name).c_str(), hops[i].line));
            }
        }
    }
    // Both factors are at most 1000000, so the product is at most 10^12 and cannot overflow. 500
    // channels with --repeat 2000 just pass, with 2001 they do not.
    if (channels * repeat > max_channels)
        return cmd.bad_usage(
            format("more than %lld hops with --repeat", static_cast<long long>(max_channels)));
    const int64_t total = channels * repeat;

    const std::string file(a.positional[0]);
    auto loaded = load_file(cmd.context(), file);
    if (!loaded) return cmd.bad_input(loaded.reason());
    State base = *loaded;
    // The outer * opens the result, the inner one the optional port. Only the copy in memory
    // changes, not the settings file.
    if (*port_given) base.port = **port_given;
    {
        // A trial on a scratch copy: a state that cannot be assembled is refused before any
        // output, and base keeps its values as loaded. The loop relies on this when it drops the
        // result of assemble.
        State check = base;
        if (auto r = assemble(check); !r)
            return cmd.bad_input(shown_name(file) + ": " + r.reason());
    }
    // Done once on base, so that each channel's copy starts with the derived values.
    derive_frequencies(base);

    CliContext& c = cmd.context();
    // Opened only with --send, but release() after the loop is called in either case.
    synth::PortLink link;
    if (sending) {
        if (auto r = link.open(c, *choice); !r) return trace_failed(cmd, *choice, r.reason());
        // base.port already holds the --port address if one was given, so the message names the
        // source the address came from.
        if (auto r = link.check_port(base.port); !r)
            return cmd.bad_input((*port_given ? "--port" : shown_name(file)) + ": " + r.reason());
    }

    // Taken only now, after report_on_error_stream() has had its chance to redirect the report.
    std::ostream& out = cmd.out();
    // devmode 0 selects the three NM columns, any other mode the single N column.
    const SweepColumns columns{base.devmode == 0, sending};
    const bool json = a.has("--json");
    // In JSON Lines each object carries its own names, so a header would only break the format.
    if (!json) out << csv_header(columns) << '\n';
    bool all_good = true;
    bool primed = false;  // the words other than A have gone out
    int16_t dlngflag = 0;
    std::vector<int64_t> lock_times;  // of the hops of a list that locked
    for (int64_t i = 0; i < total; ++i) {
        // A new copy each time, so that no counts or words of one channel reach the next.
        State s = base;
        // Repeats go through the whole set again: 3 channels with --repeat 2 give 0, 1, 2, 0, 1,
        // 2.
        const int64_t index = i % channels;
        const Hop* hop = hops.empty() ? nullptr : &hops[static_cast<std::size_t>(index)];
        // Placed by multiplying whole millihertz instead of adding up steps, so no rounding error
        // builds up along the range.
        const int64_t wanted = hop ? hop->wanted : *from + index * step_mhz;
        // A dwell on the hop's own line goes before --dwell; a range has only --dwell.
        const int hop_dwell_ms = hop && hop->dwell_ms ? *hop->dwell_ms : dwell_ms;
        const synth::Programmed result =
            synth::program_main_loop(s, static_cast<double>(wanted) / 1e9);
        const LoopOutcome& o = synth::outcome_of(result);
        SweepRow row;
        row.wanted = wanted;
        const bool solved = result.ok();
        // A channel may have counts and still not be solved, for instance when they do not fit;
        // its row then shows both the counts and the nearest plan.
        if (o.calculated) {
            static_cast<void>(assemble(s));  // checked above: the mode and length have layouts
            SweepCounts& counts = row.counts.emplace();
            counts.nm1 = s.pll1nm1, counts.nm2 = s.pll1nm2, counts.nm3 = s.pll1nm3;
            counts.n = s.pll1n;
            counts.nf = s.pll1nf;
            if (o.programmed_mhz) {
                counts.programmed_mhz = *o.programmed_mhz;
                // Both frequencies are in MHz, so the factor gives Hz: 902.00003 against a wanted
                // 902 is an error of 30 Hz.
                counts.error_hz = (*o.programmed_mhz - o.wanted_mhz) * 1e6;
            }
            counts.fits = o.fits;
        }
        row.solved = solved;
        if (!solved) all_good = false;

        // An unsolved channel is not sent and spends no dwell; the board stays on the channel sent
        // before it.
        if (sending && solved) {
            // Whether D has gone out ahead of A1 carries from channel to channel.
            s.dlngflag = dlngflag;
            // Holds the names of the words in the order they are sent, so that the failure text
            // can tell which ones reached the chip.
            std::vector<std::string> sequence;
            synth::Transfer transfer_link(link.io(), c.clock, s.port, *period);
            const auto sent = transfer_link.send([&](transfer::Link& wire) {
                // The first solved channel gets the full sequence, even if unsolved ones came
                // before it. The later ones need only the A word, since the other words are
                // already in the chip.
                if (!primed) {
                    s.sendflag = 1;
                    link.io().forget_failures();
                    for (const std::string_view w :
                         transfer::word_sequence(s, transfer::default_request(s)))
                        sequence.emplace_back(w);
                    transfer::run(s, wire);
                    primed = true;
                } else {
                    sequence.emplace_back(s.devlong == 1 ? "A1" : "A");
                    transfer::send_a_word(s, wire);
                }
            });
            if (!sent) {
                // The rows already written go out ahead of the error message.
                out.flush();
                return cmd.bad_input(transfer_link.failure_text(sent.reason(), sequence) +
                                     "; the sweep stops");
            }
            // Saved because s, which the transfer updated, ends with this pass of the loop.
            dlngflag = s.dlngflag;
            // The trace is checked apart from the port: the transfer can succeed while its
            // recording fails.
            if (auto e = link.io().take_trace_error()) {
                out.flush();
                return trace_failed(cmd, *choice, *e + "; the sweep stops");
            }
            // The dwell is counted from here, after the transfer, so the time taken by the bits is
            // not part of it.
            const int64_t start = c.clock.now_us();
            const synth::LockWatch& lock = transfer_link.wait_for_lock(hop_dwell_ms);
            if (lock.failure()) {
                out.flush();
                return cmd.bad_input(*lock.failure() + "; the sweep stops");
            }
            // The rest of the dwell, so that every channel stays as long.
            const int64_t left_ms = int64_t{hop_dwell_ms} - (c.clock.now_us() - start) / 1000;
            if (left_ms > 0) c.clock.wait_milliseconds(static_cast<int>(left_ms));
            // Set for a sent channel whether it locked or not; left unset, it marks a channel that
            // was not sent.
            row.locked = lock.lock_us().has_value();
            if (lock.lock_us()) {
                row.lock_us = lock.lock_us();
                lock_times.push_back(*row.lock_us);
            } else {
                all_good = false;
            }
        }
        if (!solved) row.nearest = nearest_plan(s);
        if (json) {
            write_json_line(out, json_row(row, columns));
        } else {
            out << csv_row(row, columns) << '\n';
        }
        // When sending, each row goes out as its channel ends, so a reader can follow the board
        // even through a pipe.
        if (sending) out.flush();
        // A reader that has gone (| head) ends the sweep: nobody takes the
        // rows, and the board should not go on being programmed for nobody.
        if (!out) return cmd.output_failed("the sweep stops");
    }
    // Trouble with the trace may show only on release, so it still decides the exit status after
    // all rows are out.
    if (auto r = link.release(); !r) return trace_failed(cmd, *choice, r.reason());
    // total counts every hop over all repeats, including those not solved or not locked, while the
    // times cover only those that locked.
    if (list_name && sending) cmd.note(lock_summary(lock_times, total));
    return all_good ? exit_code::ok : exit_code::negative;
}

}  // namespace

CommandEntry sweep_entry() {
    static const OptionTable options{sweep_rows(), 16};
    return {.name = "sweep",
            .outline = "sweep FILE",
            .summary = "solve (and send) each main-loop channel of a range, as CSV",
            .drives = Drives::with_send,
            .options = options,
            .usage = write_usage(sweep_head, options, sweep_tail),
            .run = sweep_command};
}

}  // namespace zrn::commands
