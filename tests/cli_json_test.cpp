// The machine-readable output of the subcommands says what their text says:
// each JSON document is read back with a JSON parser and compared with the
// text output of the same command; the C array compiles.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "core/settings_file.h"
#include "harness.h"
#include "sim/sim_port.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

// Edits its own copy and returns it. The cast to unsigned char is needed because std::tolower is
// undefined for a negative value, which a plain char holding a non-ASCII byte can be.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Keys in the order the document has them, as the text has its fields.
using Json = nlohmann::ordered_json;

class CliJson : public ::testing::Test {
  protected:
    test::TempDir dir;
    VirtualClock clock;
    std::ostringstream out, err;

    CliJson() {
        State s = test::example_settings();
        put("epm.cfg", s);
        s.devmode = 0, s.devlong = 1, s.pll1pr = 2, s.pll1nm1 = 1234, s.pll1nm2 = 9;
        s.pll1nm3 = 5;
        put("sa.cfg", s);
    }
    void put(const std::string& name, const State& s) {
        test::write_file(dir.path() / name, settings_text(s));
    }
    std::string run(const std::vector<std::string>& args, int expected_status = 0) {
        out.str("");
        err.str("");
        std::vector<std::string_view> views(args.begin(), args.end());
        CliContext context{out, err, clock, nullptr, dir.path()};
        EXPECT_EQ(run_cli(views, context), expected_status) << err.str();
        return out.str();
    }
    std::vector<std::vector<std::string>> rows(const std::string& text) {
        std::vector<std::vector<std::string>> table;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> cells;
            std::istringstream fields(line);
            for (std::string cell; std::getline(fields, cell, '\t');)
                cells.push_back(cell);
            table.push_back(cells);
        }
        return table;
    }
};

TEST_F(CliJson, WordsInJsonAndAsACArrayAreTheWordsOfTheText) {
    for (const char* file : {"epm.cfg", "sa.cfg"}) {
        SCOPED_TRACE(file);
        const auto text = rows(run({"words", file}));
        const Json doc = Json::parse(run({"words", file, "--json"}));
        // Parsing and dumping again can be compared byte for byte only because ordered_json keeps
        // the key order. The two runs also differ in spelling and in option position: --json after
        // the file, --format json before it.
        EXPECT_EQ(run({"words", "--format", "json", file}), doc.dump(2) + "\n");
        EXPECT_EQ(doc["file"], file);
        // Fatal on purpose: the loop indexes a const document, where an element past the end is
        // undefined behaviour instead of a test failure.
        ASSERT_EQ(doc["words"].size(), text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const Json& w = doc["words"][i];
            EXPECT_EQ(w["name"], text[i][0]);
            EXPECT_EQ(w["hex"], text[i][1]);
            // std::stoul with base 16 accepts the 0x prefix, so the numeric value is checked
            // against the printed hex without stripping it.
            EXPECT_EQ(w["value"].get<uint32_t>(), std::stoul(text[i][1], nullptr, 16));
            EXPECT_EQ(w["bits"], text[i][0] == "A1" ? 32 : 24);
        }

        // The C array compiles, and holds each word with its name and length.
        const std::string c = run({"words", file, "--format", "c"});
        for (const auto& row : text) {
            // The row D, 0xA00A24 must appear as {"D", 0xA00A24u, 24}, with the trailing comma;
            // only an A1 row has 32 in place of 24.
            const std::string entry =
                "{\"" + row[0] + "\", " + row[1] + "u, " + (row[0] == "A1" ? "32" : "24") + "},";
            EXPECT_NE(c.find(entry), std::string::npos) << entry << " in\n" << c;
        }
        // The order they must be sent in: D, C, B, A0, or D and A1.
        const std::string order = text[0][0] == "A1" ? "{3, 0}" : "{3, 2, 1, 0}";
        // The numbers are indices into the array of words, which has the order of the printed rows
        // A0, B, C, D, E. So {3, 2, 1, 0} reads D, C, B, A0, while {3, 0} is D followed by the A1
        // word. E, at index 4, is in neither list.
        EXPECT_NE(c.find("zrn5130_send_order[] = " + order + ";"), std::string::npos) << c;
        // main uses both arrays, so neither can draw an unused-variable warning, which -Werror
        // would turn into an error.
        std::ofstream(dir.path() / "words.c")
            << c << "int main(void) { return (int)zrn5130_words[zrn5130_send_order[0]].bits; }\n";
        // Only the syntax and the warnings are checked: nothing is linked or run. The quotes keep
        // a path with blanks in one piece for the shell, and the test needs a cc on the PATH.
        const std::string compile = "cc -std=c99 -Wall -Wextra -Werror -fsyntax-only '" +
                                    (dir.path() / "words.c").string() + "'";
        EXPECT_EQ(std::system(compile.c_str()), 0) << c;
    }
    // Status 2 is the usage error: first a format that does not exist, then two options that ask
    // for different formats at once.
    run({"words", "epm.cfg", "--format", "yaml"}, 2);
    run({"words", "epm.cfg", "--format", "c", "--json"}, 2);
}

// A name that would end the C comment, open another, or carry a line end and
// a line of code, is put in printable and inert; a name that is no UTF-8
// still gives a JSON document.
TEST_F(CliJson, OddFileNamesCannotBreakTheCArrayOrTheJson) {
    // The slashes are real path separators, so this names a file "*.cfg*" two directories down.
    // Together with the asterisks around them they spell a comment end and a comment start, the
    // line feed puts #error at the start of a line, and \x1b[2J is a terminal escape sequence.
    const std::string name = "d*/*x\n#error broken\x1b[2J/*.cfg*";
    fs::create_directories((dir.path() / name).parent_path());
    fs::copy_file(dir.path() / "epm.cfg", dir.path() / name);
    const std::string c = run({"words", name, "--format", "c"});
    EXPECT_EQ(c.find('\x1b'), std::string::npos) << c;
    EXPECT_NE(c.find("/* Programming words of $'d* / *x\\n#error broken\\e[2J/ *.cfg*' (mode EPM)"),
              std::string::npos)
        << c;
    // Had the name got out of its comment, #error or stray tokens would stop the compiler. main is
    // never run; it shows that what follows the comment is still read as code.
    std::ofstream(dir.path() / "odd.c")
        << c << "int main(void) { return zrn5130_send_order[0] == 3 ? 0 : 1; }\n";
    const std::string compile =
        "cc -std=c99 -Wall -Wextra -Werror -fsyntax-only '" + (dir.path() / "odd.c").string() + "'";
    EXPECT_EQ(std::system(compile.c_str()), 0) << c;

    // The byte 0xFF occurs nowhere in valid UTF-8, and the JSON library refuses such a string both
    // when it dumps and when it parses.
    fs::copy_file(dir.path() / "epm.cfg", dir.path() / "\xFF.cfg");
    const Json doc = Json::parse(run({"words", "\xFF.cfg", "--json"}));
    // These three bytes are U+FFFD, the replacement character, standing in for the single bad
    // byte; the rest of the name is unchanged.
    EXPECT_EQ(doc["file"], "\xEF\xBF\xBD.cfg");
    EXPECT_EQ(doc["words"].size(), 5u);
}

TEST_F(CliJson, DecodeInJsonReadsAsTheText) {
    // Known mode, unknown mode with both prescaler readings of an A1 word.
    const std::vector<std::vector<std::string>> cases{
        {"decode", "0xA00A24", "0x9050A1", "0x848078", "0x000708"},
        {"decode", "0x54D2C880", "0xF00000"},
        {"decode", "--mode", "sa7025", "--ref", "12.8", "0xA00A24", "0x54D2C880"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1]);
        const auto text = rows(run(args));
        std::vector<std::string> with_json = args;
        with_json.push_back("--json");
        const Json doc = Json::parse(run(with_json));

        // The word lines: one per reading, its label and FIELD=value pairs.
        std::size_t line = 1;
        for (const Json& w : doc["words"]) {
            for (const Json& r : w["readings"]) {
                ASSERT_LT(line, text.size());
                EXPECT_EQ(text[line][0], w["name"]);
                EXPECT_EQ(text[line][1], w["hex"]);
                std::string fields;
                if (!r["mode"].is_null()) fields += r["mode"].get<std::string>() + ": ";
                if (!r["pr"].is_null()) fields += "PR " + std::to_string(r["pr"].get<int>()) + ": ";
                bool first = true;
                for (const auto& [name, value] : r["fields"].items()) {
                    // The names of the settings, in lower case, as every
                    // other document names its fields; the text has the
                    // word's labels, which are shorter for three.
                    EXPECT_EQ(name, lower(name)) << name;
                    const std::string label = name == "long"                       ? "LG"
                                              : name == "test"                     ? "T"
                                              : name == "fmod" && w["name"] == "D" ? "FM"
                                                                                   : upper(name);
                    fields += (first ? "" : " ") + label + "=" + std::to_string(value.get<int>());
                    first = false;
                }
                EXPECT_EQ(text[line][2], fields);
                ++line;
            }
        }
        EXPECT_EQ(text[line][0], "reference");
        EXPECT_EQ(text[line][1], std::to_string(doc["reference_mhz"].get<double>()) + " MHz");
        for (const char* loop : {"pll1", "pll2"}) {
            ++line;
            const Json& l = doc[loop];
            if (!l["missing"].is_null()) {
                EXPECT_EQ(text[line][1], "no frequency: " + l["missing"].get<std::string>());
            } else {
                char pd[64];
                std::snprintf(pd, sizeof pd, "PD=%.6f kHz", l["pd_khz"].get<double>());
                EXPECT_EQ(text[line][1], pd);
            }
        }
    }
}

TEST_F(CliJson, SolveInJsonReportsAsTheText) {
    const std::string text = run({"solve", "epm.cfg"});
    const Json doc = Json::parse(run({"solve", "epm.cfg", "--json"}));
    for (const char* loop : {"pll1", "pll2"}) {
        const Json& l = doc[loop];
        EXPECT_TRUE(l["solved"].get<bool>());
        for (const Json& line : l["report"])
            EXPECT_NE(text.find(line.get<std::string>() + "\n"), std::string::npos) << line;
        char summary[128];
        std::snprintf(summary, sizeof summary,
                      "wanted %.6f MHz\tprogrammed %.6f MHz\tdifference %+.3f Hz",
                      l["wanted_mhz"].get<double>(), l["programmed_mhz"].get<double>(),
                      l["error_hz"].get<double>());
        EXPECT_NE(text.find(summary), std::string::npos) << summary << " in\n" << text;
    }
    // A loop without a solution: exit 1 either way, and no programmed value.
    State s;
    s.devmode = 1, s.pll1vcofreq = 900.0, s.devreffreq = 10.0, s.devnr = 0;
    put("none.cfg", s);
    const Json none = Json::parse(run({"solve", "none.cfg", "--json"}, 1));
    EXPECT_FALSE(none["pll1"]["solved"].get<bool>());
    EXPECT_TRUE(none["pll1"]["fits"].is_null());
    EXPECT_TRUE(none["pll1"]["programmed_mhz"].is_null());
    EXPECT_TRUE(doc["pll1"]["fits"].get<bool>());

    // Counts beyond their fields: a programmed frequency, but neither fits
    // nor solved, and exit 1.
    State wide = s;
    wide.devnr = 4000, wide.pll1vcofreq = 655.5, wide.pll1fmod = 8;  // N 262200
    put("wide.cfg", wide);
    const Json beyond = Json::parse(run({"solve", "wide.cfg", "--json"}, 1));
    EXPECT_FALSE(beyond["pll1"]["fits"].get<bool>());
    EXPECT_FALSE(beyond["pll1"]["solved"].get<bool>());
    EXPECT_FALSE(beyond["pll1"]["programmed_mhz"].is_null());
}

// Sweep in JSON Lines: each line the CSV row of the same channel, keyed by
// the header, empty cells null and yes/no booleans.
TEST_F(CliJson, SweepInJsonLinesIsTheCsvRowByRow) {
    // The step is in kHz and both ends are included: 250 kHz in steps of 50 makes 5 steps and so 6
    // channels. Not all of them can be solved, hence status 1 from both runs.
    const std::vector<std::string> args{"sweep", "epm.cfg", "--from", "900",
                                        "--to",  "900.25",  "--step", "50"};
    std::vector<std::vector<std::string>> csv;
    {
        std::istringstream text(run(args, 1));
        for (std::string line; std::getline(text, line);) {
            std::vector<std::string> cells;
            std::size_t from = 0;
            // Cut by hand and not with std::getline, because an empty last cell must be kept:
            // "900.05,,no," has to give four cells, the last one pushed after the loop. Each comma
            // separates, so a quoted cell holding a comma would be cut too.
            for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos;
                 from = comma + 1)
                cells.push_back(line.substr(from, comma - from));
            cells.push_back(line.substr(from));
            csv.push_back(cells);
        }
    }
    std::vector<std::string> with_json = args;
    with_json.push_back("--json");
    std::istringstream lines(run(with_json, 1));
    // Starts at 1 to pass over the CSV header, which JSON Lines does not have. A surplus JSON line
    // stops at the assertion, and a lacking one shows in the comparison with csv.size() at the
    // end.
    std::size_t row = 1;
    for (std::string line; std::getline(lines, line); ++row) {
        ASSERT_LT(row, csv.size());
        const Json object = Json::parse(line);
        ASSERT_EQ(object.size(), csv[0].size());
        std::size_t i = 0;
        for (const auto& [key, value] : object.items()) {
            EXPECT_EQ(key, csv[0][i]);
            const std::string& cell = csv[row][i];
            if (value.is_null()) {
                EXPECT_EQ(cell, "") << key;
            } else if (value.is_boolean()) {
                EXPECT_EQ(cell, value.get<bool>() ? "yes" : "no") << key;
            } else {
                // The JSON number at full precision, the CSV to its digits.
                const std::size_t point = cell.find('.');
                // "900.050000" has 10 characters with the point at index 3, so 6 decimals and a
                // tolerance of half a millionth. A cell without a point has 0 decimals and allows
                // 0.5.
                const int decimals =
                    point == std::string::npos ? 0 : static_cast<int>(cell.size() - point - 1);
                EXPECT_NEAR(value.get<double>(), std::stod(cell), 0.5 * std::pow(10.0, -decimals))
                    << key;
            }
            ++i;
        }
    }
    EXPECT_EQ(row, csv.size());
    EXPECT_EQ(row, 7u);  // the header and six channels, some unsolved
}

// Plan in JSON: the plans of the table, rank by rank, and the nearest
// frequencies when none reaches the wanted one.
TEST_F(CliJson, PlanInJsonHoldsThePlansOfTheTable) {
    const std::vector<std::string> args{"plan", "epm.cfg", "--vco", "900.025", "--limit", "3"};
    const std::string text = run(args);
    std::vector<std::string> with_json = args;
    with_json.push_back("--json");
    const Json doc = Json::parse(run(with_json));
    ASSERT_EQ(doc["plans"].size(), 3u);
    EXPECT_NE(text.find(std::to_string(doc["exact"].get<int>()) + " settings reach it exactly, " +
                        std::to_string(doc["fitting"].get<int>()) + " with counts that fit"),
              std::string::npos)
        << text;
    // The table: a header line from "rank", then a row a plan, in columns.
    std::vector<std::map<std::string, std::string>> table;
    {
        std::istringstream rows_text(text.substr(text.find("rank ")));
        std::vector<std::string> names;
        for (std::string line; std::getline(rows_text, line);) {
            std::istringstream words(line);
            const std::vector<std::string> cells{std::istream_iterator<std::string>(words), {}};
            if (names.empty()) {
                names = cells;
                continue;
            }
            std::map<std::string, std::string> row;
            for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i)
                row[names[i]] = cells[i];
            table.push_back(row);
        }
    }
    ASSERT_EQ(table.size(), 3u) << text;
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& p = doc["plans"][i];
        const Json& m = p["pll1"];
        auto& row = table[i];
        EXPECT_EQ(row["rank"], std::to_string(i + 1));
        EXPECT_EQ(row["mode"], m["mode"]);
        EXPECT_EQ(row["nr"], std::to_string(p["nr"].get<int>()));
        EXPECT_EQ(row["mod"], std::to_string(m["modulus"].get<int>()));
        EXPECT_EQ(row["n"], std::to_string(m["n"].get<int>()));
        EXPECT_EQ(row["nf"], std::to_string(m["nf"].get<int>()));
        EXPECT_DOUBLE_EQ(std::stod(row["pd_khz"]), m["pd_khz"].get<double>());
        EXPECT_DOUBLE_EQ(std::stod(row["mhz"]), m["programmed_mhz"].get<double>());
        EXPECT_EQ(row["fits"], p["fits"].get<bool>() ? "yes" : "no");
    }

    const Json off =
        Json::parse(run({"plan", "epm.cfg", "--vco", "900.0123", "--nr", "1-500", "--json"}, 1));
    EXPECT_EQ(off["exact"], 0);
    const Json& best = off["nearest"]["pll1"]["best"];
    EXPECT_LT(best["below"]["pll1"]["programmed_mhz"].get<double>(), 900.0123);
    EXPECT_GT(best["above"]["pll1"]["programmed_mhz"].get<double>(), 900.0123);
}

// Every key of a document and of the objects within it.
void collect_keys(const Json& j, std::set<std::string>& keys) {
    // Numbers, strings, booleans and null match neither branch, which ends the recursion. All
    // levels go into the one set, so a key's place is lost: it shows that a name is used somewhere
    // in the document, not where.
    if (j.is_object()) {
        for (const auto& [key, value] : j.items()) {
            keys.insert(key);
            collect_keys(value, keys);
        }
    } else if (j.is_array()) {
        for (const Json& e : j)
            collect_keys(e, keys);
    }
}

// One quantity, one name, in every command's JSON: the wanted and the
// programmed frequency and the error of a loop, its counts; all lower case.
TEST_F(CliJson, EveryCommandNamesTheSameQuantityAlike) {
    const auto keys_of = [&](const std::vector<std::string>& args, int status) {
        std::set<std::string> keys;
        std::istringstream lines(run(args, status));
        // One document, or JSON Lines.
        for (std::string line, doc; std::getline(lines, line);) {
            doc += line + "\n";
            if (Json::accept(doc)) {
                collect_keys(Json::parse(doc), keys);
                doc.clear();
            }
        }
        return keys;
    };
    const auto solve = keys_of({"solve", "epm.cfg", "--json"}, 0);
    // Mode SA7025 at 900.025 MHz from a 200 kHz phase detector, modulus 8.
    {
        State s = test::example_settings();
        s.devmode = 0, s.devnr = 50, s.pll1fmod = 1, s.pll1pr = 2, s.pll1vcofreq = 900.025;
        s.pll2pa = 1;
        put("sa_solved.cfg", s);
    }
    const auto solve_sa = keys_of({"solve", "sa_solved.cfg", "--json"}, 0);
    const auto sweep = keys_of(
        {"sweep", "epm.cfg", "--from", "900", "--to", "900.1", "--step", "50", "--json"}, 1);
    const auto plan = keys_of({"plan", "epm.cfg", "--vco", "900.025", "--aux", "80", "--json"}, 0);
    const auto plan_off = keys_of(
        {"plan", "epm.cfg", "--vco", "900.0123", "--nr", "1-500", "--mode", "both", "--json"}, 1);
    const auto decode =
        keys_of({"decode", "0xA00A24", "0x9050A1", "0x848078", "0x000708", "--json"}, 0);
    const auto words = keys_of({"words", "epm.cfg", "--json"}, 0);
    const auto send = keys_of({"send", "epm.cfg", "--simulate", "--json"}, 0);

    for (const auto* keys : {&solve, &sweep, &plan, &decode})
        EXPECT_TRUE(keys->contains("programmed_mhz"));
    for (const auto* keys : {&solve, &sweep, &plan}) {
        EXPECT_TRUE(keys->contains("wanted_mhz"));
        EXPECT_TRUE(keys->contains("error_hz"));
        EXPECT_TRUE(keys->contains("nf"));
        EXPECT_TRUE(keys->contains("fits"));
    }
    for (const auto* keys : {&solve, &sweep, &plan, &decode})
        EXPECT_TRUE(keys->contains("n"));
    EXPECT_TRUE(solve_sa.contains("nm1") && solve_sa.contains("nm3"));
    EXPECT_TRUE(solve.contains("na") && plan.contains("na") && decode.contains("na"));
    EXPECT_TRUE(plan.contains("pd_khz") && decode.contains("pd_khz"));
    EXPECT_TRUE(plan.contains("reference_mhz") && decode.contains("reference_mhz"));
    EXPECT_TRUE(words.contains("mode") && solve.contains("mode") && decode.contains("mode"));
    EXPECT_TRUE(send.contains("lock_ms") && sweep.contains("solved") && solve.contains("solved"));
    for (const auto* keys : {&solve, &solve_sa, &sweep, &plan, &plan_off, &decode, &words, &send}) {
        for (const std::string& key : *keys) {
            EXPECT_EQ(key, lower(key)) << key;
            for (const char* old : {"difference_hz", "vco_mhz", "mhz", "aux_mhz"})
                EXPECT_NE(key, old);
        }
    }
}

// solve gives the counts it stored as fields, not only inside its report.
TEST_F(CliJson, SolveGivesTheCountsAsFields) {
    const Json epm = Json::parse(run({"solve", "epm.cfg", "--json"}));
    EXPECT_EQ(epm["mode"], "EPM");
    EXPECT_EQ(epm["pll1"]["n"], 900);
    EXPECT_EQ(epm["pll1"]["nf"], 0);
    EXPECT_FALSE(epm["pll1"].contains("nm1"));
    EXPECT_EQ(epm["pll2"]["na"], 80);
    // Compared exactly, without a tolerance: N 900 with nf 0 meets the wanted frequency, and no
    // rounding remainder may show as an error.
    EXPECT_EQ(epm["pll1"]["error_hz"], 0.0);
}

}  // namespace
}  // namespace zrn
