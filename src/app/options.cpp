/*
 * Reads the command line of the full-screen program into Options and supplies its usage text.
 * parse_options goes through the arguments once, gathers the link texts and the trace name, and
 * leaves it to choose_link to turn the texts into one link after the loop. Nothing is opened or
 * printed here: help and version are only flags for the caller, and a bad argument comes back as a
 * Failure with its reason.
 */
#include "app/options.h"

#include <algorithm>

#include "app/link_table.h"
#include "core/printable.h"

namespace zrn {

std::string usage_text() {
    // The first piece is a std::string so that + can join the literals to link_help(). The link
    // lines follow the table by themselves; the command lines are plain text and have to be kept
    // in step by hand.
    return std::string("Usage: zrn5130 [--link LINK | --simulate] [--trace FILE]\n") +
           "       zrn5130 COMMAND [ARGUMENTS]\n"
           "       zrn5130 --help | --version\n"
           "\n"
           "Set-up utility for the ZRN5130 fractional-N synthesizer on a parallel port,\n"
           "a GPIO header or an FTDI USB adapter.  Loads init.cfg from the current\n"
           "directory at start-up ('zrn5130 init' writes the example one there).\n"
           "\n"
           "  --link LINK   the link to the board:\n" +
           link_help() +
           "  --simulate    the same as --link sim\n"
           "  --trace FILE  record the clock, data, strobe and lock lines as a VCD file\n"
           "  --help        show this text and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "Commands for scripts, without the full screen ('zrn5130 help COMMAND'):\n"
           "  words FILE    print the programming words of a settings file in hex\n"
           "  solve FILE    run both loop calculations on a settings file [--save]\n"
           "  decode WORD.. print the fields and frequencies of programming words\n"
           "  send FILE     send a settings file's words and report lock detect\n"
           "  sweep FILE    solve (and send) each main-loop channel of a range, as CSV\n"
           "  plan FILE     every NR and modulus that reaches a wanted frequency, best first\n"
           "  serve [FILE]  serve SCPI commands over TCP (port 5025) to lab scripts\n"
           "  init [FILE]   write the example settings file (default init.cfg) to start from\n"
           "  links         list the ports, GPIO chips and FTDI adapters here, as --link\n"
           "                selects them\n"
           "  help COMMAND  show a command's usage\n";
}

Result<Options> parse_options(const std::vector<std::string_view>& args) {
    Options o;
    std::string trace;
    std::vector<std::string_view> links;  // each as --link takes it
    std::vector<std::string_view> given;  // the options seen, --help aside
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--help" || a == "-h") {
            // Help does not end the loop: a bad argument after it still fails the parse. It may
            // also be repeated, as it is never entered in given.
            o.help = true;
            continue;
        }
        // Without a "=" find returns npos and substr takes the whole argument, so "--trace=a.vcd"
        // and "--trace" both give the name --trace and count as the same option.
        const std::string_view name = a.substr(0, a.find('='));
        const bool with_value = name == "--link" || name == "--trace";
        // Compares the whole argument, not the name, so "--simulate=1" is refused as unknown.
        if (!with_value && a != "--simulate" && a != "--version")
            return Failure{"unknown argument: " + printable(a)};
        // Of two values neither is taken; --simulate and --link are told
        // apart, so that they may name the same link.
        if (std::find(given.begin(), given.end(), name) != given.end())
            return Failure{std::string(name) + " given twice"};
        given.push_back(name);
        std::string_view value;
        if (with_value) {
            // The value follows the "=" or is the next argument, which ++i then skips. "--trace="
            // and a --trace at the very end both leave the value empty and are refused.
            if (name.size() < a.size()) {
                value = a.substr(name.size() + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            }
            if (value.empty())
                return Failure{std::string(name) +
                               (name == "--link" ? " needs a link" : " needs a file name")};
        }
        if (name == "--simulate") {
            // Handled as the text "sim", so "--simulate --link sim" agrees, and --simulate beside
            // another link is refused by choose_link.
            links.push_back("sim");
        } else if (name == "--link") {
            links.push_back(value);
        } else if (name == "--trace") {
            trace = std::string(value);
        } else {
            o.version = true;
        }
    }
    auto link = choose_link(links);
    if (!link) return Failure{link.reason()};
    o.link = std::move(*link);
    // The trace goes in last, as choose_link returns a choice with an empty trace and the
    // assignment above would overwrite an earlier one.
    o.link.trace = std::move(trace);
    return o;
}

}  // namespace zrn
