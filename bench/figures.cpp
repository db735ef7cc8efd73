// The measured figures of the program, printed as one table.
//
// Whole-program figures run the real binary on the simulated board in a
// pseudo-terminal of 80 x 25 (start-up time, idle CPU, bytes written to the
// terminal, peak memory); the timing figures of the loop and the transfer
// run the program's own code on the real clock.  Every figure is a ratio or
// is measured side by side in one run, so that the machine's noise shows as
// noise and not as a wrong answer.
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/words.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "sim/sim_board.h"
#include "sim/sim_port.h"
#include "ui/program.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void row(const char* figure, double value, const char* unit, const char* goal) {
    std::printf("| %-58s | %10.4f %-5s | %-14s |\n", figure, value, unit, goal);
}

// The real program in a pseudo-terminal.
class PtyProgram {
  public:
    explicit PtyProgram(const char* dir) {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        started_ = Clock::now();
        pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(dir) != 0) _exit(127);
            setenv("TERM", "xterm-256color", 1);
            execl(ZRN_BINARY, ZRN_BINARY, "--simulate", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PtyProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    Clock::time_point started() const { return started_; }

    // Reads output until text appears or timeout_ms pass; true if it did.
    bool read_until(const std::string& text, int timeout_ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < until) {
            if (output_.find(text) != std::string::npos) return true;
            read_some(20);
        }
        return output_.find(text) != std::string::npos;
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
    void send(const std::string& keys) {
        if (write(fd_, keys.data(), keys.size()) < 0) std::perror("write");
    }
    double cpu_seconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto paren = text.rfind(')');
        if (paren == std::string::npos) return -1;
        std::istringstream fields(text.substr(paren + 2));
        std::string f;
        unsigned long ticks = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14 || i == 15) ticks += std::stoul(f);
        }
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // Quits with Ctrl-Q and returns the peak resident memory in KiB.
    long quit() {
        send("\x11");
        read_quiet(200);
        rusage usage{};
        int status = 0;
        wait4(pid_, &status, 0, &usage);
        pid_ = -1;
        return usage.ru_maxrss;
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
        output_.append(buf, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
    int fd_ = -1;
    pid_t pid_ = -1;
    Clock::time_point started_;
    std::string output_;
};

// A console that shows nothing; it can flip the lock line while the loop
// waits for a key and notes when the indicator has changed.
class LatencyConsole final : public zrn::ConsoleBackend {
  public:
    zrn::SimulatedPort* port = nullptr;
    std::vector<double> latencies_ms;
    void present(const zrn::Grid& grid, const zrn::CursorState&) override {
        if (flipped_ && grid.text(72, 23, 8) == expected_) {
            latencies_ms.push_back(ms_since(flip_time_));
            flipped_ = false;
        }
    }
    bool wait_input(std::deque<uint8_t>& keys, int timeout_ms) override {
        if (timeout_ms < 0) {
            keys.push_back(' ');  // answers any "press any key" of the start-up
            return true;
        }
        if (!flipped_ && latencies_ms.size() >= 300) {
            keys.push_back(17);  // Ctrl-Q
            return true;
        }
        if (!flipped_ && ++idle_ % 7 == 0) {
            locked_ = !locked_;
            port->set_status(locked_ ? 0x40 : 0);
            expected_ = locked_ ? "Locked  " : "Unlocked";
            flip_time_ = Clock::now();
            flipped_ = true;
        }
        // Like the terminal: nothing arrives within the timeout.
        if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return true;
    }

  private:
    bool flipped_ = false;
    bool locked_ = false;
    int idle_ = 0;
    std::string expected_;
    Clock::time_point flip_time_;
};

}  // namespace

int main() {
    std::printf("| %-58s | %16s | %-14s |\n", "figure", "value", "goal");
    std::printf("|%s|%s|%s|\n", std::string(60, '-').c_str(), std::string(18, '-').c_str(),
                std::string(16, '-').c_str());

    // The whole program in a pseudo-terminal, from examples/.
    {
        PtyProgram prog(ZRN_EXAMPLES);
        const bool up = prog.read_until("Unlocked", 20000);
        // The greeting (34 x 8 ms + 3000 ms) and the start-up load's two
        // pauses (1000 + 2000 ms) are fixed waits.
        const double start_ms = ms_since(prog.started()) - (34 * 8 + 3000) - (1000 + 2000);
        row("start to first working screen, fixed waits subtracted", up ? start_ms : -1, "ms",
            "< 50");
        prog.read_quiet(500);
        const double cpu0 = prog.cpu_seconds();
        const auto t0 = Clock::now();
        prog.read_quiet(3000);
        const double cpu = (prog.cpu_seconds() - cpu0) / (ms_since(t0) / 1000.0);
        row("idle command loop, CPU fraction of one core", cpu, "", "< 0.02");

        prog.send("u");  // a charge-pump step: B word out, main pane redrawn
        const std::size_t hotkey_bytes = prog.read_quiet(400);
        prog.send("\x1b[15~");  // F5: the bit map covers the whole screen
        prog.read_until("RETURN TO MAIN MENU", 3000);
        prog.read_quiet(300);
        prog.send(" ");  // back: a full redraw of the working screen
        const std::size_t full_bytes = prog.read_quiet(400);
        row("bytes to the terminal, charge-pump hotkey redraw", static_cast<double>(hotkey_bytes),
            "B", "few hundred");
        row("bytes to the terminal, full redraw after the bit map", static_cast<double>(full_bytes),
            "B", "");
        const long rss = prog.quit();
        row("peak resident memory", static_cast<double>(rss) / 1024.0, "MiB", "");
    }

    // The loop's own latency from a change of the lock line to the screen,
    // with the example settings (port 0x378) loaded at start-up.
    {
        if (chdir(ZRN_EXAMPLES) != 0) std::perror("chdir");
        zrn::RealClock clock;
        LatencyConsole console;
        zrn::Console con(console, clock);
        zrn::SimulatedPort port(clock);
        console.port = &port;
        zrn::DiskSettingsStore files;
        zrn::Program p(con, port, clock, files);
        mainmenu(p);
        auto& l = console.latencies_ms;
        std::sort(l.begin(), l.end());
        if (!l.empty()) {
            row("lock line change to indicator, median", l[l.size() / 2], "ms", "< 5");
            row("lock line change to indicator, worst of 300", l.back(), "ms", "< 5");
        }
    }

    // Waits and transfers on the real clock.
    {
        zrn::RealClock clock;
        auto t = Clock::now();
        for (int i = 0; i < 1000; ++i)
            clock.wait_milliseconds(1);
        row("1000 waits of 1 ms, real / asked time", ms_since(t) / 1000.0, "", "< 1.05");

        // D, C, B, A in mode SA7025 with pll1strobe 100: each word is 74
        // waits of 1 ms and 100 busy-wait counts, so 4 x 74.1 ms at least.
        LatencyConsole none;
        zrn::Console con(none, clock);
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
        std::vector<double> ratios;
        for (int run = 0; run < 5; ++run) {
            t = Clock::now();
            for (int word : {3, 2, 1, 0})
                zrn::shortword(p, word);
            ratios.push_back(ms_since(t) / (4 * 74.1));
        }
        std::sort(ratios.begin(), ratios.end());
        row("send D, C, B, A: time / floor (4 x 74.1 ms), median of 5", ratios[2], "", "< 1.03");
        t = Clock::now();
        s.sendflag = 2;
        zrn::send(p);  // the quick send of a charge-pump step
        row("quick send of the B word", ms_since(t), "ms", "74.1 floor");
        row("simulated board locked after the transfers",
            board.locked(clock.now_us() + 20'000) ? 1.0 : 0.0, "", "1");

        // The same send while two processes keep both cores busy, side by
        // side with the idle figure above.
        bool realtime = false;
        {
            zrn::PacedSection paced(clock);
            realtime = clock.realtime();
        }
        std::vector<pid_t> hogs;
        for (int i = 0; i < 2; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spins = 0;
                for (;;)
                    spins = spins + 1;
            }
            hogs.push_back(pid);
        }
        std::vector<double> busy;
        for (int run = 0; run < 5; ++run) {
            t = Clock::now();
            for (int word : {3, 2, 1, 0})
                zrn::shortword(p, word);
            busy.push_back(ms_since(t) / (4 * 74.1));
        }
        for (pid_t pid : hogs) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::sort(busy.begin(), busy.end());
        row(realtime ? "same send, two CPU hogs, real-time priority: median of 5"
                     : "same send, two CPU hogs, normal priority: median of 5",
            busy[2], "", "< 1.05");
    }

    // A sweep with --send of 1000 channels (all within the board's range, so
    // that every one locks) on the simulated board, at the
    // full-screen program's pacing and at 10 us: the board's settling (the
    // dwell) and the EPM strobe pause stay, the wire time shrinks.
    {
        const char* const periods[] = {"1000", "10"};
        double seconds[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const std::string command = std::string("cd '") + ZRN_EXAMPLES + "' && '" +
                                        ZRN_BINARY +
                                        "' sweep init.cfg --from 875 --to 999.875 --step 125 "
                                        "--send --simulate --dwell 20 --bit-period " +
                                        periods[i] + " >/dev/null";
            const auto t = Clock::now();
            if (std::system(command.c_str()) != 0) std::fputs("sweep failed\n", stderr);
            seconds[i] = ms_since(t) / 1000.0;
        }
        // Floors: every channel dwells 20 ms after its A word (74 bit waits
        // and 10 ms of strobe); the first channel sends D, C, B too.
        const auto floor = [](double period_us) {
            const double word_s = (74 * period_us + 10000) / 1e6;
            return 1000 * (word_s + 0.020) + 3 * word_s;
        };
        row("1000-channel sweep --send, 1000 us bits, s (floor)", seconds[0], "s", "");
        row("  its floor", floor(1000), "s", "");
        row("1000-channel sweep --send, 10 us bits, s", seconds[1], "s", "");
        row("  its floor", floor(10), "s", "");
        row("  time at 1000 us / time at 10 us", seconds[0] / seconds[1], "", "");
    }
    return 0;
}
