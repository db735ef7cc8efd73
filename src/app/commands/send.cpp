#include "app/commands/command.h"
#include "app/commands/port_link.h"

namespace zrn::commands {
namespace {

constexpr std::string_view send_usage =
    "Usage: zrn5130 send FILE [--link LINK | --simulate] [--trace VCD] [--wait-lock MS]\n"
    "                         [--bit-period US]\n"
    "\n"
    "Loads the settings file FILE, selects the printer port it names, assembles\n"
    "the words and sends D, C, B, A (or D and A1 with the 32-bit A word) as F10\n"
    "does with Enter alone, then watches lock detect for up to MS milliseconds\n"
    "(default 1200) and prints \"Locked\" or \"Unlocked\".\n"
    "\n"
    "  --link LINK  the link to the board: ppdev, the machine's parallel ports\n"
    "               (the default); gpio:CHIP:clock=N,data=N,strobe=N,lock=N, lines\n"
    "               of a GPIO chip (a path or a chip label) shown as port 0x378;\n"
    "               ftdi[:DEVICE][:clock=Dn,data=Dn,strobe=Dn,lock=Dn], pins of an\n"
    "               FTDI USB adapter (DEVICE s:VID:PID:SERIAL, i:VID:PID or\n"
    "               d:BUS/ADDRESS; the only one plugged in without it) as port 0x378;\n"
    "               sim, the simulated board on a simulated port at 0x378\n"
    "  --simulate   the same as --link sim\n"
    "  --trace VCD  record the clock, data, strobe and lock lines as a VCD file\n"
    "  --wait-lock MS  longest wait for lock detect; 0 reads it once\n"
    "  --bit-period US  the wait before each of a bit's three writes, 1-1000000\n"
    "               microseconds (default 1000, the full-screen program's pacing);\n"
    "               at 10 a 24-bit word takes about 0.75 ms\n"
    "\n"
    "The port the file names must be in the printer-port table, or nothing is sent.\n"
    "A port that another program holds is waited for about a second, then reported;\n"
    "GPIO lines that another consumer holds are reported at once, by its name.\n"    "An FTDI adapter that is missing is reported with the FTDI devices present.\n"
    "With a strobe pause of 0 the interactive program holds the A0 word's strobe\n"
    "high until a key is pressed; here it is held for 9500 counts (9.5 ms), the\n"
    "pause the other words get.\n"
    "\n"
    "Exit status: 0 locked, 1 not locked, 2 bad usage, a file that cannot be used\n"
    "or a port that cannot be driven or read.\n";

int send_command(Command& cmd, std::span<const std::string_view> args) {
    constexpr OptionSpec specs[] = {{"--simulate", false},
                                    {"--link", true},
                                    {"--trace", true},
                                    {"--wait-lock", true},
                                    {"--bit-period", true}};
    const auto parsed = parse_arguments(args, specs);
    if (!parsed) return cmd.bad_usage(parsed.reason());
    const Arguments& a = *parsed;
    if (a.help) return cmd.help();
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");
    int wait_ms = 1200;
    if (const auto w = a.value("--wait-lock")) {
        const auto ms = parse_ms(*w);
        if (!ms) return cmd.bad_usage("--wait-lock needs milliseconds, not " + std::string(*w));
        wait_ms = *ms;
    }
    const auto choice = chosen_link(a);
    if (!choice) return cmd.bad_usage(choice.reason());
    const auto period = bit_period(a);
    if (!period) return cmd.bad_usage(period.reason());

    const std::string file(a.positional[0]);
    auto loaded = load_file(cmd.context(), file);
    if (!loaded) return cmd.bad_input(loaded.reason());
    State& s = *loaded;
    if (auto r = assemble(s); !r) return cmd.bad_input(file + ": " + r.reason());

    CliContext& c = cmd.context();
    PortLink link;
    if (auto r = link.open(c, *choice); !r) return cmd.bad_input(r.reason());
    if (auto r = link.check_port(s.port); !r) return cmd.bad_input(file + ": " + r.reason());

    s.sendflag = 1;
    link.io().forget_failures();
    UnattendedTransfer words(link.io(), c.clock, s.port, *period);
    transfer::run(s, words);
    if (auto e = link.io().take_error()) return cmd.bad_input(*e + "; the words did not go out");

    const auto lock = link.wait_for_lock(c.clock, s.port, wait_ms);
    if (lock.error) return cmd.bad_input(*lock.error + "; lock detect could not be read");
    if (auto r = link.release(); !r) return cmd.bad_input(r.reason());
    const bool locked = lock.lock_ms.has_value();
    cmd.out() << (locked ? "Locked" : "Unlocked") << '\n';
    return locked ? exit_code::ok : exit_code::negative;
}

}  // namespace

CommandEntry send_entry() {
    return {"send", send_usage, send_command};
}

}  // namespace zrn::commands
