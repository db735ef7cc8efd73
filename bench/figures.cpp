// The measured figures of the program, printed as one table.
//
// Every figure is measured several times in one run and printed as
// min / median / max, under the machine's load average at the time, so that
// the machine's noise shows as noise and not as a wrong answer.
//
// Whole-program figures run the real binary on the simulated board in a
// pseudo-terminal of 80 x 25 (start-up time, idle CPU, bytes written to the
// terminal, peak memory).  The lock-line figures run the program's own
// command loop and terminal code in a pseudo-terminal too, over a stand-in
// port whose lock line the bench flips: once read by polling, once with line
// events, side by side; the latency is taken from the flip to the moment the
// new indicator text arrives at the terminal, so drawing and the terminal
// write are part of it.  The transfer figures run the program's own code on
// the real clock, on the idle machine and with two CPU-bound processes.
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <grp.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/words.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"
#include "sim/sim_board.h"
#include "sim/sim_port.h"
#include "ui/pauses.h"
#include "ui/program.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}
double ms_since(Clock::time_point t) { return ms_between(t, Clock::now()); }

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One row: min / median / max of the samples.
void row(const std::string& figure, std::vector<double> samples, const char* unit,
         const char* goal) {
    if (samples.empty()) {
        std::printf("| %-58s | %9s | %9s | %9s | %-4s | %-12s |\n", figure.c_str(), "-", "-",
                    "-", unit, goal);
        return;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("| %-58s | %9.4g | %9.4g | %9.4g | %-4s | %-12s |\n", figure.c_str(),
                samples.front(), samples[samples.size() / 2], samples.back(), unit, goal);
}

void section(const std::string& title) {
    std::printf("| %-58s | %9s | %9s | %9s | %-4s | %-12s |\n",
                (title + ", load " + load_average()).c_str(), "", "", "", "", "");
}

// What a process has used so far, from the scheduler's own account: CPU
// time in nanoseconds (user and kernel) and the number of times it went to
// sleep of its own accord (its wake-ups), summed over its threads.
struct Use {
    double cpu_s = 0;
    double wakeups = 0;
};
Use use_of(pid_t pid) {
    Use use;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream sched(task.path() / "schedstat");
        double ns = 0;
        if (sched >> ns) use.cpu_s += ns / 1e9;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                use.wakeups += std::strtod(line.c_str() + 24, nullptr);
            }
        }
    }
    return use;
}

// The peak resident size of a running process so far (VmHWM), in MiB.
double peak_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// A program in a pseudo-terminal of 80 x 25: the real binary, or the
// program's own code run in a child process.
class PtyProgram {
  public:
    explicit PtyProgram(const std::function<void()>& child) {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        started_ = Clock::now();
        pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            child();
            _exit(0);
        }
    }
    ~PtyProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }

    // Reads output until text appears or timeout_ms pass; the time it
    // appeared, or nothing.
    std::optional<Clock::time_point> read_until(const std::string& text, int timeout_ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (output_.find(text) == std::string::npos) {
            if (Clock::now() >= until) return std::nullopt;
            read_some(20);
        }
        return last_read_;
    }
    // Reads output until it has been quiet for quiet_ms; returns its bytes.
    std::size_t read_quiet(int quiet_ms) {
        const std::size_t before = output_.size();
        auto last = Clock::now();
        while (ms_since(last) < quiet_ms) {
            if (read_some(5) > 0) last = Clock::now();
        }
        return output_.size() - before;
    }
    // Reads whatever comes for ms milliseconds.
    void read_for(double ms) {
        const auto until = Clock::now() + std::chrono::microseconds(static_cast<long>(ms * 1000));
        while (Clock::now() < until) read_some(1);
    }
    void send(const std::string& keys) {
        if (write(fd_, keys.data(), keys.size()) < 0) std::perror("write");
    }
    // Quits with Ctrl-Q and waits for the end.
    void quit() {
        send("\x11");
        read_quiet(200);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    void clear() { output_.clear(); }

  private:
    std::size_t read_some(int timeout_ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd_, &set);
        timeval tv{0, timeout_ms * 1000};
        if (select(fd_ + 1, &set, nullptr, nullptr, &tv) <= 0) return 0;
        char buf[8192];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return 0;
        last_read_ = Clock::now();
        output_.append(buf, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
    int fd_ = -1;
    pid_t pid_ = -1;
    Clock::time_point started_;
    Clock::time_point last_read_;
    std::string output_;
};

void exec_binary() {
    if (chdir(ZRN_EXAMPLES) != 0) _exit(127);
    execl(ZRN_BINARY, ZRN_BINARY, "--simulate", static_cast<char*>(nullptr));
    _exit(127);
}

// The fixed waits before the first working screen, as the program has them.
constexpr int start_up_pauses_ms = zrn::pause::greeting_steps * zrn::pause::greeting_step_ms +
                                   zrn::pause::title_page_ms + zrn::pause::file_found_ms +
                                   zrn::pause::file_loaded_ms;

// How a port tells of its lock line's changes: not at all (it is polled),
// surely (as the GPIO link's edges do), or on a guess not yet borne out (as
// a parallel port's interrupt before the line has shown its edge).
enum class Events { none, sure, guessed };

// A printer port #1 at 0x378 whose lock line the bench flips from another
// thread; with events, it also tells of each flip.
class FlippedPort final : public zrn::PortIo {
  public:
    static constexpr uint16_t base = 0x378;
    explicit FlippedPort(Events events)
        : event_fd_(events != Events::none ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1),
          sure_(events == Events::sure) {}
    void write_io_byte(uint16_t, uint8_t) override {}
    uint8_t read_io_byte(uint16_t address) override {
        return address == base + 1 && locked_.load() ? zrn::line::lock : 0;
    }
    uint16_t read_bios_word(uint16_t offset) override {
        return offset == zrn::port_table_offsets[0] ? base : 0;
    }
    int lock_event_fd(uint16_t address) override { return address == base + 1 ? event_fd_ : -1; }
    bool lock_events_sure(uint16_t) override { return sure_; }
    void take_lock_events(uint16_t) override {
        uint64_t count = 0;
        if (event_fd_ >= 0 && read(event_fd_, &count, sizeof count) < 0) count = 0;
    }
    void flip() {
        locked_ = !locked_.load();
        const uint64_t one = 1;
        if (event_fd_ >= 0 && write(event_fd_, &one, sizeof one) < 0) std::perror("eventfd");
    }

  private:
    std::atomic<bool> locked_{false};
    int event_fd_;
    bool sure_;
};


// In the child: the program's own command loop and terminal over port.
[[noreturn]] void run_loop(zrn::PortIo& port) {
    try {
        zrn::RealClock clock;
        auto terminal = zrn::TerminalConsole::open(nullptr);
        if (!terminal) _exit(1);
        zrn::Console con(**terminal, clock);
        zrn::DiskSettingsStore files;
        zrn::Program p(con, port, clock, files);
        zrn::mainmenu(p);
    } catch (...) {
        _exit(1);
    }
    _exit(0);
}

// In the child: the program's own loop and terminal over a FlippedPort, the
// line flipped each time a byte arrives on flips_fd.
void run_program(Events events, int flips_fd) {
    if (chdir(ZRN_EXAMPLES) != 0) _exit(127);
    FlippedPort port(events);
    std::thread([&port, flips_fd] {
        char byte = 0;
        while (read(flips_fd, &byte, 1) == 1)
            port.flip();
    }).detach();
    run_loop(port);
}

// A printer port whose lock line nothing can move: none selected (the
// settings name port 0), an address the table does not hold, or a port that
// failed and waits for another try.
enum class Still { no_port, not_in_table, failed };

class StillPort final : public zrn::PortIo {
  public:
    static constexpr uint16_t base = 0x378;
    explicit StillPort(Still kind) : kind_(kind) {}
    void write_io_byte(uint16_t, uint8_t) override {}
    uint8_t read_io_byte(uint16_t) override { return 0; }
    uint16_t read_bios_word(uint16_t offset) override {
        return kind_ != Still::not_in_table && offset == zrn::port_table_offsets[0] ? base : 0;
    }
    bool failed(uint16_t address) override { return kind_ == Still::failed && address == base; }

  private:
    Still kind_;
};

// A scratch directory that the bench, not the program in it, removes: the
// program is killed at the end of its figures.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zrn-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// In the child: the program's own loop and terminal over a StillPort, with
// the example settings (port 0x378), or with port 0 in dir, a directory of
// its own.
void run_still(Still kind, const std::string& dir) {
    if (kind == Still::no_port) {
        if (dir.empty() || chdir(dir.c_str()) != 0) _exit(127);
        std::ifstream in(std::string(ZRN_EXAMPLES) + "/init.cfg");
        std::ofstream out("init.cfg");
        std::string line;
        for (int n = 1; std::getline(in, line); ++n)
            out << (n == 28 ? "0" : line) << "\n";
    } else if (chdir(ZRN_EXAMPLES) != 0) {
        _exit(127);
    }
    StillPort port(kind);
    run_loop(port);
}

// Wake-ups per second and CPU fraction of an idle program, over three
// windows of three seconds.
void idle_use(const PtyProgram& prog_ref, std::vector<double>& wakeups, std::vector<double>& cpu,
              const std::function<void(double)>& read_for) {
    for (int window = 0; window < 3; ++window) {
        const Use before = use_of(prog_ref.pid());
        const auto t0 = Clock::now();
        read_for(3000);
        const Use after = use_of(prog_ref.pid());
        const double seconds = ms_since(t0) / 1000.0;
        wakeups.push_back((after.wakeups - before.wakeups) / seconds);
        cpu.push_back((after.cpu_s - before.cpu_s) / seconds);
    }
}

// What waking alone costs on this machine: a child that does nothing but
// wait in epoll for the polled loop's period, over and over, measured over
// three windows of three seconds as the loop is.  A loop that wakes as often
// cannot use less; what the program uses above it is its own.
std::vector<double> bare_wait_cpu() {
    std::vector<double> cpu;
    const pid_t pid = fork();
    if (pid < 0) return cpu;
    if (pid == 0) {
        const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_fd < 0) _exit(1);  // no floor rather than a spinning one
        epoll_event event{};
        for (;;)
            epoll_wait(epoll_fd, &event, 1, zrn::pause::idle_wait_polled_ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (waitpid(pid, nullptr, WNOHANG) == pid) return cpu;
    for (int window = 0; window < 3; ++window) {
        const Use before = use_of(pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const Use after = use_of(pid);
        cpu.push_back((after.cpu_s - before.cpu_s) / (ms_since(t0) / 1000.0));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return cpu;
}

struct LoopFigures {
    std::vector<double> cpu;       // fraction of a core, per window
    std::vector<double> wakeups;   // per second, per window
    std::vector<double> latency;   // ms, per flip
};

// Idle use over three windows of three seconds, then flips at random
// moments (so that they fall anywhere in a polling period).
LoopFigures measure_loop(Events events, int flips) {
    LoopFigures f;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return f;
    PtyProgram prog([&] {
        close(pipe_fds[1]);
        run_program(events, pipe_fds[0]);
    });
    close(pipe_fds[0]);
    if (prog.read_until("Unlocked", 20000)) {
        prog.read_quiet(500);
        for (int window = 0; window < 3; ++window) {
            const Use before = use_of(prog.pid());
            const auto t0 = Clock::now();
            prog.read_for(3000);
            const Use after = use_of(prog.pid());
            const double seconds = ms_since(t0) / 1000.0;
            f.cpu.push_back((after.cpu_s - before.cpu_s) / seconds);
            f.wakeups.push_back((after.wakeups - before.wakeups) / seconds);
        }
        std::mt19937 random(5130);
        std::uniform_real_distribution<double> pause_ms(3.0, 40.0);
        bool locked = false;
        for (int i = 0; i < flips; ++i) {
            prog.read_for(pause_ms(random));
            prog.clear();
            locked = !locked;
            const auto flipped = Clock::now();
            if (write(pipe_fds[1], "f", 1) != 1) break;
            const auto seen = prog.read_until(locked ? "Locked" : "Unlocked", 2000);
            if (!seen) break;
            f.latency.push_back(ms_between(flipped, *seen));
        }
    }
    close(pipe_fds[1]);
    return f;
}

// A console that shows nothing, for the transfer figures.
class SilentConsole final : public zrn::ConsoleBackend {
  public:
    void present(const zrn::Grid&, const zrn::CursorState&) override {}
    bool wait_input(std::deque<uint8_t>& keys, int timeout_ms) override {
        if (timeout_ms < 0) keys.push_back(' ');
        return true;
    }
};

std::vector<pid_t> start_cpu_hogs(int count) {
    std::vector<pid_t> hogs;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long spins = 0;
            for (;;)
                spins = spins + 1;
        }
        hogs.push_back(pid);
    }
    return hogs;
}

void stop(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Runs the sends in a child that has become an ordinary user (nobody), so
// that it may not raise its priority, and hands back what it measured.
std::vector<double> sends_without_privilege(const std::function<std::vector<double>(int)>& sends) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        const std::vector<double> ratios = sends(5);
        const auto bytes = static_cast<ssize_t>(ratios.size() * sizeof(double));
        _exit(write(fds[1], ratios.data(), static_cast<std::size_t>(bytes)) == bytes ? 0 : 1);
    }
    close(fds[1]);
    std::vector<double> ratios(5);
    const auto bytes = static_cast<ssize_t>(ratios.size() * sizeof(double));
    ssize_t got = 0;
    while (got < bytes) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(ratios.data()) + got,
                               static_cast<std::size_t>(bytes - got));
        if (n <= 0) break;
        got += n;
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (got != bytes) ratios.clear();
    return ratios;
}

// Lets the clock's chain of waits lapse, so that the first wait of a timed
// run is measured from its own start: a wait chained from the deadline of
// one before the run would end before its length from the run's start, and
// the run would look shorter than its floor.
void lapse_chain() {
    std::this_thread::sleep_for(std::chrono::nanoseconds(zrn::RealClock::chain_gap_ns) +
                                std::chrono::milliseconds(1));
}

// Waits and transfers on the real clock, on the idle machine and with two
// CPU-bound processes.
void transfers() {
    section("transfers, idle machine");
    zrn::RealClock clock;
    SilentConsole silent;
    zrn::Console con(silent, clock);
    zrn::SimBoard board;
    zrn::SimulatedPort port(clock);
    port.attach(&board);
    zrn::DiskSettingsStore files;
    zrn::Program p(con, port, clock, files);
    zrn::State& s = p.s;
    s.port = zrn::SimulatedPort::base;
    s.devmode = 0, s.devlong = 0, s.pll1strobe = 100;
    s.devnr = 50, s.devem = 1, s.devea = 1, s.pll1pr = 1, s.pll1nm1 = 48, s.pll1nm2 = 20;
    s.pll1cn = 128, s.pll2na = 400, s.pll2pa = 1;
    zrn::assemble_words(s);
    // D, C, B, A in mode SA7025 with pll1strobe 100: each word is 74 waits
    // of 1 ms and 100 busy-wait counts, so 4 x 74.1 ms at least.
    const auto sends = [&](int runs) {
        std::vector<double> ratios;
        for (int run = 0; run < runs; ++run) {
            lapse_chain();
            const auto t = Clock::now();
            for (int word : {3, 2, 1, 0})
                zrn::shortword(p, word);
            ratios.push_back(ms_since(t) / (4 * 74.1));
        }
        return ratios;
    };
    bool realtime = false;
    {
        zrn::PacedSection paced(clock);
        realtime = clock.realtime();
    }
    {
        std::vector<double> waits, quick, locked;
        for (int run = 0; run < 5; ++run) {
            lapse_chain();
            const auto t = Clock::now();
            for (int i = 0; i < 200; ++i)
                clock.wait_milliseconds(1);
            waits.push_back(ms_since(t) / 200.0);
        }
        const std::vector<double> idle = sends(5);
        for (int run = 0; run < 5; ++run) {
            lapse_chain();
            const auto t = Clock::now();
            s.sendflag = 2;
            zrn::send(p);  // the quick send of a charge-pump step
            quick.push_back(ms_since(t));
            locked.push_back(board.locked(clock.now_us() + 20'000) ? 1.0 : 0.0);
        }
        row("200 waits of 1 ms, real / asked time, 5 runs", waits, "", "< 1.05");
        row("send D, C, B, A: time / floor (4 x 74.1 ms), 5 runs", idle, "", "< 1.03");
        row("quick send of the B word, 5 runs", quick, "ms", "74.1 floor");
        row("simulated board locked after each quick send (1 = yes)", locked, "", "1");
    }

    // The same send while two processes keep both cores busy; where the
    // bench may use a real-time priority, once more in a child that has
    // given up the privilege (as a user without it runs), side by side.
    {
        const std::vector<pid_t> hogs = start_cpu_hogs(2);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::vector<double> busy = sends(5);
        std::vector<double> unprivileged;
        if (realtime && getuid() == 0) unprivileged = sends_without_privilege(sends);
        section("transfers, two CPU-bound processes running");
        stop(hogs);
        row(realtime ? "same send, real-time priority: time / floor, 5 runs"
                     : "same send, normal priority: time / floor, 5 runs",
            busy, "", "< 1.05");
        if (!unprivileged.empty()) {
            row("same send, normal priority (privilege given up)", unprivileged, "", "");
        }
    }
}

}  // namespace

// figures [binary] [loop] [transfers] [sweep]: the parts named, or all.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured
    const auto want = [&](const char* part) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], part) == 0) return true;
        return false;
    };
    std::printf("| %-58s | %9s | %9s | %9s | %-4s | %-12s |\n", "figure", "min", "median", "max",
                "unit", "goal");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(60, '-').c_str(),
                std::string(11, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(6, '-').c_str(),
                std::string(14, '-').c_str());

    // The real binary on the simulated board, from examples/, three times.
    if (want("binary")) {
        section("the real binary, --simulate");
        std::vector<double> start, cpu, wakeups, hotkey, full, idle_rss, rss;
        for (int run = 0; run < 3; ++run) {
            PtyProgram prog(exec_binary);
            const auto up = prog.read_until("Unlocked", 20000);
            if (!up) continue;
            start.push_back(ms_between(prog.started(), *up) - start_up_pauses_ms);
            prog.read_quiet(500);
            const Use before = use_of(prog.pid());
            const auto t0 = Clock::now();
            prog.read_for(3000);
            const Use after = use_of(prog.pid());
            const double seconds = ms_since(t0) / 1000.0;
            cpu.push_back((after.cpu_s - before.cpu_s) / seconds);
            wakeups.push_back((after.wakeups - before.wakeups) / seconds);
            // Before anything is sent: the figure at exit also counts what
            // a transfer, the bit map and their redraws brought in.
            idle_rss.push_back(peak_mib(prog.pid()));

            prog.send("u");  // a charge-pump step: B word out, main pane redrawn
            hotkey.push_back(static_cast<double>(prog.read_quiet(400)));
            prog.send("\x1b[15~");  // F5: the bit map covers the whole screen
            prog.read_until("RETURN TO MAIN MENU", 3000);
            prog.read_quiet(300);
            prog.send(" ");  // back: a full redraw of the working screen
            full.push_back(static_cast<double>(prog.read_quiet(400)));
            rss.push_back(peak_mib(prog.pid()));
            prog.quit();
        }
        const std::string waits = std::to_string(start_up_pauses_ms);
        row("start to first working screen, less " + waits + " ms of fixed waits", start, "ms",
            "< 50");
        row("idle, CPU fraction of one core", cpu, "", "near 0");
        row("idle, wake-ups per second", wakeups, "/s", "");
        row("bytes to the terminal, charge-pump hotkey redraw", hotkey, "B", "few hundred");
        row("bytes to the terminal, full redraw after the bit map", full, "B", "");
        row("peak resident memory, working screen, nothing sent", idle_rss, "MiB", "");
        row("peak resident memory, after a send, F5 and a redraw", rss, "MiB", "");
    }

    // The lock line, polled and with line events, side by side.  Events
    // that rest on a guess keep the loop's bound (one reading of the line a
    // quarter of a second), so that a change the guess misses is still seen.
    for (const Events events : {Events::none, Events::sure, Events::guessed}) {
        if (!want("loop")) break;
        section(events == Events::none   ? "the loop, lock line polled"
                : events == Events::sure ? "the loop, lock line with events (as GPIO edges)"
                                         : "the loop, events on a guessed interrupt edge");
        const LoopFigures f = measure_loop(events, 300);
        row("idle, CPU fraction of one core, 3 windows of 3 s", f.cpu, "",
            events != Events::none ? "near 0" : "<= 0.003");
        if (events == Events::none) {
            row("the same wake-ups alone: a bare " +
                    std::to_string(zrn::pause::idle_wait_polled_ms) + " ms epoll wait",
                bare_wait_cpu(), "", "floor");
        }
        row("idle, wake-ups per second", f.wakeups, "/s",
            events == Events::sure      ? "0"
            : events == Events::guessed ? "4 (the bound)"
                                        : "");
        row("lock change to indicator at the terminal, 300 flips", f.latency, "ms",
            events != Events::none ? "<= 1" : "<= 10");
    }

    // Where nothing can move the lock line, the loop waits for keys alone;
    // the simulated board wakes it only when its line is due to rise.
    if (want("loop")) {
        section("the loop, nothing can move the lock line");
        const std::pair<const char*, Still> cases[] = {
            {"no port selected", Still::no_port},
            {"an address not in the table", Still::not_in_table},
            {"a port that failed", Still::failed},
        };
        for (const auto& [what, kind] : cases) {
            const ScratchDir dir;
            PtyProgram prog([kind, &dir] { run_still(kind, dir.path()); });
            std::vector<double> wakeups, cpu;
            if (prog.read_until("Unlocked", 20000)) {
                prog.read_quiet(500);
                idle_use(prog, wakeups, cpu, [&prog](double ms) { prog.read_for(ms); });
            }
            row(std::string("idle, wake-ups per second: ") + what, wakeups, "/s", "<= 5");
        }
        for (const bool sent : {false, true}) {
            PtyProgram prog(exec_binary);
            std::vector<double> wakeups, cpu;
            if (prog.read_until("Unlocked", 20000)) {
                bool ready = true;
                if (sent) {
                    prog.send("\x1b[21~");  // F10, then Enter: the words go out
                    ready = prog.read_until("Request to send", 3000).has_value();
                    prog.clear();
                    prog.send("\r");
                    ready = ready && prog.read_until("Locked", 10000).has_value();
                }
                prog.read_quiet(500);
                if (ready) idle_use(prog, wakeups, cpu, [&prog](double ms) { prog.read_for(ms); });
            }
            row(sent ? "idle, wake-ups per second: --simulate, locked"
                     : "idle, wake-ups per second: --simulate, nothing sent",
                wakeups, "/s", "<= 5");
            row("  CPU fraction of one core", cpu, "", "near 0");
        }
    }

    // Waits and transfers on the real clock.
    if (want("transfers")) transfers();

    // A sweep with --send of 1000 channels on the simulated board, at the
    // full-screen program's pacing and at 10 us: the board's settling (the
    // dwell) and the EPM strobe pause stay, the wire time shrinks.  With the
    // example's settings the divider has gaps (an unsolved channel is listed
    // and not sent, and the sweep ends with status 1); every channel it
    // solves lies within the board's range and must lock.
    if (want("sweep")) {
        section("1000-channel sweep --send on the simulated board, 3 runs");
        const char* const periods[] = {"1000", "10"};
        std::vector<double> seconds[2];
        int sent = 0;
        int locked = 0;
        for (int run = 0; run < 3; ++run) {
            for (int i = 0; i < 2; ++i) {
                std::string command = "cd '";
                command += ZRN_EXAMPLES;
                command += "' && '";
                command += ZRN_BINARY;
                command += "' sweep init.cfg --from 875 --to 999.875 --step 125 --send "
                           "--simulate --dwell 20 --bit-period ";
                command += periods[i];
                const auto t = Clock::now();
                FILE* out = popen(command.c_str(), "r");
                if (out == nullptr) return 2;
                sent = locked = 0;
                char line[512];
                while (std::fgets(line, sizeof line, out) != nullptr) {
                    // wanted,n,nf,programmed,error,fits,solved,locked,...
                    std::vector<std::string> fields;
                    std::stringstream in(line);
                    for (std::string f; std::getline(in, f, ',');)
                        fields.push_back(f);
                    if (fields.size() > 7 && fields[6] == "yes") ++sent;
                    if (fields.size() > 7 && fields[7] == "yes") ++locked;
                }
                const int status = pclose(out);
                seconds[i].push_back(ms_since(t) / 1000.0);
                if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) {
                    std::fputs("the sweep failed\n", stderr);
                    return 2;
                }
            }
        }
        // Floors: every channel sent dwells 20 ms after its A word (74 bit
        // waits and 10 ms of strobe); the first channel sends D, C, B too.
        const auto floor = [sent](double period_us) {
            const double word_s = (74 * period_us + 10000) / 1e6;
            return sent * (word_s + 0.020) + 3 * word_s;
        };
        std::vector<double> ratio;
        for (std::size_t i = 0; i < seconds[0].size(); ++i)
            ratio.push_back(seconds[0][i] / seconds[1][i]);
        row("channels solved and sent, of 1000", {static_cast<double>(sent)}, "", "");
        row("  of them locked", {static_cast<double>(locked)}, "", "all");
        row("1000 us bits", seconds[0], "s", "");
        row("  its floor", {floor(1000)}, "s", "");
        row("10 us bits", seconds[1], "s", "");
        row("  its floor", {floor(10)}, "s", "");
        row("  time at 1000 us / time at 10 us, per run", ratio, "", "");
    }
    return 0;
}
