// Figures of the unattended transfer and its lock watch on the simulated
// board: the CPU that `send --wait-lock 1200` uses on a board that never
// locks (the watch must sleep between its readings, not spin), the system
// calls a bit of the transfer costs (under strace -f -c), and the resident
// size of one server process before any send, after one and after ten (the
// transfers must not fault in the whole address space each time).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/synth/lock_watch.h"
#include "vcd.h"
#include "core/settings_file.h"
#include "core/state.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;

constexpr double cpu_goal_s = 0.3;
constexpr double rss_goal_mib = 0.2;

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The example settings with no charge-pump current: the board never locks.
fs::path never_locking_file(const fs::path& dir) {
    std::ifstream in(fs::path(ZRN_EXAMPLES) / "init.cfg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    zrn::State s;
    s.devmode = 1;
    if (zrn::load_settings(text.str(), s) != zrn::settings_lines)
        throw std::runtime_error("the example settings do not load");
    s.pll1cn = 0;
    const fs::path file = dir / "cn0.cfg";
    std::ofstream(file, std::ios::binary) << zrn::settings_text(s);
    return file;
}

struct Run {
    double cpu_s = 0;
    double wall_s = 0;
    int status = -1;
};

// One `send` as a child of ours, its CPU from wait4.
Run send_once(const fs::path& file) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(ZRN_BINARY, ZRN_BINARY, "send", file.c_str(), "--simulate", "--wait-lock", "1200",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid) throw std::runtime_error("wait4");
    Run r;
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu_s = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
              static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A line of /proc/PID/status ("VmRSS:") in MiB.
double status_mib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(key, 0) == 0) return std::stod(l.substr(key.size())) / 1024.0;
    }
    throw std::runtime_error("no " + key);
}

struct Resident {
    double rss_none = 0, hwm_none = 0;
    double rss_one = 0, hwm_one = 0, rss_ten = 0, hwm_ten = 0;
};

// A server on standard input and output: each line a FREQ that sends every
// word and a LOCK:TIME? that answers once its lock watch has ended.
Resident server_sends(const fs::path& dir) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(ZRN_BINARY, ZRN_BINARY, "serve", "init.cfg", "--simulate", "--listen", "stdio",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    Resident r;
    for (int i = -1; i < 10; ++i) {
        // First a question that sends nothing: the size before any send.
        const std::string line =
            i < 0 ? "*IDN?\n" : "FREQ " + std::to_string(900 + i) + ".125 MHZ;LOCK:TIME?\n";
        if (write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("the server went");
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
        }
        if (i < 0) r.rss_none = status_mib(pid, "VmRSS:"), r.hwm_none = status_mib(pid, "VmHWM:");
        if (i == 0) r.rss_one = status_mib(pid, "VmRSS:"), r.hwm_one = status_mib(pid, "VmHWM:");
    }
    r.rss_ten = status_mib(pid, "VmRSS:");
    r.hwm_ten = status_mib(pid, "VmHWM:");
    close(in[1]);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

// One kind of system call as strace -c counts it.
struct Calls {
    std::string name;
    long calls = 0, errors = 0;
};

// The calls of `send FILE --simulate --wait-lock 0` (the transfer, one
// reading of the line, no watch) under strace -f -c; empty without strace.
std::vector<Calls> send_calls(const fs::path& dir) {
    const fs::path out = dir / "strace.txt";
    const std::string command = "cd '" + dir.string() + "' && strace -f -c -o '" + out.string() +
                                "' '" + ZRN_BINARY +
                                "' send init.cfg --simulate --wait-lock 0 >/dev/null 2>&1";
    std::vector<Calls> calls;
    if (std::system(command.c_str()) == -1) return calls;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        // % time, seconds, usecs/call, calls, [errors,] syscall
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;)
            f.push_back(field);
        if ((f.size() != 5 && f.size() != 6) || f[0] == "%" || f.back() == "total") continue;
        if (f[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        Calls c;
        c.name = f.back();
        c.calls = std::atol(f[3].c_str());
        c.errors = f.size() == 6 ? std::atol(f[4].c_str()) : 0;
        calls.push_back(c);
    }
    return calls;
}

// The bits the same send clocks out: rising clock edges in its trace.
std::size_t send_bits(const fs::path& dir) {
    const fs::path vcd = dir / "bits.vcd";
    const std::string command = "cd '" + dir.string() + "' && '" + ZRN_BINARY +
                                "' send init.cfg --simulate --wait-lock 0 --trace '" +
                                vcd.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return 0;
    return bench::wire_edges(vcd, "clock").rises.size();
}

// The calls a bit costs: each bit is three writes of the lines, each after
// a wait.  On the simulated board the writes are no system calls; on a
// hardware link each adds one (an ioctl, or a write to the adapter).
void print_calls_per_bit(const fs::path& dir) {
    const std::size_t bits = send_bits(dir);
    const std::vector<Calls> calls = send_calls(dir);
    std::printf("send init.cfg --simulate --wait-lock 0 under strace -f -c, %zu bits:\n", bits);
    if (bits == 0 || calls.empty()) {
        std::printf("  not measured (no strace, or no trace)\n");
        return;
    }
    long waits = 0, empty_reads = 0;
    for (const Calls& c : calls) {
        // The kinds a transfer makes; the rest is start-up and the like.
        const bool waits_or_lines = c.name == "ppoll" || c.name == "poll" ||
                                    c.name == "epoll_pwait2" || c.name == "clock_nanosleep" ||
                                    c.name == "read" || c.name == "ioctl" || c.name == "write";
        if (!waits_or_lines) continue;
        std::printf("  %-16s %6ld calls, %6ld failed: %.2f a bit\n", c.name.c_str(), c.calls,
                    c.errors, static_cast<double>(c.calls) / static_cast<double>(bits));
        if (c.name == "ppoll" || c.name == "poll" || c.name == "epoll_pwait2" ||
            c.name == "clock_nanosleep")
            waits += c.calls;
        if (c.name == "read") empty_reads += c.errors;
    }
    const double per_bit = static_cast<double>(waits + empty_reads) / static_cast<double>(bits);
    std::printf("  waits and reads that found nothing: %.2f a bit (goal about 3, with the\n"
                "  link's 3 writes about 6 on hardware)\n\n",
                per_bit);
}

double cpu_self_s() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// A line that never rises and cannot tell of changes: the watch polls it.
class LowLine final : public zrn::synth::LockLine {
  public:
    zrn::Result<bool> read() override { return false; }
};

// The watch alone on the machine's clock, polling for 1200 ms: its CPU in
// seconds.
double polled_watch_cpu_s() {
    zrn::RealClock clock;
    LowLine line;
    zrn::synth::LockWatch watch(line);
    const double before = cpu_self_s();
    watch.start(clock, clock.now_us(), clock.now_us() + 1'200'000);
    watch.run_to_end();
    return cpu_self_s() - before;
}

}  // namespace

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("zrn-transfer-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(fs::path(ZRN_EXAMPLES) / "init.cfg", dir / "init.cfg",
                  fs::copy_options::overwrite_existing);
    const fs::path file = never_locking_file(dir);

    std::vector<Run> runs;
    for (int i = 0; i < 5; ++i)
        runs.push_back(send_once(file));
    std::vector<double> cpu, wall;
    for (const Run& r : runs)
        cpu.push_back(r.cpu_s), wall.push_back(r.wall_s);
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    const Resident rss = server_sends(dir);
    std::vector<double> polled;
    for (int i = 0; i < 3; ++i)
        polled.push_back(polled_watch_cpu_s());
    std::sort(polled.begin(), polled.end());

    const bool unlocked =
        std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.status == 1; });
    const double cpu_max = cpu.back();
    const double growth = rss.rss_ten - rss.rss_one;
    std::printf("Unattended transfer and lock watch (load %s)\n\n", load_average().c_str());
    std::printf("| %-54s | %8s | %8s | %8s | %-10s |\n", "figure", "min", "median", "max", "goal");
    std::printf("|%s|\n", std::string(102, '-').c_str());
    std::printf("| %-54s | %8.3f | %8.3f | %8.3f | <= %-7.1f |\n",
                "send --wait-lock 1200, never locks: CPU s", cpu.front(), cpu[2], cpu_max,
                cpu_goal_s);
    std::printf("| %-54s | %8.3f | %8.3f | %8.3f | %-10s |\n", "  the same: wall s", wall.front(),
                wall[2], wall.back(), ">= 1.2");
    std::printf("| %-54s | %8.3f | %8.3f | %8.3f | %-10s |\n",
                "  the watch alone, polled, 1200 ms: CPU s", polled.front(), polled[1],
                polled.back(), "(to know)");
    std::printf("\nserve, ten FREQ sends in one process (MiB):\n");
    std::printf("  before any: VmRSS %.2f, VmHWM %.2f\n", rss.rss_none, rss.hwm_none);
    std::printf("  after one: VmRSS %.2f, VmHWM %.2f\n", rss.rss_one, rss.hwm_one);
    std::printf("  after ten: VmRSS %.2f, VmHWM %.2f\n", rss.rss_ten, rss.hwm_ten);
    std::printf("  growth from one to ten %.2f MiB (goal <= %.1f); from none to one %.2f\n\n",
                growth, rss_goal_mib, rss.rss_one - rss.rss_none);
    print_calls_per_bit(dir);
    fs::remove_all(dir);
    const bool cpu_ok = unlocked && cpu_max <= cpu_goal_s;
    const bool rss_ok = growth <= rss_goal_mib && rss.hwm_ten - rss.hwm_one <= rss_goal_mib;
    std::printf("CPU goal: %s%s\n", cpu_ok ? "met" : "NOT met",
                unlocked ? "" : " (a send did not end Unlocked)");
    std::printf("resident size goal: %s\n", rss_ok ? "met" : "NOT met");
    return cpu_ok && rss_ok ? 0 : 1;
}
