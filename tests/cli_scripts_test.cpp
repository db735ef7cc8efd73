// The subcommands as scripts meet them: usage errors in one line, a working
// file to start from, "-" for standard input and output, raw words in and
// out, and hop lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/cli.h"
#include "core/settings_file.h"
#include "core/state.h"
#include "core/word_fields.h"
#include "harness.h"
#include "sim/sim_port.h"
#include "support/vcd.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using test::read_file;
using test::write_file;

std::string example_text() {
    return test::example_init_cfg();
}

State example() {
    return test::example_settings();
}

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class CliScripts : public ::testing::Test {
  protected:
    test::TempDir dir;
    VirtualClock clock;
    std::ostringstream out, err;
    std::istringstream in;
    int out_fd = -1;  // where a trace on standard output goes

    int run(const std::vector<std::string>& args, const std::string& input = "") {
        out.str("");
        err.str("");
        in.clear();
        in.str(input);
        std::vector<std::string_view> views(args.begin(), args.end());
        CliContext context{out, err, clock, nullptr, dir.path()};
        context.in = &in;
        context.out_fd = out_fd;
        return run_cli(views, context);
    }
    fs::path at(const std::string& name) const { return dir.path() / name; }
    void save(const std::string& name, const State& s) { write_file(at(name), settings_text(s)); }
};

// ---------------------------------------------------------------------------
// Usage errors

// A usage error is one line: the reason and where the usage is, status 2,
// nothing on the output.  Short options are options, not file names.
TEST_F(CliScripts, UsageErrorsAreOneLineAndShortOptionsAreOptions) {
    save("good.cfg", example());
    save("-v", example());
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"words"}, "zrn5130 words: needs one settings file. Try 'zrn5130 words --help'.\n"},
        {{"words", "-v", "good.cfg"},
         "zrn5130 words: unknown option -v. Try 'zrn5130 words --help'.\n"},
        {{"solve", "good.cfg", "-q"},
         "zrn5130 solve: unknown option -q. Try 'zrn5130 solve --help'.\n"},
        {{"send", "-Z", "good.cfg", "--simulate"},
         "zrn5130 send: unknown option -Z. Try 'zrn5130 send --help'.\n"},
        {{"decode", "-1"}, "zrn5130 decode: unknown option -1. Try 'zrn5130 decode --help'.\n"},
        {{"sweep", "good.cfg", "--frm", "900"},
         "zrn5130 sweep: unknown option --frm (did you mean --from?). Try 'zrn5130 sweep "
         "--help'.\n"},
        {{"plan", "good.cfg"}, "zrn5130 plan: needs --vco or --aux. Try 'zrn5130 plan --help'.\n"},
        {{"init", "a.cfg", "b.cfg"},
         "zrn5130 init: takes one file name at most. Try 'zrn5130 init --help'.\n"},
        {{"help", "frobnicate"},
         "zrn5130 help: no such command: frobnicate. Try 'zrn5130 help --help'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        EXPECT_EQ(run(c.args), 2);
        EXPECT_EQ(err.str(), c.said);
        EXPECT_EQ(line_count(err.str()), 1u);
        EXPECT_EQ(out.str(), "");
    }
    // The file named -v is still reached, after "--" or by its path.
    EXPECT_EQ(run({"words", "--", "-v"}), 0) << err.str();
    EXPECT_EQ(run({"words", "./-v"}), 0) << err.str();
    EXPECT_EQ(line_count(out.str()), 5u);
    // -h still asks for the usage.
    EXPECT_EQ(run({"words", "-h"}), 0);
    EXPECT_TRUE(out.str().starts_with("Usage: zrn5130 words")) << out.str();
}

// ---------------------------------------------------------------------------
// init

TEST_F(CliScripts, InitWritesTheShippedExampleAndNeverOverwrites) {
    ASSERT_EQ(run({"init"}), 0) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
    const std::string shipped = example_text();
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(read_file(at("init.cfg")), shipped);
    // What it wrote is a file the commands use as it is.
    EXPECT_EQ(run({"solve", "init.cfg"}), 0) << err.str();

    ASSERT_EQ(run({"init", "bench.cfg"}), 0) << err.str();
    EXPECT_EQ(read_file(at("bench.cfg")), shipped);
    ASSERT_EQ(run({"init", "-"}), 0) << err.str();
    EXPECT_EQ(out.str(), shipped);

    // An existing file, of any kind, stays as it was: a settings file, a
    // link to one, a link to nowhere (which would otherwise be created), a
    // FIFO (which would otherwise wait for a reader).
    write_file(at("mine.cfg"), "my settings\r\n");
    fs::create_symlink(at("mine.cfg"), at("link.cfg"));
    fs::create_symlink(at("nowhere/x.cfg"), at("dangling.cfg"));
    ASSERT_EQ(::mkfifo(at("fifo.cfg").c_str(), 0600), 0);
    for (const char* name : {"mine.cfg", "link.cfg", "dangling.cfg", "fifo.cfg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run({"init", name}), 2);
        EXPECT_EQ(err.str(), std::string("zrn5130 init: ") + name +
                                 ": exists already; it is left as it was (remove it or name "
                                 "another file)\n");
    }
    EXPECT_EQ(read_file(at("mine.cfg")), "my settings\r\n");
    EXPECT_FALSE(fs::exists(at("nowhere")));
    EXPECT_EQ(run({"init", "nodir/init.cfg"}), 2);
    EXPECT_NE(err.str().find("nodir/init.cfg: cannot be created: No such file or directory"),
              std::string::npos)
        << err.str();
}

// ---------------------------------------------------------------------------
// "-" for standard input and output

// A settings file of "-" is standard input; "--save -" writes standard
// output, and the report then goes to standard error.
TEST_F(CliScripts, DashReadsSettingsFromStandardInputAndSavesToStandardOutput) {
    const std::string text = example_text();
    save("init.cfg", example());
    ASSERT_EQ(run({"words", "init.cfg"}), 0);
    const std::string words = out.str();
    for (const char* command : {"words", "solve", "plan"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command, "-"};
        if (std::string(command) == "plan") args.insert(args.end(), {"--vco", "900"});
        ASSERT_EQ(run(args, text), 0) << err.str();
        const std::string from_stdin = out.str();
        args[1] = "init.cfg";
        ASSERT_EQ(run(args), 0) << err.str();
        EXPECT_EQ(from_stdin, out.str());
    }
    ASSERT_EQ(run({"words", "-", "--json"}, text), 0);
    EXPECT_EQ(Json::parse(out.str())["file"], "-");
    // Nothing or too little on standard input is refused as a short file is.
    EXPECT_EQ(run({"words", "-"}, ""), 2);
    EXPECT_EQ(err.str(), "zrn5130 words: standard input: only 0 of the 28 settings lines\n");
    EXPECT_EQ(run({"send", "-", "--simulate"}, "900.000 \r\n0\r\n"), 2);
    EXPECT_NE(err.str().find("standard input: only 2 of the 28"), std::string::npos);

    // solve - --save: the solved settings on standard output, as the file
    // a save would hold; the report on standard error.
    State unsolved = example();
    unsolved.pll1vcofreq = 900.5, unsolved.pll1nf = 0;
    ASSERT_EQ(run({"solve", "-", "--save"}, settings_text(unsolved)), 0) << err.str();
    State solved = unsolved;
    solved.pll1nf = 4;  // 900.5 MHz: N 900 and 4/8 from 1 MHz
    EXPECT_EQ(out.str(), settings_text(solved));
    EXPECT_NE(err.str().find("PLL1\twanted 900.500000 MHz\tprogrammed 900.500000 MHz"),
              std::string::npos)
        << err.str();
    // Not solved: nothing on standard output, and why on standard error.
    State off = example();
    off.devnr = 0;
    EXPECT_EQ(run({"solve", "-", "--save"}, settings_text(off)), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("standard output: not saved, as a loop is not solved"),
              std::string::npos)
        << err.str();

    // plan --save -: the planned file on standard output, the table on
    // standard error; the file solves.
    ASSERT_EQ(run({"plan", "init.cfg", "--vco", "900.025", "--save", "-"}), 0) << err.str();
    const std::string planned = out.str();
    EXPECT_NE(err.str().find("rank"), std::string::npos) << err.str();
    ASSERT_EQ(run({"solve", "-"}, planned), 0) << err.str();
    EXPECT_NE(out.str().find("programmed 900.025000 MHz"), std::string::npos) << out.str();
    // A file named "-" on disk is still reached by its path.
    write_file(at("-"), text);
    EXPECT_EQ(run({"words", "./-"}), 0) << err.str();
    EXPECT_EQ(out.str(), words);
}

// --trace - writes the VCD on standard output, and the report on standard
// error, so that the trace can be piped into a decoder.
TEST_F(CliScripts, TraceToStandardOutputPutsTheReportOnStandardError) {
    save("init.cfg", example());
    const fs::path vcd = at("stdout.vcd");
    out_fd = ::open(vcd.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out_fd, 0);
    ASSERT_EQ(run({"send", "init.cfg", "--simulate", "--trace", "-"}), 0) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(err.str().starts_with("Locked\nlock time ")) << err.str();
    std::string trace = read_file(vcd);
    EXPECT_TRUE(trace.starts_with("$version zrn5130 $end\n")) << trace;
    EXPECT_NE(trace.find("1$"), std::string::npos) << "the lock line rises";
    EXPECT_FALSE(fs::exists(at("-")));

    ASSERT_EQ(::ftruncate(out_fd, 0), 0);
    ASSERT_EQ(::lseek(out_fd, 0, SEEK_SET), 0);
    ASSERT_EQ(run({"sweep", "init.cfg", "--from", "900", "--to", "900.125", "--step", "125",
                   "--send", "--simulate", "--dwell", "30", "--trace", "-", "--json"}),
              0)
        << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(line_count(err.str()), 2u) << err.str();
    EXPECT_TRUE(read_file(vcd).starts_with("$version zrn5130 $end\n"));
    ::close(out_fd);

    // Without a standard output to take it, the trace is refused up front.
    out_fd = -1;
    EXPECT_EQ(run({"send", "init.cfg", "--simulate", "--trace", "-"}), 2);
    EXPECT_EQ(err.str(), "zrn5130 send: --trace -: standard output cannot take the trace\n");
}

// ---------------------------------------------------------------------------
// Raw words in and out

// The words a VCD trace carries, as NAME=HEX in the order they were latched.
std::vector<std::string> traced_words(const fs::path& vcd) {
    std::vector<std::string> words;
    for (const auto& w : test::vcd::read_trace(vcd).words) {
        const auto kind = word_kind(static_cast<uint32_t>(w.bits), w.count);
        char hex[16];
        std::snprintf(hex, sizeof hex, w.count == 32 ? "0x%08X" : "0x%06X",
                      static_cast<unsigned>(w.bits));
        words.push_back((kind ? std::string(word_name(*kind)) : "?") + "=" + hex);
    }
    return words;
}

// send --words sends the given words, in the order F10 sends them, without
// a settings file; "-" reads them as words prints them.
TEST_F(CliScripts, SendWordsSendsTheGivenWordsInTheOrderTheChipTakesThem) {
    save("init.cfg", example());
    ASSERT_EQ(run({"words", "init.cfg"}), 0);
    const std::string printed = out.str();  // A0, B, C, D, E
    const std::vector<std::string> all{"E=0xF00000", "D=0xA00A24", "C=0x9050A1", "B=0x848078",
                                       "A0=0x000708"};
    ASSERT_EQ(run({"send", "--words", "-", "--simulate", "--trace", "a.vcd"}, printed), 0)
        << err.str();
    EXPECT_EQ(out.str().substr(0, 7), "Locked\n");
    EXPECT_EQ(traced_words(at("a.vcd")), all);

    // Given in any order, A for the A word of either length.
    ASSERT_EQ(run({"send", "--words", "a=000708,B=0x848078,c=0x9050A1,D=0xA00A24", "--simulate",
                   "--trace", "b.vcd", "--json"}),
              0)
        << err.str();
    EXPECT_EQ(traced_words(at("b.vcd")), std::vector<std::string>(all.begin() + 1, all.end()));
    const Json doc = Json::parse(out.str());
    EXPECT_TRUE(doc["file"].is_null());
    EXPECT_TRUE(doc["locked"].get<bool>());

    // The 32-bit A word goes after D; on a board that has had no B and C
    // word it does not lock, which is an answer, not a failure.
    ASSERT_EQ(run({"send", "--words", "A=0x00070800,D=0xA00A24", "--simulate", "--trace", "c.vcd",
                   "--wait-lock", "50"}),
              1)
        << err.str();
    EXPECT_EQ(out.str(), "Unlocked\n");
    EXPECT_EQ(traced_words(at("c.vcd")), (std::vector<std::string>{"D=0xA00A24", "A1=0x00070800"}));

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
        {{"send", "--words", "D=0xA00A24,D=0xA00A24", "--simulate"},
         "zrn5130 send: --words: the D word is given twice\n"},
        {{"send", "--words", "A0=0x000708,A1=0x00070800", "--simulate"},
         "zrn5130 send: --words: the A word is given twice\n"},
        {{"send", "--words", "D=0x9050A1", "--simulate"},
         "zrn5130 send: --words: 0x9050A1 is a 24-bit C word, not D\n"},
        {{"send", "--words", "F=0x9050A1", "--simulate"},
         "zrn5130 send: --words: F is no word name (A, A0, A1, B, C, D or E)\n"},
        {{"send", "--words", "C=0x9050A1,D", "--simulate"},
         "zrn5130 send: --words: the word D has no value\n"},
        {{"send", "--words", "A=0x9050A1", "--simulate"},
         "zrn5130 send: --words: 0x9050A1 is a C word, not an A word\n"},
        {{"send", "--words", ",", "--simulate"}, "zrn5130 send: --words: no words given\n"},
        {{"send", "init.cfg", "--words", "D=0xA00A24", "--simulate"},
         "zrn5130 send: --words takes the place of the settings file: give one of them. Try "
         "'zrn5130 send --help'.\n"},
        {{"send", "--words", "D=0xA00A24", "--port", "0", "--simulate"},
         "zrn5130 send: --port needs a port address from 1 to 0xFFFF, not 0. Try 'zrn5130 send "
         "--help'.\n"},
        // The port must be in the table, as a file's must.
        {{"send", "--words", "D=0xA00A24", "--port", "0x278", "--simulate"},
         "zrn5130 send: --words: names port 0x278, which is not in the printer-port table (#1 "
         "0x378, #2 none, #3 none); nothing was sent\n"},
    };
    for (const auto& [args, said] : refused) {
        SCOPED_TRACE(args[2]);
        EXPECT_EQ(run(args), 2);
        EXPECT_EQ(err.str(), said);
        EXPECT_EQ(out.str(), "");
    }
}

// --port drives another printer port than the file's for one run of send,
// sweep --send or serve, with the file left as it is; the port table decides
// whether it reaches anything, as it does for the file's own port.
TEST_F(CliScripts, PortOptionDrivesAnotherPortThanTheFilesForTheRun) {
    State elsewhere = example();
    elsewhere.port = 0x278;  // not in the simulated board's table
    save("second.cfg", elsewhere);
    save("first.cfg", example());
    const std::string second = read_file(at("second.cfg"));

    ASSERT_EQ(run({"send", "second.cfg", "--simulate"}), 2);
    EXPECT_NE(err.str().find("second.cfg: names port 0x278"), std::string::npos) << err.str();
    ASSERT_EQ(run({"send", "second.cfg", "--simulate", "--port", "0x378", "--trace", "s.vcd"}), 0)
        << err.str();
    EXPECT_EQ(out.str().substr(0, 7), "Locked\n");
    EXPECT_EQ(traced_words(at("s.vcd")).size(), 4u) << "D, C, B and A";
    ASSERT_EQ(run({"sweep", "second.cfg", "--from", "900", "--to", "900", "--step", "25", "--send",
                   "--simulate", "--dwell", "30", "--port", "888", "--trace", "w.vcd"}),
              0)
        << err.str();
    EXPECT_EQ(traced_words(at("w.vcd")).size(), 4u);
    EXPECT_EQ(read_file(at("second.cfg")), second) << "line 28 is not touched";

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
        {{"send", "first.cfg", "--simulate", "--port", "0x278", "--trace", "r.vcd"},
         "zrn5130 send: --port: names port 0x278, which is not in the printer-port table (#1 "
         "0x378, #2 none, #3 none); nothing was sent\n"},
        {{"sweep", "first.cfg", "--from", "900", "--to", "900", "--step", "25", "--send",
          "--simulate", "--dwell", "1", "--port", "0x278", "--trace", "r.vcd"},
         "zrn5130 sweep: --port: names port 0x278, which is not in the printer-port table (#1 "
         "0x378, #2 none, #3 none); nothing was sent\n"},
        {{"send", "first.cfg", "--simulate", "--port", "0", "--trace", "r.vcd"},
         "zrn5130 send: --port needs a port address from 1 to 0xFFFF, not 0. Try 'zrn5130 send "
         "--help'.\n"},
        {{"sweep", "first.cfg", "--from", "900", "--to", "900", "--step", "25", "--port", "0x378"},
         "zrn5130 sweep: --port goes with --send. Try 'zrn5130 sweep --help'.\n"},
        {{"serve", "first.cfg", "--simulate", "--listen", "stdio", "--port", "0x10000"},
         "zrn5130 serve: --port needs a port address from 1 to 0xFFFF, not 0x10000. Try "
         "'zrn5130 serve --help'.\n"},
        {{"serve", "first.cfg", "--simulate", "--listen", "stdio", "--port", "0x278"},
         "zrn5130 serve: --port: names port 0x278, which is not in the printer-port table (#1 "
         "0x378, #2 none, #3 none); nothing was sent\n"},
    };
    for (const auto& [args, said] : refused) {
        SCOPED_TRACE(args.back());
        std::filesystem::remove(at("r.vcd"));
        EXPECT_EQ(run(args), 2);
        EXPECT_EQ(err.str(), said);
        if (std::filesystem::exists(at("r.vcd"))) {
            EXPECT_TRUE(traced_words(at("r.vcd")).empty());
        }
    }
}

// decode --save writes a settings file whose words are the given ones; the
// fields they do not carry come from --base or the built-in example.
TEST_F(CliScripts, DecodeSaveWritesAFileThatAssemblesTheGivenWords) {
    save("init.cfg", example());
    ASSERT_EQ(run({"words", "init.cfg"}), 0);
    std::vector<std::string> args{"decode"};
    {
        std::istringstream words(out.str());
        for (std::string t; words >> t;)
            args.push_back(t);
    }
    args.insert(args.end(), {"--save", "back.cfg"});
    ASSERT_EQ(run(args), 0) << err.str();
    EXPECT_EQ(read_file(at("back.cfg")), example_text()) << "the example, byte for byte";

    // Mode SA7025, the 64/65/72 prescaler, from a base file on another port
    // with another strobe pause: the words come back, the rest is the base's.
    State base = example();
    base.port = 0x278, base.pll1strobe = 55;
    save("base.cfg", base);
    const std::vector<std::string> sa{"A0",       "0x54D296", "B",        "0x80804A", "C",
                                      "0x93E880", "D",        "0xA00A72", "E",        "0xF00002"};
    args = {"decode", "--base", "base.cfg", "--save", "-"};
    args.insert(args.end(), sa.begin(), sa.end());
    ASSERT_EQ(run(args), 0) << err.str();
    EXPECT_NE(err.str().find("mode\tSA7025\n"), std::string::npos) << "the report on stderr";
    const std::string saved = out.str();
    State got;
    ASSERT_EQ(load_settings(saved, got), 28);
    EXPECT_EQ(got.port, 0x278);
    EXPECT_EQ(got.pll1strobe, 55);
    EXPECT_EQ(got.devmode, 0);
    EXPECT_EQ(got.pll1pr, 2);
    EXPECT_EQ(got.pll1nm1, 1234);
    EXPECT_EQ(got.pll1nm3, 9);
    EXPECT_EQ(got.pll1nm2, 6);
    EXPECT_EQ(got.devt, 2);
    ASSERT_EQ(run({"words", "-"}, saved), 0) << err.str();
    std::string expected;
    for (std::size_t i = 0; i < sa.size(); i += 2)
        expected += sa[i] + "\t" + sa[i + 1] + "\n";
    EXPECT_EQ(out.str(), expected);

    // Words that cannot stand in one file are refused, and nothing is saved:
    // in mode SA7025 the D word says the A word is 24 bits (LG 0).
    EXPECT_EQ(run({"decode", "--mode", "sa7025", "0xA00A72", "0x54D2C880", "--save", "x.cfg"}), 2);
    EXPECT_EQ(err.str(),
              "zrn5130 decode: the words disagree: saved, the D word would be 0xA00A73, not "
              "0xA00A72; nothing was saved\n");
    EXPECT_FALSE(fs::exists(at("x.cfg")));
    EXPECT_EQ(run({"decode", "0xA00A72", "--base", "base.cfg"}), 2);
    EXPECT_EQ(err.str(), "zrn5130 decode: --base goes with --save. Try 'zrn5130 decode --help'.\n");
}

// The reference decode --save works the frequencies out from is the one the
// file keeps: a finer one, or one the device pane flags, is refused and
// nothing is saved; a whole-kHz one comes back, and solve on the file finds
// the given words' setting.
TEST_F(CliScripts, DecodeSaveKeepsTheReferenceItWorkedFrom) {
    const std::vector<std::string> words{"0xA00A24", "0x54D2C880", "0x93E8C1"};
    auto decode = [&](std::vector<std::string> options) {
        options.insert(options.begin(), "decode");
        options.insert(options.end(), words.begin(), words.end());
        return run(options);
    };
    // Edited by hand: nine characters of a line still load.
    std::string fine = settings_text(example());
    const std::size_t line26 = fine.find("10.000  \r\n0\r\n888");
    ASSERT_NE(line26, std::string::npos);
    fine.replace(line26, 8, "12.80012");
    write_file(at("fine.cfg"), fine);
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
        {{"--ref", "12.8001", "--save", "x.cfg"},
         "zrn5130 decode: --save needs a reference of whole kHz: a settings file keeps 3 "
         "decimals of MHz, so 12.8001 MHz would be saved as 12.800 MHz; nothing was saved\n"},
        {{"--base", "fine.cfg", "--save", "x.cfg"},
         "zrn5130 decode: --save needs a reference of whole kHz: a settings file keeps 3 "
         "decimals of MHz, so 12.80012 MHz would be saved as 12.800 MHz; nothing was saved\n"},
        {{"--ref", "1e9", "--save", "x.cfg"},
         "zrn5130 decode: --ref needs a reference frequency above 0 MHz and at most 30 MHz, not "
         "1e9. Try 'zrn5130 decode --help'.\n"},
        {{"--ref", "30.001"},
         "zrn5130 decode: --ref needs a reference frequency above 0 MHz and at most 30 MHz, not "
         "30.001. Try 'zrn5130 decode --help'.\n"},
    };
    for (const auto& [options, said] : refused) {
        SCOPED_TRACE(options[1]);
        EXPECT_EQ(decode(options), 2);
        EXPECT_EQ(err.str(), said);
        EXPECT_EQ(out.str(), "");
        EXPECT_FALSE(fs::exists(at("x.cfg")));
    }
    // The pane's bounds themselves are in range.
    ASSERT_EQ(decode({"--ref", "30"}), 0) << err.str();

    ASSERT_EQ(decode({"--ref", "12.8", "--save", "x.cfg"}), 0) << err.str();
    State got;
    ASSERT_EQ(load_settings(read_file(at("x.cfg")), got), 28);
    EXPECT_EQ(got.devreffreq, 12.8);
    ASSERT_EQ(run({"solve", "x.cfg"}), 0) << err.str();
    ASSERT_EQ(run({"words", "x.cfg"}), 0) << err.str();
    for (const std::string& w : words)
        EXPECT_NE(out.str().find(w.substr(2)), std::string::npos) << out.str();
}

// ---------------------------------------------------------------------------
// Hop lists

// The CSV rows of a sweep, each cut into its cells.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string cell; std::getline(in, cell, ',');)
            cells.push_back(cell);
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

// sweep --list: the channels of a list, in its order, each hop with its own
// dwell, --repeat times; the rows are a range's rows, and with --send the
// spread of the lock times is said at the end.
TEST_F(CliScripts, SweepHopsThroughAListAndSaysTheSpreadOfTheLockTimes) {
    save("init.cfg", example());
    std::ofstream(at("hops.txt"), std::ios::binary)
        << "# channel  dwell\n900.125 40\r\n\n900,25\n900.0625   # not reached\n900.25\t30\n";
    ASSERT_EQ(run({"sweep", "init.cfg", "--list", "hops.txt", "--send", "--simulate", "--dwell",
                   "50", "--repeat", "2", "--trace", "h.vcd"}),
              1)
        << err.str();
    const auto rows = csv_rows(out.str());
    ASSERT_EQ(rows.size(), 9u) << out.str();
    ASSERT_EQ(rows[0][0], "wanted_mhz");
    const std::size_t lock_ms = 8, solved = 6;
    ASSERT_EQ(rows[0][lock_ms], "lock_ms");
    const char* wanted[] = {"900.125000", "900.000000", "900.062500", "900.250000"};
    for (std::size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(rows[r][0], wanted[(r - 1) % 4]);
        EXPECT_EQ(rows[r][solved], r % 4 == 3 ? "no" : "yes");
        EXPECT_EQ(rows[r][lock_ms].empty(), r % 4 == 3);
    }
    // The same rows as a range sweep gives for the same channel.
    const std::string hop_row = out.str().substr(out.str().find("900.250000"));
    ASSERT_EQ(run({"sweep", "init.cfg", "--from", "900.25", "--to", "900.25", "--step", "1"}), 0);
    EXPECT_TRUE(hop_row.starts_with(csv_rows(out.str())[1][0] + ",900,2,900.250000,0.000,yes,yes"))
        << hop_row;

    // The spread of the lock times, on standard error, from the rows' own.
    {
        ASSERT_EQ(run({"sweep", "init.cfg", "--list", "hops.txt", "--send", "--simulate", "--dwell",
                       "50", "--repeat", "2", "--trace", "h.vcd", "--json"}),
                  1);
        const std::string summary = err.str();
        EXPECT_TRUE(summary.starts_with("zrn5130 sweep: lock time of 6 of 8 hops: min "))
            << summary;
        EXPECT_EQ(line_count(summary), 1u);
        // The least, median and greatest of the rows' own lock times.
        std::vector<double> times;
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            const Json row = Json::parse(line);
            if (!row["lock_ms"].is_null()) times.push_back(row["lock_ms"].get<double>());
        }
        ASSERT_EQ(times.size(), 6u);
        std::sort(times.begin(), times.end());
        char expected[128];
        std::snprintf(expected, sizeof expected, "min %.1f ms, median %.1f ms, max %.1f ms\n",
                      times.front(), (times[2] + times[3]) / 2, times.back());
        // The median of two is taken before rounding: within a tenth.
        EXPECT_NE(summary.find(std::string(expected).substr(0, 14)), std::string::npos)
            << summary << " vs " << expected;
        EXPECT_NE(summary.find(std::string(expected).substr(std::string(expected).find(", max"))),
                  std::string::npos)
            << summary;
    }

    // From standard input, every line with its dwell: no --dwell needed.
    ASSERT_EQ(run({"sweep", "init.cfg", "--list", "-", "--send", "--simulate"}, "900 20\n"), 0)
        << err.str();
    EXPECT_EQ(line_count(out.str()), 2u);
    EXPECT_TRUE(err.str().starts_with("zrn5130 sweep: lock time of 1 of 1 hops: min "))
        << err.str();
    // A line's dwell is the hop's, over --dwell: 40 ms more on the clock.
    {
        const int64_t t0 = clock.now_us();
        ASSERT_EQ(
            run({"sweep", "init.cfg", "--list", "-", "--send", "--simulate", "--dwell", "500"},
                "900 40\n"),
            0);
        const int64_t t1 = clock.now_us();
        ASSERT_EQ(
            run({"sweep", "init.cfg", "--list", "-", "--send", "--simulate", "--dwell", "500"},
                "900 80\n"),
            0);
        const int64_t t2 = clock.now_us();
        EXPECT_NEAR(static_cast<double>((t2 - t1) - (t1 - t0)), 40000.0, 1000.0);
        EXPECT_LT(t2 - t1, 500000) << "not --dwell's 500 ms";
    }
    // Without --send there is no lock time, and nothing said at the end.
    ASSERT_EQ(run({"sweep", "init.cfg", "--list", "-"}, "900\n900.125\n"), 0);
    EXPECT_EQ(line_count(out.str()), 3u);
    EXPECT_EQ(err.str(), "");

    const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> refused{
        {{"sweep", "init.cfg", "--list", "-", "--send", "--simulate"},
         "900 20\n900.125\n",
         "zrn5130 sweep: standard input line 2: no dwell, and no --dwell\n"},
        {{"sweep", "init.cfg", "--list", "-"},
         "900 soon\n",
         "zrn5130 sweep: standard input line 1: needs a dwell in whole ms, not soon\n"},
        {{"sweep", "init.cfg", "--list", "-"},
         "\n-900\n",
         "zrn5130 sweep: standard input line 2: needs a frequency in MHz above 0 with at most 9 "
         "decimals, not -900\n"},
        {{"sweep", "init.cfg", "--list", "-"},
         "900 1 2\n",
         "zrn5130 sweep: standard input line 1: a frequency in MHz and a dwell in ms at most\n"},
        {{"sweep", "init.cfg", "--list", "-"},
         "# nothing\n",
         "zrn5130 sweep: standard input: no hops\n"},
        {{"sweep", "init.cfg", "--list", "nowhere.txt"},
         "",
         "zrn5130 sweep: nowhere.txt: cannot be opened: No such file or directory\n"},
        {{"sweep", "init.cfg", "--list", "hops.txt", "--from", "900"},
         "",
         "zrn5130 sweep: --list takes the place of --from, --to and --step. Try 'zrn5130 sweep "
         "--help'.\n"},
        {{"sweep", "-", "--list", "-"},
         "",
         "zrn5130 sweep: the settings file and --list cannot both be standard input. Try "
         "'zrn5130 sweep --help'.\n"},
        {{"sweep", "init.cfg", "--list", "hops.txt", "--repeat", "0"},
         "",
         "zrn5130 sweep: --repeat needs a count from 1 to 1000000, not 0. Try 'zrn5130 sweep "
         "--help'.\n"},
        {{"sweep", "init.cfg", "--list", "hops.txt", "--repeat", "300000"},
         "",
         "zrn5130 sweep: more than 1000000 hops with --repeat. Try 'zrn5130 sweep --help'.\n"},
    };
    for (const auto& [args, input, said] : refused) {
        SCOPED_TRACE(said);
        EXPECT_EQ(run(args, input), 2);
        EXPECT_EQ(err.str(), said);
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
}  // namespace zrn
