// The subcommands, run in-process on a virtual clock: words on the worked
// examples, bad files, bad arguments and the usage of every command, and
// decode of words back into settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using namespace test;

// ---------------------------------------------------------------------------
// words

TEST_F(Cli, WordsOfTheExampleFile) {
    // The A word holds N one bit up from the bottom: 0x708 is 1800, so N is 900. In the D word
    // 0xA00A24, the 0x00A after the leading A is NR 10.
    save_example("init.cfg");
    EXPECT_EQ(run({"words", "init.cfg"}), 0) << err.str();
    EXPECT_EQ(out.str(), "A0\t0x000708\nB\t0x848078\nC\t0x9050A1\nD\t0xA00A24\nE\t0xF00000\n");
    EXPECT_EQ(err.str(), "");
}

// One row: settings to change from a default State, and the one line of the output to compare. As
// in the solve table the lambdas cannot capture.
struct WordCase {
    const char* name;
    void (*settings)(State&);
    // The A word is the first line in both its lengths, so A0 and A1 rows alike use 0.
    std::size_t line;  // 0 A, 1 B, 2 C, 3 D, 4 E
    const char* expected;
};

// The worked word values, each from a settings file.
TEST_F(Cli, WordsOfTheWorkedExamples) {
    // Static, so that the lambdas in the table can call these two without capturing them; a
    // capture would stop them from converting to the function pointer in WordCase.
    static constexpr auto sa = [](State& s) { s.devmode = 0; };
    static constexpr auto epm = [](State& s) { s.devmode = 1; };
    const std::vector<WordCase> cases{
        {"SA A0 64/65",
         [](State& s) { sa(s), s.pll1pr = 1, s.pll1nf = 5, s.pll1nm1 = 1234, s.pll1nm2 = 200; }, 0,
         "A0\t0x54D2C8"},
        {"SA A0 64/65/72",
         [](State& s) {
             // With PR 2 the low byte is shared: NM3 9 in the upper four bits and NM2 6 in the
             // lower give 0x96. With PR 1, as in the row before, NM2 200 fills the byte as 0xC8.
             // Above it NF 5 and NM1 1234 (0x4D2) are the same in both: 0x54D2.
             sa(s), s.pll1pr = 2, s.pll1nf = 5, s.pll1nm1 = 1234, s.pll1nm3 = 9, s.pll1nm2 = 6;
         },
         0, "A0\t0x54D296"},
        {"SA A1",
         [](State& s) {
             // These are the counts of the 24-bit row with PR 1, so the first six digits must be
             // the same, 54D2C8.
             sa(s), s.devlong = 1, s.pll1pr = 1, s.pll1nf = 5, s.pll1nm1 = 1234, s.pll1nm2 = 200;
             // The long A word carries CN as an extra byte at its end: 128 is 0x80.
             s.pll1cn = 128;
         },
         0, "A1\t0x54D2C880"},
        {"SA B", [](State& s) { sa(s), s.pll1cn = 128, s.pll1ck = 4, s.pll1cl = 2, s.pll1pr = 1; },
         1, "B\t0x808049"},
        {"SA C", [](State& s) { sa(s), s.pll2na = 1000, s.pll2pa = 1; }, 2, "C\t0x93E880"},
        {"SA D",
         [](State& s) {
             // The low byte is built from SM 1 at bit 6, EM 1 at bit 5, SA 2 at bit 3 and EA 0 at
             // bit 2: 0x40 + 0x20 + 0x10 = 0x70. NR 10 stands above it as 0x00A.
             sa(s), s.devnr = 10, s.pll1sm = 1, s.devem = 1, s.pll2sa = 2, s.devea = 0;
             // In mode SA7025 the lowest two bits of D are the modulus flag and the A-word length:
             // 1 and 0 add 2, which makes 0x72.
             s.pll1fmod = 1, s.devlong = 0;
         },
         3, "D\t0xA00A72"},
        {"EPM A0", [](State& s) { epm(s), s.pll1nf = 5, s.pll1n = 100000; }, 0, "A0\t0x2B0D40"},
        {"EPM A1",
         [](State& s) { epm(s), s.devlong = 1, s.pll1nf = 5, s.pll1n = 100000, s.pll1cn = 255; },
         0, "A1\t0x2B0D40FF"},
        {"EPM B",
         [](State& s) {
             // G 3 stands in bits 16 and up, CN 128 in the middle byte. The low byte is CK 4, CL 2
             // and MCP 1: 0x40 + 0x08 + 0x02 = 0x4A.
             epm(s), s.pll1g = 3, s.pll1cn = 128, s.pll1ck = 4, s.pll1cl = 2, s.pll1mcp = 1;
             s.pll2acp = 0;
         },
         1, "B\t0x83804A"},
        {"EPM C", [](State& s) { epm(s), s.pll2na = 1000, s.pll2pa = 1, s.pll1fmod = 16; }, 2,
         "C\t0x93E8C1"},
        {"EPM D",
         [](State& s) {
             // The same fields as in the SA7025 row, but with EA 1 at bit 2 and the lowest two
             // bits clear: 0x70 + 0x04 = 0x74.
             epm(s), s.devnr = 10, s.pll1sm = 1, s.devem = 1, s.pll2sa = 2, s.devea = 1;
         },
         3, "D\t0xA00A74"},
        {"E", [](State& s) { s.devt = 2; }, 4, "E\t0xF00002"},
        // A flag of 3 sends its lowest bit, the bit the chip receives.
        {"EM 2 and EA 3",
         [](State& s) {
             // EM 2 has a lowest bit of 0 and drops out, EA 3 has one of 1 and stays: 0x40 + 0x10
             // + 0x04 = 0x54. Sent without the cut to one bit, either value would spill into the
             // field above it.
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
        // Stops the test before the row's line number is used as an index into a shorter output.
        ASSERT_EQ(got.size(), 5u) << out.str();
        EXPECT_EQ(got[c.line], c.expected);
    }
}

// Bad files and bad arguments: status 2, a reason on the error stream and
// nothing on the output.
TEST_F(Cli, RefusesBadFilesAndArguments) {
    save_example("good.cfg");
    State mode2 = example();
    // These two files have all their lines and load without complaint. What is refused is the
    // value, at the point where a word layout has to be chosen for it.
    mode2.devmode = 2;
    save("mode2.cfg", mode2);
    State long2 = example();
    long2.devlong = 2;
    save("long2.cfg", long2);
    // Three complete lines, with the CR LF endings and trailing blank a settings file may have, so
    // the count in the message must be 3.
    write_file(at("short.cfg"), "900.000 \r\n0\r\n8\r\n");
    // A folder under the name of a settings file: the name exists, but it must be refused like a
    // missing file, not read as an empty one.
    fs::create_directory(at("folder.cfg"));

    // Each row is the arguments and a part of the reason. The limits are tried from just outside:
    // 0.0000001 has seven decimals where six are taken, and 0 to 2000 MHz in steps of 0.001 kHz
    // would be two thousand million channels. Options that depend on each other are tried with one
    // missing.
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
        // The row with only the command's name has no second argument to show.
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(err.str().find(reason), std::string::npos) << err.str();
        // An empty output means the refusal came before the first result was written, so a script
        // reading the output never gets part of one.
        EXPECT_EQ(out.str(), "");
    }
}

TEST_F(Cli, EveryCommandHasHelp) {
    for (const char* command : {"words", "solve", "decode", "send", "sweep"}) {
        // The same names must be known both to the lookup that recognises a command and to the
        // code that runs it.
        EXPECT_TRUE(is_cli_command(command));
        EXPECT_EQ(run({command, "--help"}), 0);
        EXPECT_TRUE(out.str().starts_with(std::string("Usage: zrn5130 ") + command + " "))
            << out.str();
        EXPECT_NE(out.str().find("Exit status"), std::string::npos);
        EXPECT_EQ(err.str(), "");
    }
    // An option or a settings file as the first argument must not be mistaken for a command.
    EXPECT_FALSE(is_cli_command("--simulate"));
    EXPECT_FALSE(is_cli_command("init.cfg"));

    // "help COMMAND" is "COMMAND --help"; "help" alone the program's usage.
    ASSERT_EQ(run({"sweep", "--help"}), 0);
    // A copy, because the next run replaces what out holds.
    const std::string sweep_help = out.str();
    EXPECT_EQ(run({"help", "sweep"}), 0);
    EXPECT_EQ(out.str(), sweep_help);
    EXPECT_EQ(run({"help"}), 0);
    EXPECT_TRUE(out.str().starts_with("Usage: zrn5130 [")) << out.str();
    EXPECT_NE(out.str().find("  help COMMAND"), std::string::npos);
    // An unknown name after help is a bad argument with status 2, not a request for the general
    // usage.
    EXPECT_EQ(run({"help", "frobnicate"}), 2);
    EXPECT_NE(err.str().find("no such command: frobnicate"), std::string::npos) << err.str();
}

// After "--" an argument that looks like an option is a file name; an
// unknown option names the closest known one.
TEST_F(Cli, DoubleDashEndsTheOptionsAndAnUnknownOptionGetsAHint) {
    // A real file whose name begins with two dashes; it can only be named after "--".
    save_example("--odd.cfg");
    EXPECT_EQ(run({"words", "--", "--odd.cfg"}), 0) << err.str();
    EXPECT_TRUE(out.str().starts_with("A0\t")) << out.str();
    EXPECT_EQ(run({"words", "--odd.cfg"}), 2);
    // Status 1, not 2, shows that the file name was taken and the words were sent: a wait of 0 ms
    // gives the loop no time to lock. Options before the "--" still count.
    EXPECT_EQ(run({"send", "--simulate", "--wait-lock", "0", "--", "--odd.cfg"}), 1) << err.str();

    // The test makes no x.cfg, yet the message is about the option: the arguments are checked
    // before the file is opened.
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
    save_example("good.cfg");
    // Repeats are mixed in form, "--format c" with "--format=text", since both spellings must
    // count as the same option. A flag without a value, such as --json, may not be repeated
    // either. An empty value is tried both as "--trace=" and as a separate empty argument.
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
        // The whole message is compared, so exactly one reason is given, followed by the hint to
        // the command's own usage.
        EXPECT_EQ(err.str(), "zrn5130 " + args[0] + ": " + reason + ". Try 'zrn5130 " + args[0] +
                                 " --help'.\n");
        EXPECT_EQ(out.str(), "");
    }
    // The refusal has to come before any trace file is opened, or an empty one would be left
    // behind.
    EXPECT_FALSE(fs::exists(at("a.vcd")) || fs::exists(at("b.vcd")));
    // Asking for the usage twice still asks for it.
    EXPECT_EQ(run({"send", "--help", "-h"}), 0);
    // Two options that name one link are one choice.
    EXPECT_EQ(run({"send", "good.cfg", "--simulate", "--link", "sim"}), 0) << err.str();
}

// Names and arguments come back in messages with every character a terminal
// would act on escaped, in the shell's $'...' form.
TEST_F(Cli, MessagesShowControlCharactersInNamesEscaped) {
    // ESC ] 0 ; up to the BEL sets a terminal's window title, and ESC [ 2 J clears its screen. The
    // text has no slash in it, so it can be part of a file name.
    const std::string title = "\x1b]0;PWNED\a\x1b[2J";
    // The same text as it must be printed: ESC as the two characters \e, BEL as \a, and the
    // printable characters between them unchanged.
    const std::string shown = "\\e]0;PWNED\\a\\e[2J";
    save_example("ok" + title + ".cfg");
    write_file(at("short" + title), "900.000 \r\n");
    // The quotes begin at the start of the quoted name or argument, not at the control character:
    // $'nosuch\e]0;... and not nosuch$'\e.... Text that needs no escaping stays outside them,
    // except in the rows where the whole message is quoted.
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
        // Looks at every character, so an escape that got through outside the expected part is
        // found too. The cast matters where char is signed: a byte of 0x80 or more would be
        // negative and count as a control character.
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
    // Fields of all the word lines go into one map. A name shown by two words, such as CN in A1
    // and in B, keeps the value of the later line.
    std::map<std::string, int> fields;
    for (const std::string& line : lines) {
        // The fields are what follows the last tab: name, word and fields are the three columns of
        // a line.
        const auto tab = line.rfind('\t');
        // These lines hold text that is no NAME=number pair, such as the unit MHz, on which
        // std::stoi would throw. For the same reason the function needs output with a settled
        // mode: the prefix "SA7025:" of an open one would throw as well.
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

// Splits at any white space, tabs and line ends alike, so the output of words becomes name, word,
// name, word, as a shell would pass it on.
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
    // N 900 and NF 3 of modulus 8 at 1 MHz are 900.375 MHz. SA 1 halves the auxiliary step to 500
    // kHz, and NA 80 then gives 40 MHz.
    epm.pll1nf = 3, epm.pll1n = 900, epm.pll1g = 2, epm.pll1mcp = 1, epm.pll2sa = 1;
    State epm_long = epm;
    // CN 200 now travels in the A word as well, whose eight digits must tell decode that it is an
    // A1.
    epm_long.devlong = 1, epm_long.pll1cn = 200;
    State sa = sa7025();
    // The solved counts of the worked example, written by hand so that this test does not depend
    // on solve: 4500 1/8 steps of 200 kHz for PLL1 and 400 for PLL2.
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
        // Not const, since operator[] inserts a missing name with the value 0. A setting other
        // than 0 therefore also proves that its field was shown.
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
        // From here the layouts differ. SA7025 has three counts and shows its modulus as the flag
        // FM; EPM has one N and shows the modulus itself as FMOD.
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
        // 10000 kHz is the 10 MHz reference decode assumes without --ref. It is divided by NR and
        // by 2 to the power SM: 10000 / 50 / 1 = 200 kHz for the SA7025 case.
        std::snprintf(pll1, sizeof pll1, "PLL1\tPD=%.6f kHz\tVCO=%.6f MHz",
                      10000.0 / s.devnr / (1 << s.pll1sm), c.main_mhz);
        // The auxiliary loop shares NR but has its own power of two, SA: 10000 / 10 / 2 = 500 kHz
        // for the EPM cases.
        std::snprintf(pll2, sizeof pll2, "PLL2\tPD=%.6f kHz\tVCO=%.6f MHz",
                      10000.0 / s.devnr / (1 << s.pll2sa), c.aux_mhz);
        EXPECT_EQ(got[got.size() - 2], pll1);
        EXPECT_EQ(got.back(), pll2);
    }
}

TEST_F(Cli, DecodeShowsEveryReadingWhenTheModeIsOpen) {
    // No C word: both layouts, and both SA7025 splits without a B word.
    ASSERT_EQ(run({"decode", "0x54D2C8", "0xF00002"}), 0) << err.str();
    // The same bits read three ways. The low byte 0xC8 is NM2 200 whole, or NM3 12 and NM2 8 as
    // two halves. In EPM, NF takes four bits from bit 19 and is 10, and the rest, 0x4D2C8, is
    // twice N 158052.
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
    // The word needs no 0x and its name may be in lower case. The lowest bits of B, 0x49, give PR
    // 1, so only one split of the A word is left. A reference alone gives no frequency: the D word
    // with NR is still needed.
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
    // The name A1 makes a 32-bit word of six digits by putting zeros in front. The low byte 0x40
    // is then CN 64, and above it 0x2B0D gives N 5510, its lowest bit being no part of N.
    EXPECT_EQ(got[1], "A1\t0x002B0D40\tNF=0 N=5510 CN=64");
    EXPECT_EQ(got[2], "A1\t0x2B0D40FF\tNF=5 N=100000 CN=255");
}

TEST_F(Cli, DecodeRefusesWhatIsNoWord) {
    // A word must begin with a pattern its length allows: 0xB00000 matches none of the 24-bit
    // words, and 0x80000000 has the top bit set, which no A1 has. A name must agree with its word
    // and be followed by one. For --ref, nan and 1e999, which is beyond a double, are refused like
    // 0.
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
        // One bad word refuses the whole command, so nothing is shown for the others.
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
}  // namespace zrn
