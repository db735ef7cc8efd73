// The channel planner's timings: one frequency over every NR and modulus,
// and a sweep with its nearest-frequency columns at two lengths.
//
// Each figure is timed several times; min, median and max are printed, with
// the load average before and after, so that a busy machine shows as such.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "core/planner.h"
#include "platform/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Spread {
    double min, median, max;
};

// Times f `runs` times, in milliseconds.
Spread time_runs(int runs, const std::function<void()>& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms.back()};
}

void row(const std::string& figure, const Spread& s, const char* unit, const char* goal) {
    std::printf("| %-58s | %9.3f | %9.3f | %9.3f | %-5s | %-10s |\n", figure.c_str(), s.min,
                s.median, s.max, unit, goal);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

zrn::MilliHz mhz(const char* text) {
    return zrn::parse_scaled(text, 9, zrn::highest_planned_frequency).value();
}

// The example file's set-up: 10 MHz, SM 0, SA 0, PA 1, mode EPM at NR 10.
zrn::PlanRequest request(const char* vco, const char* aux, bool both_modes) {
    zrn::PlanRequest r;
    r.reference = mhz("10");
    if (*vco) r.main = mhz(vco);
    if (*aux) r.aux = mhz(aux);
    r.sa7025 = both_modes;
    r.present = zrn::MainSetting{1, 10, 8, 0};
    return r;
}

// A sweep of `channels` channels 62.5 kHz apart in mode EPM with modulus 8
// at 1 MHz: every other one is off the grid and gets its nearest frequency.
std::function<void()> sweep(const std::filesystem::path& dir, int channels) {
    const double to = 900.0 + (channels - 1) * 0.0625;
    return [dir, to] {
        std::ostringstream out, err;
        zrn::RealClock clock;
        zrn::CliContext context{out, err, clock, [] { return std::unique_ptr<zrn::PortIo>(); },
                                dir};
        const std::string to_text = std::to_string(to);
        const int status = zrn::run_cli(
            {"sweep", "init.cfg", "--from", "900", "--to", to_text, "--step", "62.5"}, context);
        if (status != 1) std::fprintf(stderr, "sweep: status %d: %s", status, err.str().c_str());
    };
}

}  // namespace

int main() {
    std::printf("load average before: %s\n", load_average().c_str());
    std::printf("| %-58s | %9s | %9s | %9s | %-5s | %-10s |\n", "figure", "min", "median", "max",
                "unit", "goal");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(60, '-').c_str(),
                std::string(11, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(7, '-').c_str(),
                std::string(12, '-').c_str());

    struct Case {
        const char* what;
        const char* vco;
        const char* aux;
        bool both_modes;
    };
    const Case cases[] = {
        {"900.025 MHz, EPM", "900.025", "", false},
        {"900 MHz, both modes", "900", "", true},
        {"900.0123 MHz, both modes", "900.0123", "", true},
        {"900.0123 MHz and PLL2 80 MHz, both modes", "900.0123", "80", true},
        {"PLL2 80.5 MHz alone", "", "80.5", false},
    };
    for (const Case& c : cases) {
        const zrn::PlanRequest r = request(c.vco, c.aux, c.both_modes);
        std::size_t plans = 0;
        const Spread s = time_runs(11, [&] { plans = zrn::plan_channels(r).plans.size(); });
        // With no exact plan, the time includes the search for the nearest.
        const std::string found = plans == 0 ? "nearest" : std::to_string(plans) + " exact";
        row("plan " + std::string(c.what) + " (" + found + ")", s, "ms", "< 50");
    }

    // The sweep runs on a copy of the example file in a scratch directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "zrn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    std::filesystem::copy_file(std::filesystem::path(ZRN_EXAMPLES) / "init.cfg", dir / "init.cfg");
    const Spread thousand = time_runs(7, sweep(dir, 1'000));
    const Spread ten_thousand = time_runs(7, sweep(dir, 10'000));
    const auto per_channel = [](const Spread& s, double n) {
        return Spread{s.min * 1000.0 / n, s.median * 1000.0 / n, s.max * 1000.0 / n};
    };
    row("sweep of 1000 channels, half off the grid, per channel", per_channel(thousand, 1000), "us",
        "");
    row("sweep of 10000 channels, half off the grid, per channel",
        per_channel(ten_thousand, 10000), "us", "");
    std::printf("per-channel time, 10000 channels / 1000 channels (medians): %.3f (goal about 1)\n",
                ten_thousand.median / 10.0 / thousand.median);
    std::filesystem::remove_all(dir);
    std::printf("load average after: %s\n", load_average().c_str());
    return 0;
}
