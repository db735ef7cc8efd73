// Every command's --json output read against the one schema of
// tests/json_output.schema.json: each object with all its keys and no
// others, null for a value that is not there, the loops named pll1 and
// pll2, the fields by their settings' names.  The manual page and README
// name every key the schema has.
#include "support/json_schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fake_ppdev.h"

namespace zrn {
namespace {

using nlohmann::json;
using test::output_faults;

std::string faults_text(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& f : faults)
        text += f + "\n";
    return text;
}

// The validator itself: each keyword the schema uses finds what it is for.
TEST(JsonSchema, TheValidatorFindsEachKindOfFault) {
    const json root = json::parse(R"({"$defs": {"n": {"type": ["integer", "null"]}}})");
    const json object = json::parse(R"({
        "type": "object", "additionalProperties": false, "required": ["a", "b"],
        "properties": {"a": {"$ref": "#/$defs/n"}, "b": {"enum": ["x", "y"]},
                       "c": {"type": "array", "minItems": 1, "items": {"const": 1}}},
        "oneOf": [{"properties": {"a": {"type": "null"}}}, {"properties": {"b": {"const": "y"}}}],
        "not": {"required": ["c"], "properties": {"c": {"minItems": 3}}}})");
    const struct {
        const char* document;
        std::size_t faults;
    } cases[] = {
        {R"({"a": 1, "b": "y"})", 0},
        {R"({"a": null, "b": "x", "c": [1]})", 0},
        {R"({"a": 1.5, "b": "y"})", 1},                // type, through $ref
        {R"({"b": "y"})", 2},                          // required; oneOf then matches two
        {R"({"a": 1, "b": "y", "d": 0})", 1},          // additionalProperties
        {R"({"a": 1, "b": "z"})", 2},                  // enum; and oneOf matches none
        {R"({"a": null, "b": "y"})", 1},               // oneOf matches two
        {R"({"a": 1, "b": "y", "c": []})", 1},         // minItems
        {R"({"a": 1, "b": "y", "c": [1, 2]})", 1},     // items, const
        {R"({"a": 1, "b": "y", "c": [1, 1, 1]})", 1},  // not
        {R"([1])", 1},                                 // type of the whole
    };
    for (const auto& c : cases) {
        const auto faults = test::schema_faults(root, object, json::parse(c.document));
        EXPECT_EQ(faults.size(), c.faults) << c.document << "\n" << faults_text(faults);
    }
    // A keyword it does not check is a fault, so the schema cannot promise more.
    EXPECT_EQ(test::schema_faults(root, json::parse(R"({"pattern": "^a"})"), json("a")).size(), 1u);
}

// The example in both modes (the SA7025 one with the 32-bit A word too), a
// loop without a solution, counts beyond their fields, a board that does
// not lock.
class JsonOutput : public test::Cli {
  protected:
    JsonOutput() {
        save_example("epm.cfg");
        State sa = test::sa7025();
        save("sa.cfg", sa);
        sa.devlong = 1;
        save("sa_long.cfg", sa);
        State none;
        none.devmode = 1, none.pll1vcofreq = 900.0, none.devreffreq = 10.0, none.devnr = 0;
        save("none.cfg", none);
        State wide = none;
        wide.devnr = 4000, wide.pll1vcofreq = 655.5, wide.pll1fmod = 8;  // N 262200
        save("wide.cfg", wide);
        State no_pump = test::example();
        no_pump.pll1cn = 0;
        save("cn0.cfg", no_pump);
    }
    // The documents a command prints: one, or one a line with sweep; links
    // looks for its devices in places.
    std::vector<json> documents(const std::vector<std::string>& args, int status,
                                const LinkPlaces* places = nullptr) {
        if (places) {
            out.str("");
            err.str("");
            std::vector<std::string_view> views(args.begin(), args.end());
            CliContext context{out, err, clock, nullptr, dir.path()};
            context.link_places = *places;
            EXPECT_EQ(run_cli(views, context), status) << err.str();
        } else {
            EXPECT_EQ(run(args), status) << err.str();
        }
        std::vector<json> docs;
        if (args[0] == "sweep") {
            for (const std::string& line : lines())
                docs.push_back(json::parse(line));
        } else {
            docs.push_back(json::parse(out.str()));
        }
        return docs;
    }
    // Runs a command and reads each document against the definition.
    void expect_matches(const std::vector<std::string>& args, int status,
                        const std::string& definition, const LinkPlaces* places = nullptr) {
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const auto docs = documents(args, status, places);
        ASSERT_FALSE(docs.empty());
        for (const json& doc : docs)
            EXPECT_EQ(faults_text(output_faults(doc, definition)), "") << doc.dump(2);
    }
};

TEST_F(JsonOutput, EveryCommandMatchesTheSchema) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* definition;
    } cases[] = {
        {{"words", "epm.cfg", "--json"}, 0, "words"},
        {{"words", "sa_long.cfg", "--format", "json"}, 0, "words"},
        // Solved, in both modes; no solution; counts beyond their fields.
        {{"solve", "epm.cfg", "--json"}, 0, "solve"},
        {{"solve", "sa.cfg", "--json"}, 0, "solve"},
        {{"solve", "none.cfg", "--json"}, 1, "solve"},
        {{"solve", "wide.cfg", "--json"}, 1, "solve"},
        // Known mode; unknown, with both layouts and prescalers; the SA7025
        // D word with its FM and LG flags and the E word's T; one word alone.
        {{"decode", "0xA00A24", "0x9050A1", "0x848078", "0x000708", "--json"}, 0, "decode"},
        {{"decode", "0x54D2C880", "0xF00000", "--json"}, 0, "decode"},
        {{"decode", "--mode", "sa7025", "0xA00A27", "0x54D2C880", "0xF00003", "--json"},
         0,
         "decode"},
        {{"decode", "0x000708", "--mode", "epm", "--json"}, 0, "decode"},
        // Locked and not; given words; repeated, locked and not.
        {{"send", "epm.cfg", "--simulate", "--json"}, 0, "send"},
        {{"send", "cn0.cfg", "--simulate", "--wait-lock", "5", "--json"}, 1, "send"},
        {{"send", "--words", "A=000708,B=848078,C=9050A1,D=A00A24", "--simulate", "--json"},
         0,
         "send"},
        {{"send", "epm.cfg", "--simulate", "--repeat", "3", "--json"}, 0, "send_repeat"},
        {{"send", "cn0.cfg", "--simulate", "--repeat", "2", "--wait-lock", "5", "--json"},
         1,
         "send_repeat"},
        // Channels solved and not, in both modes; sent, locked or not, and
        // not sent.
        {{"sweep", "epm.cfg", "--from", "900", "--to", "900.25", "--step", "50", "--json"},
         1,
         "sweep_row_plain"},
        {{"sweep", "sa.cfg", "--from", "900", "--to", "900.05", "--step", "10", "--json"},
         1,
         "sweep_row_plain"},
        {{"sweep", "epm.cfg", "--from", "999.875", "--to", "1000.25", "--step", "62.5", "--send",
          "--simulate", "--dwell", "50", "--json"},
         1,
         "sweep_row_sending"},
        // One loop, the other, both; nearest only; no setting for both;
        // mode SA7025 and both modes.
        {{"plan", "epm.cfg", "--vco", "900.025", "--limit", "3", "--json"}, 0, "plan"},
        {{"plan", "epm.cfg", "--aux", "80", "--limit", "2", "--json"}, 0, "plan"},
        {{"plan", "epm.cfg", "--vco", "900.025", "--aux", "80", "--limit", "2", "--json"},
         0,
         "plan"},
        {{"plan", "epm.cfg", "--vco", "900.0123", "--nr", "1-500", "--mode", "both", "--json"},
         1,
         "plan"},
        {{"plan", "epm.cfg", "--vco", "900.0123", "--aux", "80", "--nr", "1-500", "--json"},
         1,
         "plan"},
        {{"plan", "sa.cfg", "--vco", "900.025", "--mode", "sa7025", "--limit", "2", "--json"},
         0,
         "plan"},
    };
    for (const auto& c : cases)
        expect_matches(c.args, c.status, c.definition);

    fake::EmulatedPorts ports_here(dir.path() / "machine", {0x378, 0xE010});
    const LinkPlaces ports{ports_here.proc_dir(), ports_here.device_prefix(), dir.path().string()};
    expect_matches({"links", "--json"}, 0, "links", &ports);
    const LinkPlaces nothing{(dir.path() / "none").string(), "/nonexistent/parport",
                             (dir.path() / "none").string()};
    expect_matches({"links", "--json"}, 0, "links", &nothing);
}

// The cases above reach every shape the schema allows: a sweep that sends
// has a channel sent and locked, one sent and not locked, and one not
// sent, which has no locked; plan's nulls are there.
TEST_F(JsonOutput, TheCasesReachTheShapesThatDiffer) {
    const auto rows =
        documents({"sweep", "epm.cfg", "--from", "999.875", "--to", "1000.25", "--step", "62.5",
                   "--send", "--simulate", "--dwell", "50", "--json"},
                  1);
    std::set<std::string> seen;
    for (const json& r : rows) {
        seen.insert(!r.contains("locked")     ? "not sent"
                    : r["locked"].get<bool>() ? "locked"
                                              : "unlocked");
        if (!r.contains("locked")) {
            EXPECT_TRUE(r["lock_ms"].is_null());
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"locked", "unlocked", "not sent"}));

    const json aux_only = documents({"plan", "epm.cfg", "--aux", "80", "--json"}, 0)[0];
    EXPECT_TRUE(aux_only["pll1"].is_null());
    EXPECT_TRUE(aux_only["plans"][0]["pll1"].is_null());
    EXPECT_FALSE(aux_only["plans"][0]["pll2"].is_null());
    EXPECT_TRUE(aux_only["nearest"]["pll2"].is_null());
    EXPECT_TRUE(aux_only["alone_nrs"].is_null());
    const json apart = documents(
        {"plan", "epm.cfg", "--vco", "900.0123", "--aux", "80", "--nr", "1-500", "--json"}, 1)[0];
    EXPECT_FALSE(apart["alone_nrs"].is_null());

    const json none = documents({"solve", "none.cfg", "--json"}, 1)[0];
    EXPECT_TRUE(none["pll1"]["n"].is_null());
    EXPECT_TRUE(none["pll1"]["programmed_mhz"].is_null());

    const json flags =
        documents({"decode", "--mode", "sa7025", "0xA00A27", "0xF00003", "--json"}, 0)[0];
    EXPECT_EQ(flags["words"][0]["readings"][0]["fields"]["fmod"], 1);
    EXPECT_EQ(flags["words"][0]["readings"][0]["fields"]["long"], 1);
    EXPECT_EQ(flags["words"][1]["readings"][0]["fields"]["test"], 3);
}

// The shapes of before are refused: the schema is no formality.
TEST_F(JsonOutput, TheOldShapesDoNotMatch) {
    json plan = documents({"plan", "epm.cfg", "--vco", "900.025", "--json"}, 0)[0];
    plan["plans"][0]["main"] = plan["plans"][0]["pll1"];
    plan["plans"][0].erase("pll1");
    EXPECT_NE(output_faults(plan, "plan"), std::vector<std::string>{});

    json solve = documents({"solve", "none.cfg", "--json"}, 1)[0];
    solve["pll1"].erase("programmed_mhz");
    EXPECT_NE(output_faults(solve, "solve"), std::vector<std::string>{});

    const json repeat = json::parse(R"({"file": "epm.cfg", "sends": 2, "locked": true,
        "locked_sends": 2, "lock_ms": [20.0, 10.0], "lock_ms_min": 10.0,
        "lock_ms_median": 15.0, "lock_ms_max": 20.0})");
    EXPECT_NE(output_faults(repeat, "send_repeat"), std::vector<std::string>{});

    json decode = documents({"decode", "--mode", "sa7025", "0xA00A27", "--json"}, 0)[0];
    decode["words"][0]["readings"][0]["fields"]["fm"] = 1;
    EXPECT_NE(output_faults(decode, "decode"), std::vector<std::string>{});

    json row = documents({"sweep", "epm.cfg", "--from", "900.1", "--to", "900.1", "--step", "1",
                          "--send", "--simulate", "--dwell", "50", "--json"},
                         1)[0];
    ASSERT_FALSE(row["solved"].get<bool>());
    row["locked"] = false;
    EXPECT_NE(output_faults(row, "sweep_row_sending"), std::vector<std::string>{});
}

// Every key of a schema, under properties and required, at any depth.
void schema_keys(const json& schema, std::set<std::string>& keys) {
    if (schema.is_object()) {
        for (const auto& [word, value] : schema.items()) {
            if (word == "properties") {
                for (const auto& [key, sub] : value.items())
                    keys.insert(key);
            }
            schema_keys(value, keys);
        }
    } else if (schema.is_array()) {
        for (const json& e : schema)
            schema_keys(e, keys);
    }
}

// The text between two markers of a file of the source tree.
std::string section(const std::string& file, const std::string& from, const std::string& to) {
    const std::string text = test::read_file(std::filesystem::path(ZRN_SOURCE) / file);
    const auto start = text.find(from);
    EXPECT_NE(start, std::string::npos) << from << " in " << file;
    if (start == std::string::npos) return "";
    return text.substr(start, text.find(to, start + from.size()) - start);
}

// The manual page's JSON section and README's "Machine-readable output"
// name every key the schema allows, in double quotes or backticks.
TEST(JsonSchemaDocs, TheManualAndReadmeNameEveryKey) {
    std::set<std::string> keys;
    schema_keys(test::output_schema(), keys);
    ASSERT_GT(keys.size(), 50u);
    const std::string man = section("doc/zrn5130.1", ".SS JSON output", "\n.SH ");
    const std::string readme = section("README.md", "### Machine-readable output", "\n### ");
    for (const std::string& key : keys) {
        EXPECT_NE(man.find("\"" + key + "\""), std::string::npos) << key << " in the manual";
        EXPECT_TRUE(readme.find("`" + key + "`") != std::string::npos ||
                    readme.find("\"" + key + "\"") != std::string::npos)
            << key << " in README";
    }
    // The renamed ones are gone from both.
    for (const char* old : {"\"main\"", "\"aux\"", "\"fm\"", "\"lg\"", "\"t\""}) {
        EXPECT_EQ(man.find(old), std::string::npos) << old;
        EXPECT_EQ(readme.find(old), std::string::npos) << old;
    }
}

}  // namespace
}  // namespace zrn
