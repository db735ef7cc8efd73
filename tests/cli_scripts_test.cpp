// The subcommands as scripts meet them: usage errors in one line, a working
// file to start from, "-" for standard input and output, raw words in and
// out, and hop lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "core/settings_file.h"
#include "core/state.h"
#include "harness.h"
#include "sim/sim_port.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string read_file(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string example_text() {
    return read_file(fs::path(ZRN_EXAMPLES) / "init.cfg");
}

State example() {
    State s;
    load_settings(example_text(), s);
    return s;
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
    void save(const std::string& name, const State& s) {
        std::ofstream(at(name), std::ios::binary) << settings_text(s);
    }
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
    std::ofstream(at("mine.cfg"), std::ios::binary) << "my settings\r\n";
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
    std::ofstream(at("-"), std::ios::binary) << text;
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

}  // namespace
}  // namespace zrn
