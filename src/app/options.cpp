#include "app/options.h"

namespace zrn {

std::string usage_text() {
    return "Usage: zrn5130 [--simulate] [--trace FILE]\n"
           "       zrn5130 COMMAND [ARGUMENTS]\n"
           "       zrn5130 --help | --version\n"
           "\n"
           "Set-up utility for the ZRN5130 fractional-N synthesizer on a parallel port.\n"
           "Loads init.cfg from the current directory at start-up.\n"
           "\n"
           "  --simulate    use the simulated board on a simulated port at 0x378\n"
           "                instead of the machine's parallel ports\n"
           "  --trace FILE  record the clock, data, strobe and lock lines as a VCD file\n"
           "  --help        show this text and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "Commands for scripts, without the full screen ('zrn5130 COMMAND --help'):\n"
           "  words FILE    print the programming words of a settings file in hex\n"
           "  solve FILE    run both loop calculations on a settings file [--save]\n"
           "  decode WORD.. print the fields and frequencies of programming words\n"
           "  send FILE     send a settings file's words and report lock detect\n"
           "  sweep FILE    solve (and send) each main-loop channel of a range, as CSV\n"
           "  plan FILE     every NR and modulus that reaches a wanted frequency, best first\n";
}

Result<Options> parse_options(const std::vector<std::string_view>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--simulate") {
            o.simulate = true;
        } else if (a == "--trace") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Failure{"--trace needs a file name"};
            o.trace = std::string(args[++i]);
        } else if (a.starts_with("--trace=") && a.size() > 8) {
            o.trace = std::string(a.substr(8));
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else {
            return Failure{"unknown argument: " + std::string(a)};
        }
    }
    return o;
}

}  // namespace zrn
