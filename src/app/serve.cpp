/*
 * Runs an SCPI server in front of one link to the board. serve_entry bundles the option table, the
 * usage text and serve_command. serve_command checks the arguments, loads and assembles the
 * settings file, opens the link and builds an instrument on both; an event loop then serves
 * clients from that instrument until it ends. Each step returns at its first failure, so a later
 * one can count on all before it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "app/commands/command.h"
#include "app/commands/port_link.h"
#include "app/link_table.h"
#include "app/server/announce.h"
#include "app/server/event_loop.h"
#include "app/server/instrument.h"
#include "app/server/server_link.h"
#include "app/version.h"

namespace zrn::commands {
namespace {

constexpr std::string_view serve_head =
    "Usage: zrn5130 serve [FILE] [--link LINK | --simulate] [--listen HOST:PORT]\n"
    "                     [--bit-period US] [--trace VCD] [--port ADDRESS]\n"
    "                     [--serial TEXT] [--no-announce] [--relock]\n"
    "\n"
    "Loads the settings file FILE (default init.cfg), opens and claims the link\n"
    "once, and serves SCPI commands over raw TCP (VISA TCPIP::HOST::PORT::SOCKET),\n"
    "one command line ending in a newline at a time, for up to eight clients at\n"
    "once.  Nothing is sent until a command asks for it.  The command tree is in\n"
    "the manual page and the README (*IDN?, FREQ 900.125 MHZ, FREQ?, SYST:ERR?,\n"
    "WORD?, LOCK?, LOCK:TIME?, LIST:FREQ ..., INIT, MMEM:LOAD:STAT \"name\" ...).\n"
    "\n";

// The --link entry names the link table's forms.
std::span<const OptionRow> serve_rows() {
    // Static like the rows that use it, so it lasts as long. The column is that of the table in
    // serve_entry: from 15 to usage_width 79, a line has 64 characters.
    static const std::string links = wrap(
        "the link to the board, as send takes it: " + link_list() + "; --simulate is --link sim",
        15);
    // Static because the span handed back only points at them. --simulate has no help and so no
    // entry in the usage; the --link text speaks for it.
    static const OptionRow rows[] = {
        {"--simulate", Takes::nothing},
        {"--listen", Takes::value, "HOST:PORT",
         "where to listen (default 127.0.0.1:5025; a PORT or :PORT\n"
         "alone is 127.0.0.1 on that port, [::1]:PORT the IPv6 loopback;\n"
         "port 0 picks a free one); an address other than a loopback one\n"
         "lets anyone who can reach it drive the chip, and says so.\n"
         "\"stdio\" serves one client on standard input and output, until\n"
         "its input ends"},
        {"--link", Takes::link, "LINK", links},
        {"--trace", Takes::file_name, "VCD",
         "record the clock, data, strobe and lock lines as a VCD file"},
        {"--bit-period", Takes::value, "US",
         "the wait before each of a bit's three writes, 1-1000000\n"
         "microseconds (default 1000)"},
        {"--port", Takes::value, "ADDRESS",
         "the printer port to drive in place of the one FILE names, for\n"
         "every file loaded while it serves; the files stay as they are"},
        {"--serial", Takes::value, "TEXT",
         "the serial *IDN? answers (default: the link's: the FTDI\n"
         "adapter's serial, the GPIO chip, the printer port)"},
        {"--relock", Takes::nothing, "",
         "send the words again when the board loses its lock while\n"
         "no transfer runs (LOCK:AUTO ON), with bounded retries; each\n"
         "loss, retry and relock is said here and kept for LOCK:LOG?"},
        {"--no-announce", Takes::nothing, "",
         "do not announce the server on the network; listening on\n"
         "an address other than a loopback one, it is announced with\n"
         "DNS-SD (_scpi-raw._tcp) through the avahi daemon"},
    };
    return rows;
}

constexpr std::string_view serve_tail =
    "\n"
    "Started by systemd with a socket (LISTEN_FDS), it serves on that socket.\n"
    "The address it listens on is said on the error stream.  SIGTERM, SIGINT or\n"
    "SIGHUP end it with the port lines low and the link released.\n"
    "\n"
    "Exit status: 0 the standard input of --listen stdio ended, 2 bad usage, a\n"
    "file, link or socket that cannot be used, a standard output that fails;\n"
    "128 + the signal number when ended by one.\n";

// The listening socket systemd hands over, if it started us with one.
int activated_socket() {
    // Gives descriptor 3, the first one systemd passes, or -1. LISTEN_PID has to be this process,
    // so variables meant for a parent and merely inherited are ignored. Of several sockets only
    // the first is taken.
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (pid == nullptr || fds == nullptr) return -1;
    if (std::strtol(pid, nullptr, 10) != static_cast<long>(getpid())) return -1;
    if (std::strtol(fds, nullptr, 10) < 1) return -1;
    return 3;  // SD_LISTEN_FDS_START
}

// A settings file that is not there yet: the example one is a command away.
std::string init_hint(const CliContext& c, const Arguments& a, const std::string& file) {
    // Adds to the reason of a load that failed, and is empty unless the file is absent. lstat does
    // not follow links, so a symbolic link that points nowhere counts as present. errno is read
    // only once lstat has failed, since || stops at the first true test.
    struct stat info {};
    if (file == standard_stream || ::lstat(file_path(c, file).c_str(), &info) == 0 ||
        errno != ENOENT)
        return {};
    return a.positional.empty() ? " ('zrn5130 init' writes the example settings there)"
                                : " ('zrn5130 init " + shown_name(file) +
                                      "' writes the example settings there)";
}

// What the network is told of the server listening on `bound`.
server::Announced announced(const std::string& bound, const std::string& link,
                            const std::string& serial) {
    // One byte is held back, so a host name cut short still ends in a zero. With an empty host
    // announced_name leaves out the " on " part.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    server::Announced what = server::announced_at(bound);
    what.name = server::announced_name(link, host);
    what.manufacturer = "zrn5130 developers";
    what.model = "zrn5130";
    what.serial = serial;
    what.version = std::string(program_version());
    return what;
}

// Bad arguments end in bad_usage before the file, the link or a socket is touched; later failures
// end in bad_input. The instrument works on the loaded state and the link, and the loop on the
// instrument, so they are declared in that order and destroyed in reverse.
int serve_command(Command& cmd, const Arguments& a) {
    if (a.positional.size() > 1) return cmd.bad_usage("takes at most one settings file");
    const auto choice = chosen_link(a);
    if (!choice) return cmd.bad_usage(choice.reason());
    const auto period = bit_period(a);
    if (!period) return cmd.bad_usage(period.reason());
    const auto where = server::parse_listen(a.value("--listen").value_or("127.0.0.1:5025"));
    if (!where) return cmd.bad_usage(where.reason());
    const auto port_given = port_option(a);
    if (!port_given) return cmd.bad_usage(port_given.reason());

    // In the *IDN? answer a comma parts the fields and a semicolon parts answers. all_of is true
    // for an empty text, hence the separate test. Bytes from 0x80 up fail whether char is signed
    // or not: negative ones are below a blank, the others not below 0x7f.
    if (const auto serial = a.value("--serial")) {
        const bool printable = std::all_of(serial->begin(), serial->end(), [](char ch) {
            return ch >= ' ' && ch < 0x7f && ch != ',' && ch != ';' && ch != '"';
        });
        if (serial->empty() || !printable)
            return cmd.bad_usage("--serial takes printable text without , ; or \"");
    }
    const std::string file(a.positional.empty() ? std::string_view("init.cfg") : a.positional[0]);
    if (where->stdio && file == "-")
        return cmd.bad_usage("the settings file and --listen stdio cannot both be standard input");
    // The socket handed over is checked before anything is opened, which
    // could take its number if it is not there.
    const int inherited = a.has("--listen") ? -1 : activated_socket();
    // With an explicit --listen this is -1, and the environment is not looked at.
    if (inherited >= 0) {
        if (auto r = server::listening_tcp_socket(inherited); !r)
            return cmd.bad_input("the socket systemd handed over: " + r.reason());
    }
    auto loaded = load_file(cmd.context(), file);
    if (!loaded) return cmd.bad_input(loaded.reason() + init_hint(cmd.context(), a, file));
    State& s = *loaded;
    if (auto r = assemble(s); !r) return cmd.bad_input(file + ": " + r.reason());

    CliContext& c = cmd.context();
    auto link = server::open_port_link(c, *choice, *period, *port_given);
    if (!link) return cmd.bad_input(link.reason());
    // The complaint names where the port came from: --port if given, else the settings file.
    if (auto r = (*link)->check_port(s); !r)
        return cmd.bad_input((*port_given ? "--port" : file) + ": " + r.reason());

    server::Instrument instrument(s, c.dir, **link);
    instrument.set_clock(&c.clock);
    instrument.set_notes([&cmd](const std::string& text) { cmd.note(text); });
    if (const auto serial = a.value("--serial")) instrument.set_serial(std::string(*serial));
    instrument.set_relock(a.has("--relock"));
    server::EventLoop loop(instrument, c.clock);
    // Its notes come from another thread, so they go through note_from_thread and not cmd.note.
    // Declared last, it is destroyed first, and its thread stops before the loop and the
    // instrument go.
    server::Announcement announcement(&server::note_from_thread);
    if (inherited >= 0) {
        if (auto r = loop.adopt_listener(inherited); !r) return cmd.bad_input(r.reason());
        cmd.note("serving on the socket systemd handed over");
    } else if (where->stdio) {
        if (auto r = loop.serve_stdio(STDIN_FILENO, STDOUT_FILENO); !r)
            return cmd.bad_input(r.reason());
    } else {
        const auto bound = loop.listen(*where);
        if (!bound) return cmd.bad_input(bound.reason());
        // The note and the announcement use what listen gives back, not what was asked for, as
        // port 0 leaves the choice of port open.
        cmd.note("listening on " + bound->text);
        if (!bound->loopback) {
            cmd.note("warning: " + bound->text +
                     " is not a loopback address: anyone who can reach it can drive the chip");
            // Only this branch announces; a loopback address, standard input and a handed-over
            // socket do not.
            if (!a.has("--no-announce"))
                announcement.start(announced(bound->text, (*link)->name(), instrument.serial()));
        }
    }
    // The result is kept while the link is released, so a run that failed lets go of the link too.
    // If both fail, the release's reason is the one reported.
    const auto served = loop.run();
    if (auto r = (*link)->release(); !r) return cmd.bad_input(r.reason());
    if (!served) return cmd.bad_input(served.reason());
    return exit_code::ok;
}

}  // namespace

CommandEntry serve_entry() {
    // The 15 is also the column serve_rows wraps the --link text for; change both together.
    static const OptionTable options{serve_rows(), 15};
    return {.name = "serve",
            .outline = "serve [FILE]",
            .summary = "serve SCPI commands over TCP (port 5025) to lab scripts",
            .drives = Drives::always,
            .options = options,
            .usage = write_usage(serve_head, options, serve_tail),
            .run = serve_command};
}

}  // namespace zrn::commands
