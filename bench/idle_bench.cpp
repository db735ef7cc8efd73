// Idle CPU of the command loop and accuracy of the millisecond wait.
//
// (a) Starts the real program on the simulated board in a pseudo-terminal,
//     lets it reach the command loop, then reads its CPU time from /proc
//     over a few seconds: the fraction of one core the idle loop uses.
// (b) Times 1000 waits of 1 ms on the real clock: real over asked time.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace {

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads and discards what the program writes, so it never blocks on output.
void drain(int fd, std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 50000};
        if (select(fd + 1, &set, nullptr, nullptr, &tv) > 0 && read(fd, buf, sizeof buf) <= 0)
            return;
    }
}

double idle_cpu_fraction(double seconds) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return -1;
    if (pid == 0) {
        if (chdir(ZRN_EXAMPLES) != 0) _exit(127);
        setenv("TERM", "xterm-256color", 1);
        execl(ZRN_BINARY, ZRN_BINARY, "--simulate", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The greeting and the start-up load take about 6.5 s.
    drain(master, std::chrono::milliseconds(8000));
    const double before = cpu_seconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    drain(master, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    const double after = cpu_seconds(pid);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const char quit = 17;
    if (write(master, &quit, 1) != 1) kill(pid, SIGTERM);
    drain(master, std::chrono::milliseconds(300));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(master);
    return (after - before) / elapsed;
}

double wait_ratio() {
    zrn::RealClock clock;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        clock.wait_milliseconds(1);
    const double real =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return real / 1.0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const double ratio = wait_ratio();
    const double cpu = idle_cpu_fraction(seconds);
    std::printf("%-44s %8.4f  (goal < 0.02)\n", "idle command loop, CPU fraction of one core", cpu);
    std::printf("%-44s %8.4f  (goal < 1.05)\n", "1000 waits of 1 ms, real / asked time", ratio);
    return 0;
}
