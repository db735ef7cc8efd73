#include "app/options.h"

namespace zrn {

std::string usage_text() {
    return "Usage: zrn5130 [--link LINK | --simulate] [--trace FILE]\n"
           "       zrn5130 COMMAND [ARGUMENTS]\n"
           "       zrn5130 --help | --version\n"
           "\n"
           "Set-up utility for the ZRN5130 fractional-N synthesizer on a parallel port,\n"
           "a GPIO header or an FTDI USB adapter.  Loads init.cfg from the current\n"
           "directory at start-up.\n"
           "\n"
           "  --link LINK   the link to the board:\n"
           "                  ppdev  the machine's parallel ports (the default)\n"
           "                  gpio:CHIP:clock=N,data=N,strobe=N,lock=N\n"
           "                         lines of a GPIO chip, shown as printer port #1 at\n"
           "                         0x378; CHIP is a path or a chip label, as in\n"
           "                         gpio:/dev/gpiochip0:clock=17,data=27,strobe=22,lock=23\n"
           "                  ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn]\n"
           "                         pins of an FTDI USB adapter in bit-bang mode, shown\n"
           "                         as printer port #1 at 0x378; DEVICE is\n"
           "                         s:VID:PID:SERIAL, i:VID:PID or d:BUS/ADDRESS (without\n"
           "                         it, the only adapter plugged in); pins D0-D7, by\n"
           "                         default clock=D0,data=D1,strobe=D2,lock=D6\n"
           "                  sim    the simulated board on a simulated port at 0x378\n"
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
           "  help COMMAND  show a command's usage\n";
}

Result<Options> parse_options(const std::vector<std::string_view>& args) {
    Options o;
    std::string trace;
    std::vector<std::string_view> links;  // each as --link takes it
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--simulate") {
            links.push_back("sim");
        } else if (a == "--link") {
            if (i + 1 >= args.size()) return Failure{"--link needs a link"};
            links.push_back(args[++i]);
        } else if (a.starts_with("--link=")) {
            links.push_back(a.substr(7));
        } else if (a == "--trace") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Failure{"--trace needs a file name"};
            trace = std::string(args[++i]);
        } else if (a.starts_with("--trace=") && a.size() > 8) {
            trace = std::string(a.substr(8));
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else {
            return Failure{"unknown argument: " + std::string(a)};
        }
    }
    auto link = choose_link(links);
    if (!link) return Failure{link.reason()};
    o.link = std::move(*link);
    o.link.trace = std::move(trace);
    return o;
}

}  // namespace zrn
