// The plan subcommand, run in-process on the example settings: the table,
// the constraints, the nearest frequencies, bad input, and a saved plan that
// solve then agrees with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "core/settings_file.h"
#include "core/state.h"
#include "harness.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

class PlanCommand : public ::testing::Test {
  protected:
    test::TempDir dir;
    VirtualClock clock;
    std::ostringstream out, err;

    void SetUp() override { save("ex.cfg", example()); }

    // The settings of the example init.cfg: mode EPM, reference 10 MHz, NR
    // 10, FMOD 8, N 900; the auxiliary loop at 80 MHz with NA 80 and PA 1.
    static State example() { return test::example_settings(); }
    void save(const std::string& name, const State& s) {
        test::write_file(dir.path() / name, settings_text(s));
    }
    std::string read(const std::string& name) const { return test::read_file(dir.path() / name); }
    int run(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        std::vector<std::string_view> views(args.begin(), args.end());
        CliContext context{out, err, clock, [] { return std::unique_ptr<PortIo>(); }, dir.path()};
        return run_cli(views, context);
    }
    // The cells of the table row whose first cell is `first`, by column name.
    std::map<std::string, std::string> row(const std::string& first) const {
        std::istringstream in(out.str());
        std::vector<std::string> header;
        for (std::string line; std::getline(in, line);) {
            std::istringstream cells(line);
            std::vector<std::string> words{std::istream_iterator<std::string>(cells), {}};
            if (words.empty()) continue;
            if (words[0] == "rank" || words[0] == "nearest") header = words;
            // "present below" and the like are two words.
            if (words.size() > header.size() && !header.empty()) {
                words[0] += " " + words[1];
                words.erase(words.begin() + 1);
            }
            if (words[0] != first || header.empty()) continue;
            std::map<std::string, std::string> cells_by_name;
            for (std::size_t i = 0; i < words.size() && i < header.size(); ++i)
                cells_by_name[header[i]] = words[i];
            return cells_by_name;
        }
        return {};
    }
};

TEST_F(PlanCommand, PrintsTheBestPlansAsATable) {
    EXPECT_EQ(run({"plan", "ex.cfg", "--vco", "900.025", "--limit", "3"}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "Reference 10 MHz\n"
              "PLL1 900.025 MHz, SM 0 (REF), mode EPM\n"
              "461 settings reach it exactly, 460 with counts that fit; the best 3:\n"
              "rank  mode  nr  pd_khz   mod  n     nf  spur_khz  mhz         error_hz  fits\n"
              "1     EPM   25  400.000  16   2250  1   25.000    900.025000  +0.000    yes\n"
              "2     EPM   40  250.000  10   3600  1   25.000    900.025000  +0.000    yes\n"
              "3     EPM   50  200.000  8    4500  1   25.000    900.025000  +0.000    yes\n");
    EXPECT_EQ(err.str(), "");
}

// Each constraint changes which plan comes first.
TEST_F(PlanCommand, ConstraintsChooseTheBestPlan) {
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, std::string> first;
    };
    const std::vector<Case> cases{
        {{}, {{"nr", "25"}, {"mod", "16"}, {"n", "2250"}, {"nf", "1"}}},
        {{"--pd-max", "300"}, {{"nr", "40"}, {"pd_khz", "250.000"}, {"mod", "10"}}},
        {{"--fmod", "1-8"}, {{"nr", "50"}, {"mod", "8"}, {"nf", "1"}}},
        {{"--nr", "60-100"}, {{"nr", "75"}, {"mod", "16"}, {"n", "6750"}}},
        // A raster of 12.5 kHz needs a spacing that divides it.
        {{"--raster", "12.5"}, {{"nr", "50"}, {"mod", "16"}, {"spur_khz", "12.500"}}},
        // The worked example of mode SA7025, and the 64/65 split beside it.
        {{"--mode", "sa7025", "--pr", "2"},
         {{"mode", "SA7025"}, {"nr", "50"}, {"pr", "2"}, {"nm1", "62"}, {"nm2", "4"}, {"nm3", "1"}}},
        {{"--mode", "SA7025", "--pr", "1"},
         {{"nr", "50"}, {"pr", "1"}, {"nm1", "48"}, {"nm2", "20"}, {"nm3", "0"}}},
        // Both modes alike at NR 50 and modulus 8: the file's mode first.
        {{"--mode", "both", "--fmod", "8"}, {{"mode", "EPM"}, {"nr", "50"}, {"n", "4500"}}},
        {{"--aux", "80.5"},
         {{"nr", "40"}, {"mod", "10"}, {"na", "322"}, {"aux_mhz", "80.500000"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"plan", "ex.cfg", "--vco", "900.025"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options.empty() ? "none" : c.options[0] + " " + c.options.back());
        ASSERT_EQ(run(args), 0) << err.str();
        const auto first = row("1");
        for (const auto& [column, value] : c.first)
            EXPECT_EQ(first.count(column) ? first.at(column) : "(missing)", value) << column;
    }
}

TEST_F(PlanCommand, GivesTheNearestFrequenciesWhenNothingIsReached) {
    EXPECT_EQ(run({"plan", "ex.cfg", "--vco", "900.0123", "--nr", "1-300"}), 1);
    EXPECT_NE(out.str().find("No setting the constraints allow reaches it exactly.\n"), std::string::npos) << out.str();
    EXPECT_EQ(row("present below")["mhz"], "900.000000");
    EXPECT_EQ(row("present below")["error_hz"], "-12300.000");
    EXPECT_EQ(row("present above")["mhz"], "900.125000");
    EXPECT_EQ(row("best below")["mhz"], "900.012295082");
    EXPECT_EQ(row("best below")["nr"], "244");
    EXPECT_EQ(row("best above")["mhz"], "900.012300123");
    EXPECT_EQ(row("best above")["error_hz"], "+0.123");

    // The auxiliary loop alone, with the file's PA 1: whole MHz at NR 10.
    EXPECT_EQ(run({"plan", "ex.cfg", "--aux", "80.4", "--nr", "10"}), 1);
    EXPECT_EQ(row("present below")["na"], "80");
    EXPECT_EQ(row("best above")["aux_mhz"], "81.000000");
}

TEST_F(PlanCommand, RefusesBadInput) {
    State mode2 = example(), sm5 = example(), no_ref = example();
    mode2.devmode = 2;
    sm5.pll1sm = 5;
    no_ref.devreffreq = 0.0;
    save("mode2.cfg", mode2);
    save("sm5.cfg", sm5);
    save("noref.cfg", no_ref);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"ex.cfg"}, "needs --vco or --aux"},
        {{"ex.cfg", "--vco", "abc"}, "--vco needs MHz above 0"},
        {{"ex.cfg", "--vco", "0"}, "--vco needs MHz above 0"},
        {{"ex.cfg", "--vco", "2000.001"}, "--vco needs MHz above 0"},
        {{"ex.cfg", "--vco", "900.0000000001"}, "to 9 decimals"},
        {{"ex.cfg", "--aux", "-80"}, "--aux needs MHz"},
        {{"ex.cfg", "--vco", "900", "--nr", "0"}, "--nr needs N or LO-HI within 1-4095"},
        {{"ex.cfg", "--vco", "900", "--nr", "9-3"}, "--nr needs"},
        {{"ex.cfg", "--vco", "900", "--nr", "1-5000"}, "--nr needs"},
        {{"ex.cfg", "--vco", "900", "--fmod", "17"}, "--fmod needs N or LO-HI within 1-16"},
        {{"ex.cfg", "--vco", "900", "--pr", "3"}, "--pr needs 1 or 2"},
        {{"ex.cfg", "--vco", "900", "--mode", "sa7025", "--fmod", "6-7"}, "moduli 5 and 8 only"},
        {{"ex.cfg", "--vco", "900", "--mode", "fast"}, "--mode needs sa7025, epm or both"},
        {{"ex.cfg", "--vco", "900", "--limit", "0"}, "--limit needs a count"},
        {{"ex.cfg", "--vco", "900", "--pd-max", "0"}, "--pd-max needs kHz above 0"},
        {{"ex.cfg", "--aux", "80", "--raster", "25"}, "--raster goes with --vco"},
        {{"ex.cfg", "--vco", "900.0125", "--save", "out.cfg"}, "--save needs whole kHz"},
        {{"ex.cfg", "--vco", "900", "--speed", "2"}, "unknown option --speed"},
        {{"missing.cfg", "--vco", "900"}, "missing.cfg: cannot be opened"},
        {{"mode2.cfg", "--vco", "900"}, "device mode 2 is neither SA7025 nor EPM"},
        {{"sm5.cfg", "--vco", "900"}, "sm5.cfg: SM must be 0 to 3"},
        {{"noref.cfg", "--vco", "900"}, "the reference 0 MHz is not above 0"},
    };
    for (const auto& [options, reason] : cases) {
        std::vector<std::string> args{"plan"};
        args.insert(args.end(), options.begin(), options.end());
        SCOPED_TRACE(reason);
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(err.str().find(reason), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out.cfg"));
    // The mode named on the command line stands in for the file's.
    EXPECT_EQ(run({"plan", "mode2.cfg", "--vco", "900", "--mode", "epm", "--limit", "1"}), 0);
}

TEST_F(PlanCommand, HelpExplainsEveryConstraint) {
    EXPECT_EQ(run({"plan", "--help"}), 0);
    EXPECT_TRUE(out.str().starts_with("Usage: zrn5130 plan FILE")) << out.str();
    for (const char* option : {"--vco", "--aux", "--nr", "--fmod", "--pr", "--raster", "--pd-max",
                               "--mode", "--limit", "--save", "Exit status"})
        EXPECT_NE(out.str().find(option), std::string::npos) << option;
}

// A saved plan is the file with the plan in it, and solve on it finds the
// same counts and the wanted frequencies, in either mode.
TEST_F(PlanCommand, SolveAgreesWithASavedPlan) {
    ASSERT_EQ(run({"plan", "ex.cfg", "--vco", "900.025", "--aux", "80.5", "--save", "out.cfg"}), 0)
        << err.str();
    State planned = example();
    planned.devnr = 40, planned.pll1fmod = 10, planned.pll1n = 3600, planned.pll1nf = 1;
    planned.pll1vcofreq = 900.025, planned.pll2na = 322, planned.pll2vcofreq = 80.5;
    EXPECT_EQ(read("out.cfg"), settings_text(planned));
    EXPECT_EQ(err.str(), "");

    struct Case {
        std::vector<std::string> plan;
        std::vector<std::string> expected;  // lines solve prints
    };
    const std::vector<Case> cases{
        {{"--vco", "900.025", "--aux", "80.5"},
         {"The accumulator numerator value (NF) = 1", " N = 3600", "PLL#2 Counter Value = 322",
          "PLL1\twanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz",
          "PLL2\twanted 80.500000 MHz\tprogrammed 80.500000 MHz\tdifference +0.000 Hz"}},
        {{"--vco", "900.025", "--mode", "sa7025", "--pr", "2"},
         {"64-modulus count (NM1) = 62  65-modulus count (NM2) = 4",
          "72-modulus count (NM3) = 1",
          "PLL1\twanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"plan", "ex.cfg", "--save", "out.cfg"};
        args.insert(args.end(), c.plan.begin(), c.plan.end());
        SCOPED_TRACE(c.plan.back());
        ASSERT_EQ(run(args), 0) << err.str();
        ASSERT_EQ(run({"solve", "out.cfg"}), 0) << out.str();
        for (const std::string& line : c.expected)
            EXPECT_NE(out.str().find(line + "\n"), std::string::npos) << line << "\n" << out.str();
    }
}

TEST_F(PlanCommand, SaveSaysWhatItCouldNotDo) {
    // NR 25 takes the auxiliary loop, planned or not, to 32 MHz with its NA 80.
    ASSERT_EQ(run({"plan", "ex.cfg", "--vco", "900.025", "--save", "out.cfg"}), 0);
    EXPECT_EQ(err.str(),
              "zrn5130 plan: NR is now 25, so PLL2 programs 32.000000 MHz; plan it too with "
              "--aux\n");
    // Nothing reached: nothing saved.  A whole kHz is reached only at NRs
    // that are multiples of 625.
    EXPECT_EQ(run({"plan", "ex.cfg", "--vco", "900.013", "--nr", "1-600", "--save", "none.cfg"}), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "none.cfg"));
    EXPECT_NE(err.str().find("none.cfg: not saved"), std::string::npos) << err.str();
    // A reference the file cannot keep: the plan is made from 12.8001 MHz,
    // the saved file would say 12.800, and solve on it would find nothing.
    State fine_ref = example();
    fine_ref.devreffreq = 12.8001;
    std::string text = settings_text(fine_ref);
    text.replace(text.rfind("12.800 "), 8, "12.8001 ");
    std::ofstream(dir.path() / "fine.cfg", std::ios::binary) << text;
    EXPECT_EQ(
        run({"plan", "fine.cfg", "--vco", "1280.01", "--limit", "1", "--save", "fine_out.cfg"}), 2);
    EXPECT_EQ(err.str(),
              "zrn5130 plan: fine.cfg: --save needs a reference of whole kHz: a settings file "
              "keeps 3 decimals of MHz, so 12.8001 MHz would be saved as 12.800 MHz\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(fs::exists(dir.path() / "fine_out.cfg"));
    // Without --save the plan is made as before.
    EXPECT_EQ(run({"plan", "fine.cfg", "--vco", "1280.01", "--limit", "1"}), 0) << err.str();
    // A reference of whole kHz is kept, and solve finds the plan in the file.
    State whole_ref = example();
    whole_ref.devreffreq = 12.8;
    save("whole.cfg", whole_ref);
    ASSERT_EQ(
        run({"plan", "whole.cfg", "--vco", "1280.01", "--aux", "80", "--save", "whole_out.cfg"}), 0)
        << err.str();
    EXPECT_EQ(run({"solve", "whole_out.cfg"}), 0) << out.str();
    EXPECT_NE(out.str().find("PLL1\twanted 1280.010000 MHz\tprogrammed 1280.010000 MHz"),
              std::string::npos)
        << out.str();

    // A directory that cannot be written to.
    EXPECT_EQ(run({"plan", "ex.cfg", "--vco", "900.025", "--save", "no/such/dir.cfg"}), 2);
    EXPECT_NE(err.str().find("no/such/dir.cfg: cannot be opened for writing"), std::string::npos)
        << err.str();
}

}  // namespace
}  // namespace zrn
