// The subcommands, run in-process on a virtual clock: words, decode, solve,
// send and sweep on the worked examples, bad files and bad arguments.
#include "app/cli.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/settings_file.h"
#include "core/state.h"
#include "core/wire.h"
#include "fake_ppdev.h"
#include "harness.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "sim/sim_board.h"
#include "platform/links/trace_port.h"
#include "sim/sim_port.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The settings of the example init.cfg: mode EPM, 900 MHz from a 1 MHz phase
// detector, the auxiliary loop at 80 MHz, port 0x378.
State example() {
    State s;
    load_settings(read_file(fs::path(ZRN_EXAMPLES) / "init.cfg"), s);
    return s;
}

// Mode SA7025 at 900.025 MHz from a 200 kHz phase detector, modulus 8, the
// 64/65/72 prescaler; the auxiliary loop at 80 MHz.
State sa7025() {
    State s = example();
    s.devmode = 0, s.devnr = 50, s.pll1fmod = 1, s.pll1pr = 2, s.pll1vcofreq = 900.025;
    s.pll2vcofreq = 80.0, s.pll2pa = 1;
    return s;
}

// What a VCD trace shows: the words latched on the strobe edges, when each
// strobe rose and fell, and when lock detect rose.
struct Trace {
    struct Word {
        uint64_t bits;
        int count;
        int64_t strobe_high_us;  // how long the strobe stayed high
    };
    std::vector<Word> words;
    int64_t last_strobe_fall_us = -1;
    int64_t lock_rose_us = -1;
    uint8_t lines_at_end = 0;
};

Trace read_trace(const fs::path& file) {
    const std::string text = read_file(file);
    std::istringstream in(text.substr(text.find("$enddefinitions")));
    Trace t;
    wire::Decoder decoder;
    uint8_t lines = 0;
    int64_t now = 0, strobe_rose = 0;
    auto apply = [&] {
        if (auto w = decoder.feed(lines)) t.words.push_back({w->bits, w->count, 0});
    };
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '$') continue;
        if (line[0] == '#') {
            apply();
            now = std::stoll(line.substr(1));
            continue;
        }
        const bool high = line[0] == '1';
        const auto set = [&](uint8_t mask) { lines = high ? lines | mask : lines & ~mask; };
        switch (line[1]) {
            case '!':
                set(line::clock);
                break;
            case '"':
                set(line::data);
                break;
            case '#':
                if (high) strobe_rose = now;
                if (!high) {
                    t.last_strobe_fall_us = now;
                    if (!t.words.empty()) t.words.back().strobe_high_us = now - strobe_rose;
                }
                set(line::strobe);
                break;
            case '$':
                if (high && t.lock_rose_us < 0) t.lock_rose_us = now;
                break;
        }
    }
    apply();
    t.lines_at_end = lines;
    return t;
}

class Cli : public ::testing::Test {
  protected:
    test::TempDir dir;
    VirtualClock clock;
    std::ostringstream out, err;
    // A machine with no printer ports, unless a test gives it some.
    std::function<std::unique_ptr<PortIo>()> machine = [this] {
        auto port = std::make_unique<SimulatedPort>(clock);
        port->set_table({0, 0, 0});
        return std::unique_ptr<PortIo>(std::move(port));
    };

    int run(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        std::vector<std::string_view> views(args.begin(), args.end());
        CliContext context{out, err, clock, machine, dir.path()};
        return run_cli(views, context);
    }
    // A file of the scratch directory, where the commands take their files from.
    fs::path at(const std::string& name) const { return dir.path() / name; }
    void save(const std::string& name, const State& s) {
        std::ofstream(at(name), std::ios::binary) << settings_text(s);
    }
    std::vector<std::string> lines() const { return split_lines(out.str()); }
};

// ---------------------------------------------------------------------------
// words

TEST_F(Cli, WordsOfTheExampleFile) {
    fs::copy_file(fs::path(ZRN_EXAMPLES) / "init.cfg", at("init.cfg"));
    EXPECT_EQ(run({"words", "init.cfg"}), 0) << err.str();
    EXPECT_EQ(out.str(), "A0\t0x000708\nB\t0x848078\nC\t0x9050A1\nD\t0xA00A24\nE\t0xF00000\n");
    EXPECT_EQ(err.str(), "");
}

struct WordCase {
    const char* name;
    void (*settings)(State&);
    std::size_t line;  // 0 A, 1 B, 2 C, 3 D, 4 E
    const char* expected;
};

// The worked word values, each from a settings file.
TEST_F(Cli, WordsOfTheWorkedExamples) {
    static constexpr auto sa = [](State& s) { s.devmode = 0; };
    static constexpr auto epm = [](State& s) { s.devmode = 1; };
    const std::vector<WordCase> cases{
        {"SA A0 64/65",
         [](State& s) { sa(s), s.pll1pr = 1, s.pll1nf = 5, s.pll1nm1 = 1234, s.pll1nm2 = 200; }, 0,
         "A0\t0x54D2C8"},
        {"SA A0 64/65/72",
         [](State& s) {
             sa(s), s.pll1pr = 2, s.pll1nf = 5, s.pll1nm1 = 1234, s.pll1nm3 = 9, s.pll1nm2 = 6;
         },
         0, "A0\t0x54D296"},
        {"SA A1",
         [](State& s) {
             sa(s), s.devlong = 1, s.pll1pr = 1, s.pll1nf = 5, s.pll1nm1 = 1234, s.pll1nm2 = 200;
             s.pll1cn = 128;
         },
         0, "A1\t0x54D2C880"},
        {"SA B", [](State& s) { sa(s), s.pll1cn = 128, s.pll1ck = 4, s.pll1cl = 2, s.pll1pr = 1; },
         1, "B\t0x808049"},
        {"SA C", [](State& s) { sa(s), s.pll2na = 1000, s.pll2pa = 1; }, 2, "C\t0x93E880"},
        {"SA D",
         [](State& s) {
             sa(s), s.devnr = 10, s.pll1sm = 1, s.devem = 1, s.pll2sa = 2, s.devea = 0;
             s.pll1fmod = 1, s.devlong = 0;
         },
         3, "D\t0xA00A72"},
        {"EPM A0", [](State& s) { epm(s), s.pll1nf = 5, s.pll1n = 100000; }, 0, "A0\t0x2B0D40"},
        {"EPM A1",
         [](State& s) { epm(s), s.devlong = 1, s.pll1nf = 5, s.pll1n = 100000, s.pll1cn = 255; },
         0, "A1\t0x2B0D40FF"},
        {"EPM B",
         [](State& s) {
             epm(s), s.pll1g = 3, s.pll1cn = 128, s.pll1ck = 4, s.pll1cl = 2, s.pll1mcp = 1;
             s.pll2acp = 0;
         },
         1, "B\t0x83804A"},
        {"EPM C", [](State& s) { epm(s), s.pll2na = 1000, s.pll2pa = 1, s.pll1fmod = 16; }, 2,
         "C\t0x93E8C1"},
        {"EPM D",
         [](State& s) {
             epm(s), s.devnr = 10, s.pll1sm = 1, s.devem = 1, s.pll2sa = 2, s.devea = 1;
         },
         3, "D\t0xA00A74"},
        {"E", [](State& s) { s.devt = 2; }, 4, "E\t0xF00002"},
        // A flag of 3 sends its lowest bit, the bit the chip receives.
        {"EM 2 and EA 3",
         [](State& s) {
             epm(s), s.devnr = 10, s.pll1sm = 1, s.devem = 2, s.pll2sa = 2, s.devea = 3;
         },
         3, "D\t0xA00A54"},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        State s;
        c.settings(s);
        save("w.cfg", s);
        ASSERT_EQ(run({"words", "w.cfg"}), 0) << err.str();
        const auto got = lines();
        ASSERT_EQ(got.size(), 5u) << out.str();
        EXPECT_EQ(got[c.line], c.expected);
    }
}

// Bad files and bad arguments: status 2, a reason on the error stream and
// nothing on the output.
TEST_F(Cli, RefusesBadFilesAndArguments) {
    save("good.cfg", example());
    State mode2 = example();
    mode2.devmode = 2;
    save("mode2.cfg", mode2);
    State long2 = example();
    long2.devlong = 2;
    save("long2.cfg", long2);
    std::ofstream(at("short.cfg"), std::ios::binary) << "900.000 \r\n0\r\n8\r\n";
    fs::create_directory(at("folder.cfg"));

    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"words"}, "needs one settings file"},
        {{"words", "good.cfg", "good.cfg"}, "needs one settings file"},
        {{"words", "--frequency", "good.cfg"}, "unknown option --frequency"},
        {{"words", "missing.cfg"}, "missing.cfg: cannot be opened"},
        {{"words", "folder.cfg"}, "folder.cfg: cannot be opened"},
        {{"words", "short.cfg"}, "short.cfg: only 3 of the 28 settings lines"},
        {{"words", "mode2.cfg"}, "device mode 2 has no word layout"},
        {{"words", "long2.cfg"}, "A-word length 2 has no word layout"},
        {{"solve", "short.cfg"}, "only 3 of the 28"},
        {{"solve", "good.cfg", "--save=yes"}, "--save takes no value"},
        {{"send", "short.cfg", "--simulate"}, "only 3 of the 28"},
        {{"send", "good.cfg", "--wait-lock", "soon"}, "--wait-lock needs milliseconds"},
        {{"send", "good.cfg", "--wait-lock", "-5"}, "--wait-lock needs milliseconds"},
        {{"send", "good.cfg", "--trace"}, "--trace needs a file name"},
        {{"send", "mode2.cfg", "--simulate"}, "device mode 2 has no word layout"},
        {{"send", "good.cfg", "--link", "lpt1"}, "--link takes ppdev, sim, gpio:"},
        {{"send", "good.cfg", "--simulate", "--link", "ppdev"},
         "two different links are chosen: sim and ppdev"},
        {{"send", "good.cfg", "--link", "gpio:/dev/gpiochip0:clock=1,data=2,strobe=3"},
         "lock is missing"},
        {{"sweep", "good.cfg", "--to", "901", "--step", "125"}, "--from is needed"},
        {{"sweep", "good.cfg", "--from", "900", "--to", "901", "--step", "0"},
         "--step needs a step above 0"},
        {{"sweep", "good.cfg", "--from", "9e", "--to", "901", "--step", "1"},
         "--from needs a decimal number of MHz"},
        {{"sweep", "good.cfg", "--from", "900", "--to", "901", "--step", "0.0000001"},
         "--step needs a decimal number of kHz with at most 6 decimals"},
        {{"send", "good.cfg", "--simulate", "--repeat", "0"}, "--repeat needs a count of sends"},
        {{"sweep", "good.cfg", "--from", "0", "--to", "2000", "--step", "0.001"},
         "more than 1000000 channels"},
        {{"sweep", "good.cfg", "--from", "900", "--to", "901", "--step", "125", "--send"},
         "--send needs --dwell"},
        {{"sweep", "good.cfg", "--from", "900", "--to", "901", "--step", "125", "--dwell", "5"},
         "--dwell goes with --send"},
        {{"sweep", "good.cfg", "--from", "900", "--to", "901", "--step", "125", "--link", "sim"},
         "--link goes with --send"},
        {{"sweep", "mode2.cfg", "--from", "900", "--to", "901", "--step", "125"},
         "device mode 2 has no word layout"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(err.str().find(reason), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
}

TEST_F(Cli, EveryCommandHasHelp) {
    for (const char* command : {"words", "solve", "decode", "send", "sweep"}) {
        EXPECT_TRUE(is_cli_command(command));
        EXPECT_EQ(run({command, "--help"}), 0);
        EXPECT_TRUE(out.str().starts_with(std::string("Usage: zrn5130 ") + command + " "))
            << out.str();
        EXPECT_NE(out.str().find("Exit status"), std::string::npos);
        EXPECT_EQ(err.str(), "");
    }
    EXPECT_FALSE(is_cli_command("--simulate"));
    EXPECT_FALSE(is_cli_command("init.cfg"));

    // "help COMMAND" is "COMMAND --help"; "help" alone the program's usage.
    ASSERT_EQ(run({"sweep", "--help"}), 0);
    const std::string sweep_help = out.str();
    EXPECT_EQ(run({"help", "sweep"}), 0);
    EXPECT_EQ(out.str(), sweep_help);
    EXPECT_EQ(run({"help"}), 0);
    EXPECT_TRUE(out.str().starts_with("Usage: zrn5130 [")) << out.str();
    EXPECT_NE(out.str().find("  help COMMAND"), std::string::npos);
    EXPECT_EQ(run({"help", "frobnicate"}), 2);
    EXPECT_NE(err.str().find("no such command: frobnicate"), std::string::npos) << err.str();
}

// After "--" an argument that looks like an option is a file name; an
// unknown option names the closest known one.
TEST_F(Cli, DoubleDashEndsTheOptionsAndAnUnknownOptionGetsAHint) {
    save("--odd.cfg", example());
    EXPECT_EQ(run({"words", "--", "--odd.cfg"}), 0) << err.str();
    EXPECT_TRUE(out.str().starts_with("A0\t")) << out.str();
    EXPECT_EQ(run({"words", "--odd.cfg"}), 2);
    EXPECT_EQ(run({"send", "--simulate", "--wait-lock", "0", "--", "--odd.cfg"}), 1) << err.str();

    EXPECT_EQ(run({"sweep", "x.cfg", "--frm", "900"}), 2);
    EXPECT_NE(err.str().find("unknown option --frm (did you mean --from?)"), std::string::npos)
        << err.str();
    EXPECT_EQ(run({"send", "x.cfg", "--simlate"}), 2);
    EXPECT_NE(err.str().find("unknown option --simlate (did you mean --simulate?)"),
              std::string::npos)
        << err.str();
}

// Of an option given twice neither value is taken, in every command; an
// empty value is no value.
TEST_F(Cli, AnOptionGivenTwiceOrWithAnEmptyValueIsRefused) {
    save("good.cfg", example());
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"words", "good.cfg", "--format", "c", "--format=text"}, "--format given twice"},
        {{"words", "good.cfg", "--json", "--json"}, "--json given twice"},
        {{"solve", "good.cfg", "--save", "--save"}, "--save given twice"},
        {{"decode", "--ref", "10", "--ref", "12.8", "A0", "708"}, "--ref given twice"},
        {{"send", "good.cfg", "--link", "ppdev", "--link", "sim"}, "--link given twice"},
        {{"send", "good.cfg", "--simulate", "--trace", "a.vcd", "--trace", "b.vcd"},
         "--trace given twice"},
        {{"send", "good.cfg", "--simulate", "--simulate"}, "--simulate given twice"},
        {{"sweep", "good.cfg", "--from", "900", "--to", "901", "--step", "125", "--to", "902"},
         "--to given twice"},
        {{"plan", "good.cfg", "--vco", "900", "--vco", "901"}, "--vco given twice"},
        {{"send", "good.cfg", "--simulate", "--trace="}, "--trace needs a file name"},
        {{"send", "good.cfg", "--simulate", "--trace", ""}, "--trace needs a file name"},
        {{"send", "good.cfg", "--link="}, "--link needs a link"},
        {{"plan", "good.cfg", "--vco", "900", "--save="}, "--save needs a file name"},
        {{"plan", "good.cfg", "--vco="}, "--vco needs a value"},
        {{"sweep", "good.cfg", "--from", "900", "--to", "", "--step", "125"}, "--to needs a value"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args[0] + " " + reason);
        EXPECT_EQ(run(args), 2);
        EXPECT_EQ(err.str(), "zrn5130 " + args[0] + ": " + reason + ". Try 'zrn5130 " + args[0] +
                                 " --help'.\n");
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_FALSE(fs::exists(at("a.vcd")) || fs::exists(at("b.vcd")));
    // Asking for the usage twice still asks for it.
    EXPECT_EQ(run({"send", "--help", "-h"}), 0);
    // Two options that name one link are one choice.
    EXPECT_EQ(run({"send", "good.cfg", "--simulate", "--link", "sim"}), 0) << err.str();
}

// Names and arguments come back in messages with every character a terminal
// would act on escaped, in the shell's $'...' form.
TEST_F(Cli, MessagesShowControlCharactersInNamesEscaped) {
    const std::string title = "\x1b]0;PWNED\a\x1b[2J";
    const std::string shown = "\\e]0;PWNED\\a\\e[2J";
    save("ok" + title + ".cfg", example());
    std::ofstream(at("short" + title), std::ios::binary) << "900.000 \r\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"words", "nosuch" + title},
         "zrn5130 words: $'nosuch" + shown + "': cannot be opened: No such file or directory\n"},
        {{"solve", "short" + title}, "zrn5130 solve: $'short" + shown + "': only 1 of the 28"},
        {{"words", "ok" + title + ".cfg", "--format", title}, "not $'" + shown + "'. Try"},
        {{"decode", title}, "zrn5130 decode: $'" + shown + "' is not a hexadecimal word"},
        {{"plan", "ok" + title + ".cfg", "--vco", title},
         "to 9 decimals, not $'" + shown + "'. Try"},
        {{"words", "--x" + title}, "unknown option $'--x" + shown + "'"},
        // Where a command echoes an argument as it was typed, the whole
        // message is quoted.
        {{"sweep", "ok.cfg", "--from", title, "--to", "1", "--step", "1"},
         "zrn5130 sweep: $'--from needs a decimal number of MHz with at most 9 decimals, not " +
             shown + "'. Try 'zrn5130 sweep --help'.\n"},
        {{"send", "ok" + title + ".cfg", "--link", "gpio:" + title},
         "zrn5130 send: $'--link gpio:" + shown},
    };
    for (const auto& [args, said] : cases) {
        SCOPED_TRACE(said);
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(err.str().find(said), std::string::npos) << err.str();
        for (const char c : err.str())
            ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << err.str();
    }
    // A file saved in place or not saved is named the same way.
    EXPECT_EQ(run({"plan", "ok" + title + ".cfg", "--vco", "900.013", "--nr", "1-600", "--save",
                   "out" + title}),
              1);
    EXPECT_EQ(err.str(),
              "zrn5130 plan: $'out" + shown + "': not saved, as no setting reaches it\n");
}

// ---------------------------------------------------------------------------
// decode

// The fields decode shows for each word, by name: "NF" -> 5 ...
std::map<std::string, int> decoded_fields(const std::vector<std::string>& lines) {
    std::map<std::string, int> fields;
    for (const std::string& line : lines) {
        const auto tab = line.rfind('\t');
        if (line.starts_with("PLL") || line.starts_with("mode") || line.starts_with("reference"))
            continue;
        std::istringstream pairs(line.substr(tab + 1));
        for (std::string pair; pairs >> pair;) {
            const auto eq = pair.find('=');
            fields[pair.substr(0, eq)] = std::stoi(pair.substr(eq + 1));
        }
    }
    return fields;
}

std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string t; in >> t;)
        out.push_back(t);
    return out;
}

// words, then decode of its output as a shell would split it, gives back the
// settings the words carry and the frequencies they program.
TEST_F(Cli, DecodeOfWordsGivesBackTheSettings) {
    State epm = example();
    epm.pll1nf = 3, epm.pll1n = 900, epm.pll1g = 2, epm.pll1mcp = 1, epm.pll2sa = 1;
    State epm_long = epm;
    epm_long.devlong = 1, epm_long.pll1cn = 200;
    State sa = sa7025();
    sa.pll1nf = 1, sa.pll1nm1 = 62, sa.pll1nm2 = 4, sa.pll1nm3 = 1, sa.pll2na = 400;
    sa.pll1sm = 0, sa.devt = 3;
    struct Case {
        const char* name;
        State s;
        double main_mhz, aux_mhz;
    };
    const Case cases[] = {{"EPM", epm, 900.375, 40.0},  // 4500 3/8 MHz; NA 80 at 500 kHz
                          {"EPM A1", epm_long, 900.375, 40.0},
                          {"SA7025", sa, 900.025, 80.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        save("r.cfg", c.s);
        ASSERT_EQ(run({"words", "r.cfg"}), 0) << err.str();
        std::vector<std::string> args{"decode"};
        for (const std::string& t : tokens(out.str()))
            args.push_back(t);
        ASSERT_EQ(run(args), 0) << err.str();
        const auto got = lines();
        EXPECT_EQ(got[0], c.s.devmode == 0 ? "mode\tSA7025" : "mode\tEPM");
        auto f = decoded_fields(got);
        const State& s = c.s;
        EXPECT_EQ(f["NF"], s.pll1nf);
        EXPECT_EQ(f["CN"], s.pll1cn);
        EXPECT_EQ(f["CK"], s.pll1ck);
        EXPECT_EQ(f["CL"], s.pll1cl);
        EXPECT_EQ(f["NA"], s.pll2na);
        EXPECT_EQ(f["PA"], s.pll2pa);
        EXPECT_EQ(f["NR"], s.devnr);
        EXPECT_EQ(f["SM"], s.pll1sm);
        EXPECT_EQ(f["EM"], s.devem);
        EXPECT_EQ(f["SA"], s.pll2sa);
        EXPECT_EQ(f["EA"], s.devea);
        EXPECT_EQ(f["T"], s.devt);
        if (s.devmode == 0) {
            EXPECT_EQ(f["NM1"], s.pll1nm1);
            EXPECT_EQ(f["NM2"], s.pll1nm2);
            EXPECT_EQ(f["NM3"], s.pll1nm3);
            EXPECT_EQ(f["PR"], s.pll1pr);
            EXPECT_EQ(f["FM"], s.pll1fmod);
            EXPECT_EQ(f["LG"], s.devlong);
        } else {
            EXPECT_EQ(f["N"], s.pll1n);
            EXPECT_EQ(f["FMOD"], s.pll1fmod);
            EXPECT_EQ(f["G"], s.pll1g);
            EXPECT_EQ(f["MCP"], s.pll1mcp);
            EXPECT_EQ(f["ACP"], s.pll2acp);
        }
        char pll1[96], pll2[96];
        std::snprintf(pll1, sizeof pll1, "PLL1\tPD=%.6f kHz\tVCO=%.6f MHz",
                      10000.0 / s.devnr / (1 << s.pll1sm), c.main_mhz);
        std::snprintf(pll2, sizeof pll2, "PLL2\tPD=%.6f kHz\tVCO=%.6f MHz",
                      10000.0 / s.devnr / (1 << s.pll2sa), c.aux_mhz);
        EXPECT_EQ(got[got.size() - 2], pll1);
        EXPECT_EQ(got.back(), pll2);
    }
}

TEST_F(Cli, DecodeShowsEveryReadingWhenTheModeIsOpen) {
    // No C word: both layouts, and both SA7025 splits without a B word.
    ASSERT_EQ(run({"decode", "0x54D2C8", "0xF00002"}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "mode\tunknown (no C word and no --mode): both layouts shown\n"
              "A0\t0x54D2C8\tSA7025: PR 1: NF=5 NM1=1234 NM2=200\n"
              "A0\t0x54D2C8\tSA7025: PR 2: NF=5 NM1=1234 NM3=12 NM2=8\n"
              "A0\t0x54D2C8\tEPM: NF=10 N=158052\n"
              "E\t0xF00002\tT=2\n"
              "reference\t10.000000 MHz\n"
              "PLL1\tno frequency: the device mode is unknown\n"
              "PLL2\tno frequency: no C word\n");

    // --mode settles it; the B word's PR picks the split; --ref scales.
    ASSERT_EQ(run({"decode", "--mode", "SA7025", "--ref=20", "a0", "54d2c8", "B", "0x808049"}), 0)
        << err.str();
    EXPECT_EQ(out.str(),
              "mode\tSA7025\n"
              "A0\t0x54D2C8\tNF=5 NM1=1234 NM2=200\n"
              "B\t0x808049\tCN=128 CK=4 CL=2 PR=1\n"
              "reference\t20.000000 MHz\n"
              "PLL1\tno frequency: no D word\n"
              "PLL2\tno frequency: no C or D words\n");

    // A1 by its name or its 8 digits; the later A word counts.
    ASSERT_EQ(run({"decode", "--mode=epm", "A1", "2B0D40", "0x2B0D40FF"}), 0) << err.str();
    const auto got = lines();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[1], "A1\t0x002B0D40\tNF=0 N=5510 CN=64");
    EXPECT_EQ(got[2], "A1\t0x2B0D40FF\tNF=5 N=100000 CN=255");
}

TEST_F(Cli, DecodeRefusesWhatIsNoWord) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"decode"}, "needs at least one word"},
        {{"decode", "0xB00000"}, "0xB00000 is no 24-bit word"},
        {{"decode", "0x80000000"}, "0x80000000 is no 32-bit word"},
        {{"decode", "0x123456789"}, "is not a hexadecimal word of up to 8 digits"},
        {{"decode", "0x"}, "is not a hexadecimal word"},
        {{"decode", "12G4"}, "is not a hexadecimal word"},
        {{"decode", "--", "-5"}, "is not a hexadecimal word"},
        {{"decode", "-5"}, "unknown option -5"},
        {{"decode", "C", "0x808049"}, "0x808049 is a 24-bit B word, not C"},
        {{"decode", "A0", "0x2B0D40FF"}, "is a 32-bit A1 word, not A0"},
        {{"decode", "B", "C", "0x93E8C1"}, "the name C follows the name B without a word"},
        {{"decode", "0x93E8C1", "D"}, "the name D has no word"},
        {{"decode", "--mode", "xyz", "0x93E8C1"}, "--mode is sa7025 or epm"},
        {{"decode", "--ref", "0", "0x93E8C1"}, "--ref needs a reference frequency above 0"},
        {{"decode", "--ref", "nan", "0x93E8C1"}, "--ref needs a reference frequency above 0"},
        {{"decode", "--ref", "1e999", "0x93E8C1"}, "--ref needs a reference frequency above 0"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(err.str().find(reason), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
}

// ---------------------------------------------------------------------------
// solve

TEST_F(Cli, SolvesTheWorkedExampleInModeSA7025) {
    save("sa.cfg", sa7025());
    EXPECT_EQ(run({"solve", "sa.cfg"}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "==================================PLL#1 CALC====================================\n"
              "Calculated N-divisor = 4500.125000\n"
              "The accumulator numerator value (NF) = 1\n"
              "Prescaler Configuration (PR) = 2\n"
              "\n"
              "Entered 64/65/72 Modulus Routine\n"
              "64-modulus count (NM1) = 62  65-modulus count (NM2) = 4\n"
              "72-modulus count (NM3) = 1\n"
              "==================================PLL#2 CALC====================================\n"
              "Calculated N-divisor = 400.000000\n"
              "PLL#2 Counter Value = 400\n"
              "PLL1\twanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz\n"
              "PLL2\twanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz\n");
    EXPECT_EQ(err.str(), "");
}

struct SolveCase {
    const char* name;
    void (*settings)(State&);
    int status;
    std::vector<std::string> report;  // lines that must be there
    std::string pll1, pll2;           // the comparison lines, after the loop's name
};

TEST_F(Cli, SolvesTheWorkedExamplesOfBothLoops) {
    const std::vector<SolveCase> cases{
        {"no whole step of 1/8",
         [](State& s) { s.pll1vcofreq = 900.03; },
         1,
         {"Calculated N-divisor = 4500.150000", "The values entered will not work!",
          "The decimal portion of N multiplied by the fractional modulus(8) = 1.200000",
          "No solution was found for the current configuration."},
         "wanted 900.030000 MHz\tno solution",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        {"modulus 5",
         [](State& s) { s.pll1fmod = 0, s.pll1vcofreq = 900.04; },
         0,
         {"The accumulator numerator value (NF) = 1"},
         "wanted 900.040000 MHz\tprogrammed 900.040000 MHz\tdifference +0.000 Hz",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        {"64/65 at 900 MHz",
         [](State& s) { s.pll1pr = 1, s.pll1vcofreq = 900.0; },
         0,
         {"64-modulus count (NM1) = 48  65-modulus count (NM2) = 20"},
         "wanted 900.000000 MHz\tprogrammed 900.000000 MHz\tdifference +0.000 Hz",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        // NM1 wraps to 65534; its 12 bits program 4094: 262794 x 200 kHz,
        // which is not the frequency wanted.
        {"64/65 with a wrapped count",
         [](State& s) { s.pll1pr = 1, s.pll1vcofreq = 130.0; },
         1,
         {"64-modulus count (NM1) = -2  65-modulus count (NM2) = 10"},
         "wanted 130.000000 MHz\tprogrammed 52558.800000 MHz\tdifference +52428800000.000 "
         "Hz\tnot solved: the counts do not fit their fields",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        // At 2.5 kHz NM1 4653 and NA 32000 are beyond their 12 bits.
        {"NR 4000 with counts beyond their fields",
         [](State& s) { s.devnr = 4000, s.pll1fmod = 0, s.pll1pr = 1, s.pll1vcofreq = 750.0; },
         1,
         {"64-modulus count (NM1) = 4653  65-modulus count (NM2) = 32"},
         "wanted 750.000000 MHz\tprogrammed 94.640000 MHz\tdifference -655360000.000 "
         "Hz\tnot solved: the counts do not fit their fields",
         "wanted 80.000000 MHz\tprogrammed 8.320000 MHz\tdifference -71680000.000 "
         "Hz\tnot solved: the counts do not fit their fields"},
        // NA -400 goes out as its low 12 bits, 3696.
        {"a negative auxiliary VCO",
         [](State& s) { s.pll2vcofreq = -80.0; },
         1,
         {"PLL#2 Counter Value = -400"},
         "wanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz",
         "wanted -80.000000 MHz\tprogrammed 739.200000 MHz\tdifference +819200000.000 "
         "Hz\tnot solved: the counts do not fit their fields"},
        {"EPM 900.025",
         [](State& s) { s.devmode = 1, s.pll1fmod = 8; },
         0,
         {"32-modulus count = 120  33-modulus count = 20", " N = 4500"},
         "wanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        {"auxiliary through VCO/4",
         [](State& s) { s.pll2pa = 0; },
         0,
         {"PLL#2 Counter Value = 100"},
         "wanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        {"auxiliary off the grid",
         [](State& s) { s.pll2vcofreq = 80.5; },
         1,
         {"Calculated N-divisor = 402.500000", "The values entered will not work!",
          "Re-check your channeling scheme."},
         "wanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz",
         "wanted 80.500000 MHz\tno solution"},
        {"NR 0 gives no phase detector",
         [](State& s) { s.devnr = 0; },
         1,
         {},
         "wanted 900.025000 MHz\tno solution",
         "wanted 80.000000 MHz\tno solution"},
    };
    for (const SolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        State s = sa7025();
        c.settings(s);
        save("s.cfg", s);
        EXPECT_EQ(run({"solve", "s.cfg"}), c.status) << err.str();
        const auto got = lines();
        for (const std::string& line : c.report)
            EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << line << '\n'
                                                                          << out.str();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[got.size() - 2], "PLL1\t" + c.pll1);
        EXPECT_EQ(got.back(), "PLL2\t" + c.pll2);
    }
}

TEST_F(Cli, SolveSavesOnlyASolution) {
    State s = sa7025();
    s.pll1nf = 7, s.pll1nm1 = 1, s.pll1nm2 = 2, s.pll1nm3 = 3, s.pll2na = 5;
    save("s.cfg", s);
    ASSERT_EQ(run({"solve", "--save", "s.cfg"}), 0) << err.str();
    State solved = s;
    solved.pll1nf = 1, solved.pll1nm1 = 62, solved.pll1nm2 = 4, solved.pll1nm3 = 1;
    solved.pll2na = 400;
    EXPECT_EQ(read_file(at("s.cfg")), settings_text(solved));
    EXPECT_EQ(err.str(), "");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A loop without a solution: the file stays as it was.
    s.pll2vcofreq = 80.5;
    save("s.cfg", s);
    const std::string before = read_file(at("s.cfg"));
    EXPECT_EQ(run({"solve", "s.cfg", "--save"}), 1);
    EXPECT_EQ(read_file(at("s.cfg")), before);
    EXPECT_NE(err.str().find("not saved"), std::string::npos);

    // Through a link, the file it points to gets the settings.
    s.pll2vcofreq = 80.0;
    save("real.cfg", s);
    fs::create_symlink("real.cfg", at("link.cfg"));
    ASSERT_EQ(run({"solve", "link.cfg", "--save"}), 0) << err.str();
    EXPECT_TRUE(fs::is_symlink(at("link.cfg")));
    EXPECT_EQ(read_file(at("real.cfg")), settings_text(solved));
}

// ---------------------------------------------------------------------------
// send

TEST_F(Cli, SendLocksTheSimulatedBoardAndTheTraceShowsTheWords) {
    save("ex.cfg", example());
    ASSERT_EQ(run({"words", "ex.cfg"}), 0);
    const auto words = lines();

    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--trace", "t.vcd"}), 0) << err.str();
    EXPECT_EQ(out.str(), "Locked\nlock time 20.0 ms after the rising strobe edge of the A word\n");
    EXPECT_EQ(err.str(), "");
    const Trace t = read_trace(at("t.vcd"));
    // D, C, B, A as the words command shows them.
    ASSERT_EQ(t.words.size(), 4u);
    const std::size_t order[] = {3, 2, 1, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t.words[i].count, 24);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%06llX",
                      static_cast<unsigned long long>(t.words[i].bits));
        EXPECT_EQ(words[order[i]].substr(words[order[i]].find('\t') + 1), hex);
    }
    // EPM: 10000 counts of strobe; the board settles 2560 ms / CN 128 after
    // the A word's strobe rose.
    EXPECT_EQ(t.words.back().strobe_high_us, 10000);
    EXPECT_EQ(t.lock_rose_us, t.last_strobe_fall_us - 10000 + 20000);
    EXPECT_EQ(t.lines_at_end, 0);
}

// --bit-period paces the bits faster for scripts; the trace has the true
// times, and the board takes the same words.
TEST_F(Cli, SendPacesTheBitsAsAskedAndTheTraceKeepsTheTimes) {
    save("ex.cfg", example());
    for (const int period : {1000, 10}) {
        SCOPED_TRACE(period);
        const int64_t start = clock.now_us();  // the trace's times are the clock's
        EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--trace", "t.vcd", "--bit-period",
                       std::to_string(period)}),
                  0)
            << err.str();
        EXPECT_EQ(out.str(),
                  "Locked\nlock time 20.0 ms after the rising strobe edge of the A word\n");
        const Trace t = read_trace(at("t.vcd"));
        ASSERT_EQ(t.words.size(), 4u);
        // D, C, B, A: 74 waits a word (three a bit, two before the strobe),
        // then the strobe's 10000 counts in mode EPM.
        EXPECT_EQ(t.last_strobe_fall_us - start, 4 * (74 * period + 10000));
    }
    for (const char* bad : {"0", "-5", "2.5", "1000001", "fast"}) {
        EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--bit-period", bad}), 2) << bad;
        EXPECT_NE(err.str().find("--bit-period needs whole microseconds"), std::string::npos)
            << err.str();
    }
    EXPECT_EQ(run({"sweep", "ex.cfg", "--from", "900", "--to", "900", "--step", "1", "--bit-period",
                   "10"}),
              2);
    EXPECT_NE(err.str().find("--bit-period goes with --send"), std::string::npos) << err.str();
}

// Repeated sends each give their lock time and then the least, the median
// and the greatest.  The board keeps its lock through a send of the same
// words, so from the second send on the time is that of the first reading.
TEST_F(Cli, SendRepeatsAndGivesTheSpreadOfTheLockTimes) {
    save("ex.cfg", example());
    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--repeat", "3"}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "send 1: Locked, 20.0 ms\n"
              "send 2: Locked, 10.0 ms\n"
              "send 3: Locked, 10.0 ms\n"
              "Locked 3 of 3 sends; lock time after the rising strobe edge of the A word: min "
              "10.0 ms, median 10.0 ms, max 20.0 ms\n");

    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--repeat", "2", "--json"}), 0) << err.str();
    const auto doc = nlohmann::json::parse(out.str());
    EXPECT_EQ(doc["sends"], 2);
    EXPECT_EQ(doc["locked"], true);
    EXPECT_EQ(doc["lock_ms"], nlohmann::json::parse("[20.0, 10.0]"));
    EXPECT_EQ(doc["lock_ms_min"], 10.0);
    EXPECT_EQ(doc["lock_ms_median"], 15.0);
    EXPECT_EQ(doc["lock_ms_max"], 20.0);

    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--json"}), 0) << err.str();
    EXPECT_EQ(nlohmann::json::parse(out.str()),
              nlohmann::json::parse(R"({"file": "ex.cfg", "locked": true, "lock_ms": 20.0})"));

    State no_pump = example();
    no_pump.pll1cn = 0;
    save("cn0.cfg", no_pump);
    EXPECT_EQ(run({"send", "cn0.cfg", "--simulate", "--repeat", "2", "--wait-lock", "5"}), 1);
    EXPECT_EQ(out.str(), "send 1: Unlocked\nsend 2: Unlocked\nLocked 0 of 2 sends\n");
    EXPECT_EQ(run({"send", "cn0.cfg", "--simulate", "--json", "--wait-lock", "5"}), 1);
    EXPECT_EQ(nlohmann::json::parse(out.str())["lock_ms"], nullptr);
}

// A clock on which every reading takes time, as on a real machine.
class TickingClock final : public Clock {
  public:
    explicit TickingClock(int64_t tick) : tick_(tick) {}
    void wait_milliseconds(int ms) override {
        if (ms > 0) now_ += int64_t{ms} * 1000;
    }
    void wait_microseconds(int64_t us) override {
        if (us > 0) now_ += us;
    }
    void busy_wait(int counts) override {
        if (counts > 0) now_ += counts;
    }
    int64_t now_us() const override { return now_ += tick_; }

  private:
    int64_t tick_;
    mutable int64_t now_ = 0;
};

// The lock time a command gives is the one its trace shows, rounded to the
// tenth, however long the trace takes to write its own changes.
TEST_F(Cli, TheLockTimeIsTheOneTheTraceShows) {
    save("ex.cfg", example());
    const std::vector<std::vector<std::string_view>> commands = {
        {"send", "ex.cfg", "--simulate", "--trace", "t.vcd", "--json"},
        {"sweep", "ex.cfg", "--from", "900", "--to", "900", "--step", "125", "--send", "--simulate",
         "--dwell", "50", "--trace", "t.vcd", "--json"}};
    for (const auto& args : commands) {
        for (const int64_t tick : {7, 23, 37, 61}) {
            SCOPED_TRACE(std::string(args[0]) + " " + std::to_string(tick));
            TickingClock ticking(tick);
            out.str("");
            err.str("");
            CliContext context{out, err, ticking, machine, dir.path()};
            ASSERT_EQ(run_cli(args, context), 0) << err.str();
            const Trace t = read_trace(at("t.vcd"));
            ASSERT_FALSE(t.words.empty());
            const int64_t strobe_rose = t.last_strobe_fall_us - t.words.back().strobe_high_us;
            const int64_t traced = t.lock_rose_us - strobe_rose;
            EXPECT_EQ(nlohmann::json::parse(out.str())["lock_ms"],
                      static_cast<double>((traced + 50) / 100) / 10.0)
                << traced << " us in the trace";
        }
    }
}

// A port at 0x378 with the simulated board behind it, whose writes fail from
// the rising strobe of word number fail_at (0 the first) on, as a port does
// whose cable is pulled in the middle of a transfer.  `latched` follows the
// count of words the board took, and outlives the port.
class PortThatFails final : public PortIo {
  public:
    PortThatFails(const Clock& clock, int fail_at, int& latched)
        : port_(clock), fail_at_(fail_at), latched_(latched) {
        port_.attach(&board_);
    }
    void write_io_byte(uint16_t address, uint8_t value) override {
        if (failed_) return;
        const bool rising = (value & line::strobe) != 0 && (lines_ & line::strobe) == 0;
        if (rising && strobes_++ == fail_at_) {
            failed_ = true;
            error_ = "writing the data lines failed";
            return;
        }
        lines_ = value;
        port_.write_io_byte(address, value);
        latched_ = board_.words_latched();
    }
    uint8_t read_io_byte(uint16_t address) override { return port_.read_io_byte(address); }
    uint16_t read_bios_word(uint16_t offset) override { return port_.read_bios_word(offset); }
    std::optional<std::string> take_error() override { return std::exchange(error_, {}); }
    bool failed(uint16_t) override { return failed_; }

  private:
    SimBoard board_;
    SimulatedPort port_;
    int fail_at_;
    int& latched_;
    int strobes_ = 0;
    uint8_t lines_ = 0;
    bool failed_ = false;
    std::optional<std::string> error_;
};

// A port that fails after some words went out: the message says which words
// the chip took and which it did not.
TEST_F(Cli, APortThatFailsOnTheWayNamesTheWordsThatReachedTheChip) {
    State long_a = example();
    long_a.devlong = 1;
    save("ex.cfg", example());
    save("long.cfg", long_a);
    const std::vector<std::string> sweep{"sweep",  "ex.cfg", "--from", "900",     "--to", "900.125",
                                         "--step", "125",    "--send", "--dwell", "50"};
    struct Case {
        std::vector<std::string> args;
        int fail_at;
        int latched;
        std::string err;
    };
    const Case cases[] = {
        {{"send", "ex.cfg"},
         2,
         2,
         "send: writing the data lines failed; D and C reached the chip; B and A did not"},
        {{"send", "ex.cfg"},
         3,
         3,
         "send: writing the data lines failed; D, C and B reached the chip; A did not"},
        {{"send", "ex.cfg"},
         0,
         0,
         "send: writing the data lines failed; none of D, C, B and A reached the chip"},
        {{"send", "long.cfg"},
         1,
         1,
         "send: writing the data lines failed; D reached the chip; A1 did not"},
        {{"send", "ex.cfg", "--repeat", "2"},
         6,
         6,
         "send: writing the data lines failed; D and C reached the chip; B and A did not (send 2 "
         "of 2)"},
        {sweep, 1, 1,
         "sweep: writing the data lines failed; D reached the chip; C, B and A did not; the sweep "
         "stops"},
        {sweep, 4, 4,
         "sweep: writing the data lines failed; A did not reach the chip; the sweep stops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        int latched = -1;
        machine = [&] {
            return std::unique_ptr<PortIo>(
                std::make_unique<PortThatFails>(clock, c.fail_at, latched));
        };
        EXPECT_EQ(run(c.args), 2);
        EXPECT_EQ(err.str(), "zrn5130 " + c.err + "\n");
        EXPECT_EQ(latched, c.latched);
    }
}

TEST_F(Cli, SendSaysUnlockedWhenTheBoardCannotLock) {
    State no_pump = example();
    no_pump.pll1cn = 0;
    save("cn0.cfg", no_pump);
    EXPECT_EQ(run({"send", "cn0.cfg", "--simulate", "--wait-lock", "3000"}), 1);
    EXPECT_EQ(out.str(), "Unlocked\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_GE(clock.now_us(), 3'000'000);  // it waited the whole time

    // Read at once, the settling board is not locked yet.
    save("ex.cfg", example());
    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--wait-lock", "0"}), 1);
    EXPECT_EQ(out.str(), "Unlocked\n");
}

// Without C the board does not know its mode, so it cannot lock on D and A1
// alone.
TEST_F(Cli, SendInThirtyTwoBitModeSendsDAndA1) {
    State s = example();
    s.devlong = 1;
    save("long.cfg", s);
    EXPECT_EQ(run({"send", "long.cfg", "--simulate", "--trace", "t.vcd"}), 1) << err.str();
    EXPECT_EQ(out.str(), "Unlocked\n");
    const Trace t = read_trace(at("t.vcd"));
    ASSERT_EQ(t.words.size(), 2u);
    EXPECT_EQ(t.words[0].count, 24);
    EXPECT_EQ(t.words[0].bits >> 20, 0xAu);
    EXPECT_EQ(t.words[1].count, 32);
    EXPECT_EQ(t.words[1].bits, 0x00070880u);  // N 900, CN 128
}

// With strobe pause 0 nobody can end the A0 word's speed-up wait: its strobe
// is held for the 9500 counts the other words get.
TEST_F(Cli, SendHoldsTheSpeedUpStrobeLikeTheOtherWords) {
    State s = example();
    s.pll1strobe = 0;
    save("fast.cfg", s);
    EXPECT_EQ(run({"send", "fast.cfg", "--simulate", "--trace", "t.vcd"}), 0) << err.str();
    const Trace t = read_trace(at("t.vcd"));
    ASSERT_EQ(t.words.size(), 4u);
    for (const auto& w : t.words)
        EXPECT_EQ(w.strobe_high_us, 9500);
}

// Nothing is driven at an address the table does not hold, and a port that
// cannot be opened is an error, not "Unlocked".
TEST_F(Cli, SendDrivesOnlyThePortOfTheTable) {
    for (uint16_t port : {uint16_t{0}, uint16_t{0x278}, uint16_t{0x3BC}}) {
        State s = example();
        s.port = port;
        save("p.cfg", s);
        EXPECT_EQ(run({"send", "p.cfg", "--simulate", "--trace", "t.vcd"}), 2) << port;
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str().find("nothing was sent"), std::string::npos) << err.str();
        // A link with a port of its own needs no advice on parallel ports.
        EXPECT_EQ(err.str().find("no parallel port"), std::string::npos) << err.str();
        EXPECT_TRUE(read_trace(at("t.vcd")).words.empty());
    }
    // This machine has no printer ports at all: what to do instead is said.
    save("ex.cfg", example());
    const std::string advice =
        "names port 0x378, which is not in the printer-port table (#1 none, #2 none, #3 none); "
        "nothing was sent. This machine has no parallel port: load the kernel modules "
        "parport_pc and ppdev (sudo modprobe parport_pc ppdev), or use --link "
        "gpio:CHIP:clock=N,data=N,strobe=N,lock=N, --link ftdi or --simulate; 'zrn5130 links' "
        "lists what is here\n";
    EXPECT_EQ(run({"send", "ex.cfg"}), 2);
    EXPECT_EQ(err.str(), "zrn5130 send: ex.cfg: " + advice);
    EXPECT_EQ(run({"sweep", "ex.cfg", "--from", "900", "--to", "900", "--step", "125", "--send",
                   "--dwell", "10"}),
              2);
    EXPECT_TRUE(err.str().ends_with(advice)) << err.str();

    // A machine whose parport0 sits at 0x378 but whose device cannot be opened.
    fs::create_directories(at("proc/parport0"));
    std::ofstream(at("proc/parport0/base-addr")) << "888\t1912\n";
    machine = [this] {
        return std::unique_ptr<PortIo>(
            std::make_unique<PpdevPort>(at("proc").string(), at("dev/pp").string()));
    };
    EXPECT_EQ(run({"send", "ex.cfg"}), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("dev/pp0 cannot be opened"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("none of D, C, B and A reached the chip"), std::string::npos)
        << err.str();

    EXPECT_EQ(run({"send", "ex.cfg", "--simulate", "--trace", "no/such/dir/t.vcd"}), 2);
    EXPECT_NE(err.str().find("cannot create the trace file"), std::string::npos) << err.str();
}

// A trace the file system cannot take (the file-size limit here, a full disk
// elsewhere) is a failure, not a silent loss: exit status 2 with the reason,
// for send and for sweep --send alike.  The limit is the child's alone.
TEST_F(Cli, ATraceThatCannotBeWrittenIsAFailure) {
    save("ex.cfg", example());
    const std::vector<std::vector<std::string>> cases = {
        {"send", "ex.cfg", "--simulate", "--trace", "t.vcd"},
        {"sweep", "ex.cfg", "--from", "900", "--to", "900.5", "--step", "125", "--send",
         "--simulate", "--dwell", "50", "--trace", "t.vcd"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1024, 1024};  // the header and a little more
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(100);
            const int status = run(args);
            const std::string said = out.str() + "|" + err.str();
            if (::write(pipe_fds[1], said.data(), said.size()) < 0) std::_Exit(101);
            std::_Exit(status);
        }
        ::close(pipe_fds[1]);
        std::string said;
        char buffer[512];
        for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<std::size_t>(got));
        ::close(pipe_fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << said;
        EXPECT_NE(said.find("the trace file " + at("t.vcd").string() +
                            " could not be written: " + std::strerror(EFBIG)),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("Locked"), std::string::npos) << said;
        EXPECT_LE(fs::file_size(at("t.vcd")), 1024u);
    }
}

// Each word is in the trace file once its strobe has fallen, while the
// program goes on: a crash or a kill after a transfer does not lose it.
TEST_F(Cli, TheTraceHoldsEachWordOnceItsStrobeFalls) {
    SimulatedPort port(clock);
    auto opened = TracePort::open(port, clock, at("t.vcd").string());
    ASSERT_TRUE(opened.ok()) << opened.reason();
    TracePort& trace = **opened;
    const uint16_t data = SimulatedPort::base;
    for (const int value : {2, 3, 2, 0, 4})
        trace.write_io_byte(data, static_cast<uint8_t>(value));
    const std::string header = read_file(at("t.vcd"));
    clock.advance_us(100);
    trace.write_io_byte(data, 0);
    const std::string after = read_file(at("t.vcd"));
    EXPECT_EQ(header.back(), '\n');
    EXPECT_EQ(header.find("1!"), std::string::npos);
    ASSERT_EQ(after.compare(0, header.size(), header), 0);
    const std::string changes = after.substr(header.size());
    EXPECT_EQ(changes.find("1!"), changes.rfind("1!")) << "the clock rose once:\n" << changes;
    EXPECT_NE(changes.find("1!\n"), std::string::npos) << changes;
    EXPECT_NE(changes.find("1#\n"), std::string::npos) << changes;
    EXPECT_NE(changes.find("#100\n0#\n"), std::string::npos) << changes;
    EXPECT_FALSE(trace.take_trace_error().has_value());
}

// A port that cannot be driven or read gives no answer: the reason and exit
// status 2, never "Unlocked" and 1.  One that another program holds is
// waited for about a second, not for ever.
TEST_F(Cli, APortThatFailsIsAnErrorNotUnlocked) {
    using namespace std::chrono_literals;
    save("ex.cfg", example());
    fake::EmulatedPorts ports(dir.path() / "machine", {0x378});
    fake::PpdevDevice& device = ports.device(0);
    machine = [&] {
        return std::unique_ptr<PortIo>(
            std::make_unique<PpdevPort>(ports.proc_dir(), ports.device_prefix()));
    };
    std::optional<fake::Holder> other;
    const std::vector<std::string> send{"send", "ex.cfg"};
    const std::vector<std::string> sweep{"sweep",  "ex.cfg", "--from", "900",     "--to", "900",
                                         "--step", "125",    "--send", "--dwell", "10"};
    const std::string status_failed = ": reading the status lines failed: Input/output error";
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"status reads fail", [&] { device.fail_status(EIO); }, send,
         "zrn5130 send: " + device.path() + status_failed + "; lock detect could not be read\n"},
        {"status reads fail in a sweep", [&] { device.fail_status(EIO); }, sweep,
         "zrn5130 sweep: " + device.path() + status_failed + "; the sweep stops\n"},
        {"writes fail", [&] { device.fail_writes(EIO); }, send,
         "zrn5130 send: " + device.path() +
             ": writing the data lines failed: Input/output error; none of D, C, B and A reached "
             "the chip\n"},
        {"held by another program",
         [&] {
             other.emplace(device.path());
             other->let_go_after(4s);  // reached only by a claim that waits on and on
         },
         send,
         "zrn5130 send: " + device.path() +
             " is in use by another program; none of D, C, B and A reached the chip\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.fail_status(0);
        device.fail_writes(0);
        other.reset();
        c.fault();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(c.args), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(out.str().find("Unlocked"), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find(",no"), std::string::npos) << out.str();
        EXPECT_EQ(device.data(), 0);  // lines left low
    }
}

// ---------------------------------------------------------------------------
// sweep

TEST_F(Cli, SweepSolvesEachChannel) {
    save("sa.cfg", sa7025());
    EXPECT_EQ(run({"sweep", "sa.cfg", "--from", "900", "--to", "900.05", "--step", "25"}), 0)
        << err.str();
    EXPECT_EQ(out.str(),
              "wanted_mhz,nm1,nm2,nm3,nf,programmed_mhz,error_hz,fits,solved,nearest_mhz,"
              "nearest_error_hz\n"
              "900.000000,62,4,1,0,900.000000,0.000,yes,yes,,\n"
              "900.025000,62,4,1,1,900.025000,0.000,yes,yes,,\n"
              "900.050000,62,4,1,2,900.050000,0.000,yes,yes,,\n");

    // Downwards, in mode EPM with modulus 8 at 1 MHz: every 125 kHz is a
    // channel, the steps between are not; each lies halfway between two, and
    // the lower is given as its nearest.
    save("ex.cfg", example());
    EXPECT_EQ(run({"sweep", "ex.cfg", "--from", "900.25", "--to", "900", "--step", "62.5"}), 1);
    EXPECT_EQ(out.str(),
              "wanted_mhz,n,nf,programmed_mhz,error_hz,fits,solved,nearest_mhz,nearest_error_hz\n"
              "900.250000,900,2,900.250000,0.000,yes,yes,,\n"
              "900.187500,,,,,,no,900.125000,-62500.000\n"
              "900.125000,900,1,900.125000,0.000,yes,yes,,\n"
              "900.062500,,,,,,no,900.000000,-62500.000\n"
              "900.000000,900,0,900.000000,0.000,yes,yes,,\n");

    // Off the 25 kHz grid of mode SA7025, the nearer channel either way; and
    // none where the settings reach nothing (NR 0).
    EXPECT_EQ(run({"sweep", "sa.cfg", "--from", "900.02", "--to", "900.03", "--step", "10"}), 1);
    EXPECT_EQ(lines().at(1), "900.020000,,,,,,,,no,900.025000,5000.000");
    EXPECT_EQ(lines().at(2), "900.030000,,,,,,,,no,900.025000,-5000.000");
    State no_nr = sa7025();
    no_nr.devnr = 0;
    save("nr0.cfg", no_nr);
    EXPECT_EQ(run({"sweep", "nr0.cfg", "--from", "900", "--to", "900", "--step", "10"}), 1);
    EXPECT_EQ(lines().at(1), "900.000000,,,,,,,,no,,");

    // Counts beyond their fields program another frequency: not solved,
    // as plan says they do not fit, with the nearest that does.
    State wide = sa7025();
    wide.devnr = 4000, wide.pll1fmod = 0, wide.pll1pr = 1;
    save("wide.cfg", wide);
    EXPECT_EQ(run({"sweep", "wide.cfg", "--from", "750", "--to", "750.0025", "--step", "2.5"}), 1);
    EXPECT_EQ(lines().at(1),
              "750.000000,4653,32,0,0,94.640000,-655360000.000,no,no,665.759500,-84240500.000");
    EXPECT_EQ(lines().at(2),
              "750.002500,4652,33,0,0,94.642500,-655360000.000,no,no,665.759500,-84243000.000");
    EXPECT_EQ(run({"plan", "wide.cfg", "--vco", "750", "--nr", "4000", "--fmod", "5", "--pr", "1"}),
              1);
    EXPECT_NE(out.str().find(" no\n"), std::string::npos) << out.str();
    EXPECT_EQ(run({"sweep", "wide.cfg", "--from", "750", "--to", "750", "--step", "1", "--json"}),
              1);
    EXPECT_NE(out.str().find("\"fits\":false,\"solved\":false"), std::string::npos) << out.str();
}

// Channels are counted by index in whole millihertz, so the last one is --to
// however small the step, and each is placed exactly.
TEST_F(Cli, SweepReachesItsLastChannelAtAnyStep) {
    save("ex.cfg", example());
    struct Case {
        const char *from, *to, *step;
        std::size_t channels;
        const char* last;
    };
    const Case cases[] = {
        {"900", "900.00001", "0.001", 11, "900.000010"},
        {"900", "900.0001", "0.1", 2, "900.000100"},
        {"900.3", "900", "0.1", 3001, "900.000000"},
        {"899.9999", "900.0007", "0.1", 9, "900.000700"},
        {"900", "900.0000019", "0.0001", 20, "900.0000019"},
        {"900", "900.00001", "0.003", 4, "900.000009"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.to + " " + c.step);
        EXPECT_EQ(run({"sweep", "ex.cfg", "--from", c.from, "--to", c.to, "--step", c.step}), 1);
        const auto rows = lines();
        ASSERT_EQ(rows.size(), c.channels + 1);
        EXPECT_EQ(rows.back().substr(0, rows.back().find(',')), c.last);
    }
}

TEST_F(Cli, SweepWithSendProgramsAndWatchesEachChannel) {
    save("ex.cfg", example());
    const int64_t start = clock.now_us();
    EXPECT_EQ(run({"sweep", "ex.cfg", "--from", "999.875", "--to", "1000.125", "--step", "125",
                   "--send", "--simulate", "--dwell", "100", "--trace", "t.vcd"}),
              1)
        << err.str();
    // Each channel settles 20 ms after the A word's strobe rose, the edge the
    // lock time counts from; the first sends D, C, B, A, later ones A alone.  1000.125 MHz is
    // beyond the board's VCO.
    EXPECT_EQ(out.str(),
              "wanted_mhz,n,nf,programmed_mhz,error_hz,fits,solved,locked,lock_ms,nearest_mhz,"
              "nearest_error_hz\n"
              "999.875000,999,7,999.875000,0.000,yes,yes,yes,20.0,,\n"
              "1000.000000,1000,0,1000.000000,0.000,yes,yes,yes,20.0,,\n"
              "1000.125000,1000,1,1000.125000,0.000,yes,yes,no,,,\n");
    const Trace t = read_trace(at("t.vcd"));
    ASSERT_EQ(t.words.size(), 6u);  // D, C, B, A, then A twice
    EXPECT_EQ(t.words[4].count, 24);
    EXPECT_EQ(t.words[4].bits, 0x0007D0u);  // N 1000
    EXPECT_EQ(t.words[5].bits, 0x0807D0u);  // N 1000, NF 1
    // Each channel dwells its 100 ms after its words.
    EXPECT_GE(clock.now_us() - start, 300'000);
    EXPECT_EQ(t.lines_at_end, 0);
}

// ---------------------------------------------------------------------------
// Files that are no regular file, and saves that cannot replace the file

class CliFiles : public Cli {
  protected:
    // Open to everyone, so a child that has given up root can work here.
    CliFiles() { fs::permissions(dir.path(), fs::perms::all); }

    struct ChildRun {
        bool finished = false;  // ended by itself rather than by the alarm
        int status = -1;
        std::string err;
    };

    // Runs a command in a child process, so that one that hangs is ended by
    // an alarm and fails rather than stopping the tests.  The child gives up
    // root first if unprivileged, and may grow no file beyond size_limit
    // bytes if that is not 0.
    ChildRun run_in_child(const std::vector<std::string>& args, bool unprivileged = false,
                          rlim_t size_limit = 0) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            ::alarm(10);
            int status = 99;
            std::string text = "cannot give up root";
            if (!unprivileged || ::geteuid() != 0 ||
                (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
                if (size_limit != 0) {
                    ::signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit{size_limit, size_limit};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                status = run(args);
                text = err.str();
            }
            if (::write(pipe_fds[1], text.data(), text.size()) < 0) std::_Exit(98);
            std::_Exit(status);
        }
        ::close(pipe_fds[1]);
        ChildRun result;
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
            result.err.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.finished = WIFEXITED(status);
        if (result.finished) result.status = WEXITSTATUS(status);
        return result;
    }

    // Empties the scratch directory for the next case.
    void clear_dir() {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry, fs::perms::all);
            fs::remove_all(entry);
        }
    }
};

// A FIFO, a device or a missing file: status 2 at once, with the reason.
TEST_F(CliFiles, FilesThatAreNoRegularFileAreRefusedWithTheReason) {
    ASSERT_EQ(::mkfifo(at("pipe.cfg").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(at("t.fifo").c_str(), 0666), 0);
    save("ex.cfg", example());
    // An old trace, longer than the new one will be.
    std::ofstream(at("old.vcd")) << std::string(100000, 'x');

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string fifo = "not a regular file (a FIFO)\n";
    const std::string device = "not a regular file (a character device)\n";
    const std::vector<Case> cases{
        {{"words", "pipe.cfg"}, 2, "zrn5130 words: pipe.cfg: cannot be opened: " + fifo},
        {{"solve", "pipe.cfg", "--save"}, 2, "zrn5130 solve: pipe.cfg: cannot be opened: " + fifo},
        {{"send", "pipe.cfg", "--simulate"},
         2,
         "zrn5130 send: pipe.cfg: cannot be opened: " + fifo},
        {{"words", "/dev/zero"}, 2, "zrn5130 words: /dev/zero: cannot be opened: " + device},
        {{"words", "missing.cfg"},
         2,
         "zrn5130 words: missing.cfg: cannot be opened: No such file or directory\n"},
        {{"send", "ex.cfg", "--simulate", "--trace", "t.fifo"},
         2,
         "zrn5130 send: cannot create the trace file " + at("t.fifo").string() + ": " + fifo},
        {{"sweep", "ex.cfg", "--from", "900", "--to", "900", "--step", "125", "--send",
          "--simulate", "--dwell", "0", "--trace", "/dev/null"},
         2,
         "zrn5130 sweep: cannot create the trace file /dev/null: " + device},
        {{"send", "ex.cfg", "--simulate", "--trace", "old.vcd"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        const ChildRun r = run_in_child(c.args);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(fs::symlink_status(at("pipe.cfg")).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::symlink_status(at("t.fifo")).type(), fs::file_type::fifo);
    // The old trace was emptied before the new one was written.
    const std::string vcd = read_file(at("old.vcd"));
    EXPECT_TRUE(vcd.starts_with("$version")) << vcd.substr(0, 40);
    EXPECT_EQ(vcd.find('x'), std::string::npos);
    EXPECT_EQ(read_trace(at("old.vcd")).words.size(), 4u);
}

// solve --save says what became of the file: saved in place where a new file
// would not be the same file, or why it is not saved and whether the old
// file stands.
TEST_F(CliFiles, SolveSaveSaysWhatBecameOfTheFile) {
    State s = sa7025();
    s.pll1nf = 7, s.pll1nm1 = 1, s.pll1nm2 = 2, s.pll1nm3 = 3, s.pll2na = 5;
    State result = s;
    result.pll1nf = 1, result.pll1nm1 = 62, result.pll1nm2 = 4, result.pll1nm3 = 1;
    result.pll2na = 400;
    enum class After { solved, unchanged, unknown };
    struct Case {
        const char* what;
        std::string name;
        std::function<void()> make;  // as root
        bool unprivileged;
        rlim_t size_limit;
        int status;
        std::string err;
        After after;
    };
    const auto plain = [&] { save("s.cfg", s); };
    const auto linked = [&] {
        save("s.cfg", s);
        fs::create_hard_link(at("s.cfg"), at("other.cfg"));
    };
    const std::string head = "zrn5130 solve: s.cfg: ";
    const std::vector<Case> cases{
        {"hard-linked", "s.cfg", linked, false, 0, 0,
         head + "saved in place, as it has other hard links\n", After::solved},
        {"read-only directory", "d/s.cfg",
         [&] {
             fs::create_directory(at("d"));
             save("d/s.cfg", s);
             ::chmod(at("d/s.cfg").c_str(), 0666);
             ::chmod(at("d").c_str(), 0555);
         },
         true, 0, 0,
         "zrn5130 solve: d/s.cfg: saved in place, as its directory does not allow replacing it\n",
         After::solved},
        {"disk full", "s.cfg", plain, false, 60, 2,
         head + "cannot be written: File too large; the file is as it was\n", After::unchanged},
        {"disk full, hard-linked", "s.cfg", linked, false, 60, 2,
         head + "cannot be written in place, as it has other hard links: File too large; the file "
                "may be incomplete\n",
         After::unknown},
        {"read-only file", "s.cfg", plain, true, 0, 2,
         head + "cannot be opened for writing: Permission denied; not saved\n", After::unchanged},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files to another user";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_dir();
        c.make();
        const ChildRun r = run_in_child({"solve", c.name, "--save"}, c.unprivileged, c.size_limit);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.after == After::solved) {
            EXPECT_EQ(read_file(at(c.name)), settings_text(result));
        } else if (c.after == After::unchanged) {
            EXPECT_EQ(read_file(at(c.name)), settings_text(s));
        }
    }
}

}  // namespace
}  // namespace zrn
