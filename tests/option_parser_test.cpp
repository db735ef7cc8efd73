// The one option parser: the syntax and the messages at both levels, the
// hint at the option meant, and the lists a user reads, written from the
// tables that the parser and the program dispatch on.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/commands/command.h"
#include "app/link_table.h"
#include "app/options.h"
#include "app/options/usage.h"
#include "platform/clock.h"

namespace zrn {
namespace {

using Args = std::vector<std::string_view>;
using Given = std::vector<std::pair<std::string_view, std::string_view>>;

// One row for each kind of argument these tests tell apart. The kind decides the wording of a
// refusal: a missing link, file name or value is asked for by that name, and an option that takes
// nothing refuses one.
constexpr OptionRow rows[] = {
    {"--link", Takes::link, "LINK", "the link"},
    {"--trace", Takes::file_name, "VCD", "the trace"},
    {"--simulate", Takes::nothing, "", "the simulated board"},
    {"--count", Takes::value, "N", "how many"},
};
// Both tables hold the same rows, so a difference between their answers comes from the level
// alone.
constexpr OptionTable command_level{rows, 14, Level::command};
constexpr OptionTable program_level{rows, 14, Level::program};

// Finds the real row of a command. A misspelt name in a test throws, so the test fails with that
// name instead of checking some other row.
const commands::CommandEntry& entry(std::string_view name) {
    for (const commands::CommandEntry& e : commands::command_table()) {
        if (e.name == name) return e;
    }
    throw std::logic_error("no command " + std::string(name));
}

// Returns the parser's message, or "(taken)" when the arguments parse. No expected message reads
// like that, so arguments accepted by mistake fail the comparison with a readable text.
std::string refusal(const Args& args, const OptionTable& table) {
    const auto parsed = parse_arguments(args, table);
    return parsed ? std::string("(taken)") : parsed.reason();
}

TEST(OptionParser, TakesEveryFormOfTheSyntax) {
    struct Case {
        Args args;
        Args positional;
        Given given;
        bool help;
    };
    // The two spellings of a value, "--count 3" and "--count=3", give the same pair. Only the
    // first '=' separates, so "--count=a=b" has the value "a=b". A lone "-" is an operand, and
    // after "--" even "--help" is one, which leaves help false.
    const Case cases[] = {
        {{"a.cfg", "--count", "3"}, {"a.cfg"}, {{"--count", "3"}}, false},
        {{"--count=3", "a.cfg"}, {"a.cfg"}, {{"--count", "3"}}, false},
        // A value is taken whole, even one that looks like an option.
        {{"--trace", "--simulate"}, {}, {{"--trace", "--simulate"}}, false},
        {{"--count=a=b"}, {}, {{"--count", "a=b"}}, false},
        {{"--simulate", "--link", "sim"}, {}, {{"--simulate", ""}, {"--link", "sim"}}, false},
        {{"-", "--", "-x", "--count", "--help"}, {"-", "-x", "--count", "--help"}, {}, false},
        {{"a", "-h", "--help", "--count", "1"}, {"a"}, {{"--count", "1"}}, true},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_arguments(c.args, command_level);
        // The result is dereferenced below, so a refusal has to end the test here. The first
        // argument names the case in each message, so no case may have an empty list.
        ASSERT_TRUE(parsed.ok()) << c.args[0] << ": " << parsed.reason();
        EXPECT_EQ(parsed->positional, c.positional) << c.args[0];
        // The pairs are compared in order, as typed, and an option that takes nothing is paired
        // with an empty value.
        EXPECT_EQ(parsed->given, c.given) << c.args[0];
        // Help is a flag apart from the given options: "-h" with "--help" is not refused as given
        // twice, and neither shows up in the pairs.
        EXPECT_EQ(parsed->help, c.help) << c.args[0];
    }
    // The program takes the same options the same ways, and no operands.
    const auto program =
        parse_arguments(Args{"--trace=t.vcd", "-h", "--link", "sim", "--"}, program_level);
    ASSERT_TRUE(program.ok()) << program.reason();
    // The closing "--" with nothing after it is accepted even where operands are not.
    EXPECT_EQ(program->given, (Given{{"--trace", "t.vcd"}, {"--link", "sim"}}));
    EXPECT_TRUE(program->help);
}

// A command names the option; the program, which takes no operands, calls
// every word it cannot take an unknown argument.  The rest is said alike.
TEST(OptionParser, RefusesWithOneSetOfMessagesAtBothLevels) {
    struct Case {
        Args args;
        const char* command;
        const char* program;
    };
    // For "--bogus=1" the command names only the part before the '=', while the program repeats
    // the whole word. "-h=1" is not split at all. An empty value counts as a missing one, whether
    // it follows '=' or is a word of its own, and the two spellings of a value count together
    // towards "given twice". A word with an escape byte is quoted, so the message holds "\e" as
    // text and not the raw byte.
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus", "unknown argument: --bogus"},
        {{"--bogus=1"}, "unknown option --bogus", "unknown argument: --bogus=1"},
        {{"-x"}, "unknown option -x", "unknown argument: -x"},
        {{"-h=1"}, "unknown option -h=1", "unknown argument: -h=1"},
        {{"--simulate=1"}, "--simulate takes no value", "unknown argument: --simulate=1"},
        {{"--help=1"}, "--help takes no value", "--help takes no value"},
        {{"--help="}, "--help takes no value", "--help takes no value"},
        {{"--count"}, "--count needs a value", "--count needs a value"},
        {{"--count="}, "--count needs a value", "--count needs a value"},
        {{"--trace", ""}, "--trace needs a file name", "--trace needs a file name"},
        {{"--link"}, "--link needs a link", "--link needs a link"},
        {{"--count", "1", "--count=1"}, "--count given twice", "--count given twice"},
        {{"--simulate", "--simulate"}, "--simulate given twice", "--simulate given twice"},
        {{"--x\x1b[2J"}, "unknown option $'--x\\e[2J'", "unknown argument: $'--x\\e[2J'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.args, command_level), c.command) << c.args[0];
        EXPECT_EQ(refusal(c.args, program_level), c.program) << c.args[0];
    }
    EXPECT_EQ(refusal({"a.cfg"}, program_level), "unknown argument: a.cfg");
    EXPECT_EQ(refusal({"-"}, program_level), "unknown argument: -");
    // The "--" itself is no error; the message names the operand after it.
    EXPECT_EQ(refusal({"--", "a.cfg"}, program_level), "unknown argument: a.cfg");
}

// The same mistake gets the same answer from a command and from the program.
TEST(OptionParser, HelpWithAValueIsAnsweredAsTheProgramAnswersIt) {
    std::ostringstream out, err;
    VirtualClock clock;
    CliContext context{out, err, clock, nullptr};
    // The program's own answer becomes the expected text for the commands below. The literal check
    // after it keeps both from changing together unnoticed.
    const std::string program = parse_options({"--help=1"}).reason();
    EXPECT_EQ(program, "--help takes no value");
    for (const char* command : {"send", "sweep", "words", "init", "help"}) {
        // The stream gathers text from every run, so it is emptied before each command to compare
        // one message at a time.
        err.str("");
        EXPECT_EQ(run_cli({command, "--help=1"}, context), exit_code::bad_input);
        EXPECT_EQ(err.str(), "zrn5130 " + std::string(command) + ": " + program +
                                 ". Try 'zrn5130 " + command + " --help'.\n");
    }
    // Never cleared in the loop, so this one check covers all five commands: a refusal writes
    // nothing to the normal output.
    EXPECT_EQ(out.str(), "");
}

// A hint only where the option meant is clear; long options are never
// taken shortened.
TEST(OptionParser, HintsAtTheOptionMeantOrNotAtAll) {
    struct Case {
        const char* command;
        Args args;
        const char* said;
    };
    // The first cases show what earns a hint: a beginning such as "--sim", a dropped or swapped
    // letter, or one dash in place of two. "--format" depends on the value with it: "json" leads
    // to --json, "yaml" to nothing. Hints stay within the command's own options, so "words" does
    // not point to the --link that "send" has.
    const Case cases[] = {
        {"send", {"--sim"}, "unknown option --sim (did you mean --simulate?)"},
        {"send", {"--wait", "5"}, "unknown option --wait (did you mean --wait-lock?)"},
        {"solve", {"a.cfg", "--format", "json"}, "unknown option --format (did you mean --json?)"},
        {"plan", {"--format=json"}, "unknown option --format (did you mean --json?)"},
        {"sweep", {"--frm", "900"}, "unknown option --frm (did you mean --from?)"},
        {"send", {"--simlate"}, "unknown option --simlate (did you mean --simulate?)"},
        {"sweep", {"--tarce", "t.vcd"}, "unknown option --tarce (did you mean --trace?)"},
        {"send", {"--hepl"}, "unknown option --hepl (did you mean --help?)"},
        {"send", {"-json"}, "unknown option -json (did you mean --json?)"},
        // Nothing near, or several as near: no guess.
        {"send", {"--bogus"}, "unknown option --bogus"},
        {"words", {"--frequency"}, "unknown option --frequency"},
        {"words", {"--link", "sim"}, "unknown option --link"},
        {"plan", {"--speed", "2"}, "unknown option --speed"},
        {"sweep", {"--li", "x"}, "unknown option --li"},
        {"sweep", {"--s"}, "unknown option --s"},
        {"solve", {"--format", "yaml"}, "unknown option --format"},
        {"send", {"-v"}, "unknown option -v"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.args, entry(c.command).options), c.said)
            << c.command << " " << c.args[0];
    // The program level gives the same hints after its own wording.
    EXPECT_EQ(parse_options({"--simlate"}).reason(),
              "unknown argument: --simlate (did you mean --simulate?)");
    EXPECT_EQ(parse_options({"--sim"}).reason(),
              "unknown argument: --sim (did you mean --simulate?)");
}

TEST(UsageEntries, AreWrittenFromTheRows) {
    // Covers the shapes an entry can have: a row without a description, descriptions of two lines,
    // a paragraph between entries, and one name with two rows.
    constexpr OptionRow entries[] = {
        {"--json", Takes::nothing},  // told of elsewhere: no entry
        {"--trace", Takes::file_name, "VCD", "record the lines\nas a VCD file"},
        {"--bit-period", Takes::value, "US", "the wait\nbefore each write"},
        paragraph("\nBetween the entries.\n\n"),
        {"--format", Takes::value, "c", "as C"},
        {"--format", Takes::value, "json", "as JSON"},
    };
    // The descriptions start at column 15, with at least two spaces before them. "  --trace VCD"
    // is 13 wide and gets two; "  --format c" is 12 wide and gets three. "  --bit-period US" is 17
    // wide, so its text starts at 19, yet its second line returns to column 15. Paragraphs are
    // written as they stand.
    EXPECT_EQ(write_usage("Head.\n\n", OptionTable{entries, 15}, "\nTail.\n"),
              "Head.\n"
              "\n"
              "  --trace VCD  record the lines\n"
              "               as a VCD file\n"
              "  --bit-period US  the wait\n"
              "               before each write\n"
              "\n"
              "Between the entries.\n"
              "\n"
              "  --format c   as C\n"
              "  --format json  as JSON\n"
              "\n"
              "Tail.\n");
    // A second row of a name is one more entry, not a second option.
    EXPECT_EQ(refusal({"--format", "c", "--format", "json"}, OptionTable{entries}),
              "--format given twice");
    // The second argument is the column where the text starts, which leaves nine. "one two" fits
    // in seven, but "three" would make it 13. The break before "four" swallows both spaces.
    EXPECT_EQ(wrap("one two three  four", usage_width - 9), "one two\nthree\nfour");
}

// The list of commands in --help is the command table, in its order.
TEST(UsageTexts, TheProgramsCommandListIsTheCommandTable) {
    const std::string usage = usage_text();
    const std::size_t list = usage.find("\nCommands for scripts");
    ASSERT_NE(list, std::string::npos);
    // Skips the newline that the search matched, so that the first line read, and dropped, is the
    // heading.
    std::istringstream lines(usage.substr(list + 1));
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> listed;
    while (std::getline(lines, line)) {
        // A command stands at an indent of exactly two; deeper lines continue a summary. Reading
        // runs to the end of the usage text, so a later line with that indent would be counted as
        // a command too.
        if (line.starts_with("  ") && line[2] != ' ')
            listed.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    std::vector<std::string> table;
    for (const commands::CommandEntry& e : commands::command_table()) {
        table.emplace_back(e.name);
        EXPECT_TRUE(e.outline.starts_with(e.name)) << e.name;
        // Only the first line of a summary is looked for, as the lines after it are indented in
        // the list.
        EXPECT_NE(usage.find(std::string(e.summary.substr(0, e.summary.find('\n')))),
                  std::string::npos)
            << e.name;
    }
    // Comparing vectors also catches a wrong order or a command listed twice.
    EXPECT_EQ(listed, table);
}

// What an entry says an option is, the parser takes: every option of a
// command's table is in its usage, and every entry is of an option of the
// table.
TEST(UsageTexts, EachEntryIsAnOptionOfTheCommandsTable) {
    for (const commands::CommandEntry& e : commands::command_table()) {
        std::istringstream lines(e.usage);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("  --")) continue;
            const std::string name = line.substr(2, line.find(' ', 2) - 2);
            // The usage line does not tell the kind of option, so both forms are tried. One that
            // needs a value is refused alone, and an unknown name fails both ways.
            EXPECT_TRUE(parse_arguments(Args{name, "1"}, e.options).ok() ||
                        parse_arguments(Args{name}, e.options).ok())
                << e.name << ": " << line;
        }
        for (const OptionRow& row : e.options.rows) {
            // Rows without a name, such as paragraphs, are no options and have nothing to look up.
            if (!row.name.empty()) {
                EXPECT_NE(e.usage.find(row.name), std::string::npos) << e.name << " " << row.name;
            }
        }
    }
}

TEST(UsageTexts, NameEveryLinkFormOfTheLinkTable) {
    for (const std::string& usage :
         {usage_text(), entry("send").usage, entry("sweep").usage, entry("serve").usage}) {
        // The link forms come from the table, so a new row there must appear in all four texts.
        // The first line of a usage text identifies it on failure.
        for (const LinkRow& row : link_table())
            EXPECT_NE(usage.find(row.form), std::string::npos)
                << row.form << " in " << usage.substr(0, usage.find('\n'));
    }
}

// A command that drives the port lines watches for termination signals, so
// that the lines go low on the way out; the others leave the signals be.
TEST(SubcommandTable, TheCommandsThatDriveTheLinesAreThoseMarked) {
    for (const commands::CommandEntry& e : commands::command_table()) {
        const auto takes = [&](std::string_view name) {
            return std::any_of(e.options.rows.begin(), e.options.rows.end(),
                               [&](const OptionRow& row) { return row.name == name; });
        };
        // Both checks are equalities, so they fail either way: for a marked command without the
        // option, and for an unmarked command that has it.
        EXPECT_EQ(e.drives != commands::Drives::never, takes("--link")) << e.name;
        EXPECT_EQ(e.drives == commands::Drives::with_send, takes("--send")) << e.name;
    }
    struct Case {
        Args args;
        bool watches;
    };
    // For "sweep" the option --send decides, and only as a real option: after "--" it is an
    // operand, and "--send=1" or an added --help does not count. An unknown command or an empty
    // command line watches nothing.
    const Case cases[] = {
        {{"send", "a.cfg"}, true},
        {{"serve"}, true},
        {{"sweep", "a.cfg", "--send", "--dwell", "5"}, true},
        {{"sweep", "a.cfg", "--from", "900"}, false},
        {{"sweep", "a.cfg", "--", "--send"}, false},
        {{"sweep", "a.cfg", "--send=1"}, false},
        {{"sweep", "--send", "--help"}, false},
        {{"words", "a.cfg", "--send"}, false},
        {{"solve", "a.cfg"}, false},
        {{"nosuch"}, false},
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(watches_signals(c.args), c.watches) << (c.args.empty() ? "" : c.args[0]);
}

}  // namespace
}  // namespace zrn
