// Figures of zrn5130 serve on the simulated board, as a client on the same
// machine sees them: the time from a FREQ command's last byte to the A
// word's rising strobe against the wire's own floor for those words, FREQ? queries a second on one
// connection (one at a time, which is the loopback's round trip more than the server, and
// pipelined, which is the server's own rate), a 1000-hop list against its floor, and the CPU an
// idle server uses.  Each row gives min / median / max and the load average it was taken under.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vcd.h"
#include "core/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int bit_period_us = 10;

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void row(const char* figure, std::vector<double> s, const char* unit, const char* goal) {
    std::sort(s.begin(), s.end());
    std::printf("| %-52s | %9.4g | %9.4g | %9.4g | %-5s | %-22s |\n", figure, s.front(),
                s[s.size() / 2], s.back(), unit, goal);
}

struct Server {
    pid_t pid = -1;
    int port = 0;

    explicit Server(const fs::path& dir, const char* trace = nullptr) {
        int err[2];
        if (pipe(err) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            dup2(err[1], 2);
            close(err[0]);
            if (chdir(dir.c_str()) != 0) _exit(127);
            const std::string period = std::to_string(bit_period_us);
            if (trace != nullptr) {
                execl(ZRN_BINARY, ZRN_BINARY, "serve", "init.cfg", "--simulate", "--listen",
                      "127.0.0.1:0", "--bit-period", period.c_str(), "--trace", trace,
                      static_cast<char*>(nullptr));
            } else {
                execl(ZRN_BINARY, ZRN_BINARY, "serve", "init.cfg", "--simulate", "--listen",
                      "127.0.0.1:0", "--bit-period", period.c_str(), static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        close(err[1]);
        std::string text;
        char c = 0;
        while (read(err[0], &c, 1) == 1 && c != '\n')
            text += c;
        close(err[0]);
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) throw std::runtime_error("no address: " + text);
        port = std::atoi(text.c_str() + colon + 1);
    }
    ~Server() { stop(); }
    void stop() {
        if (pid < 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // CPU seconds used so far (user and system).
    double cpu_s() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string field;
        std::vector<std::string> f;
        while (in >> field)
            f.push_back(field);
        return (std::stod(f.at(13)) + std::stod(f.at(14))) /
               static_cast<double>(sysconf(_SC_CLK_TCK));
    }
};

int64_t steady_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

class Connection {
  public:
    explicit Connection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect");
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() { close(fd_); }
    std::string query(const std::string& line) {
        put(line);
        return answer();
    }
    // A line sent whole.
    void put(const std::string& line) { put_text(line + "\n"); }
    // Text sent whole, however the socket takes it.
    void put_text(const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send");
            sent += static_cast<std::size_t>(n);
        }
    }
    std::string answer() {
        std::string answer;
        char buffer[4096];
        for (;;) {
            const std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                answer = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return answer;
            }
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) throw std::runtime_error("the server went");
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    std::string pending_;
};

// The wire's floor for a word: three waits a bit and two for the strobe,
// then its pause with the strobe high.
double word_floor_ms(int word, int bits, int16_t strobe, int16_t mode) {
    const zrn::wire::Pause p = zrn::wire::short_word_pause(word, strobe, mode);
    const int pause = p.kind == zrn::wire::Pause::Kind::counts ? p.counts : 9500;
    return ((3.0 * bits + 2.0) * bit_period_us + pause) / 1000.0;
}

}  // namespace

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("zrn-serve-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(fs::path(ZRN_EXAMPLES) / "init.cfg", dir / "init.cfg",
                  fs::copy_options::overwrite_existing);
    // The example file: mode EPM, strobe pause setting of line 23.
    std::ifstream cfg(dir / "init.cfg");
    std::vector<std::string> lines;
    for (std::string l; std::getline(cfg, l);)
        lines.push_back(l);
    const auto strobe = static_cast<int16_t>(std::atoi(lines.at(22).c_str()));
    const auto mode = static_cast<int16_t>(std::atoi(lines.at(23).c_str()));
    const double sequence_floor =
        word_floor_ms(3, 24, strobe, mode) + word_floor_ms(2, 24, strobe, mode) +
        word_floor_ms(1, 24, strobe, mode) + word_floor_ms(0, 24, strobe, mode);
    const double a_floor = word_floor_ms(0, 24, strobe, mode);
    // Up to the A word's rising strobe: D, C, B whole, A without its pause.
    const double to_a_strobe_floor =
        sequence_floor - a_floor + (3.0 * 24 + 2.0) * bit_period_us / 1000.0;

    std::printf("zrn5130 serve on the simulated board, bit period %d us; load %s\n\n",
                bit_period_us, load_average().c_str());
    std::printf("| %-52s | %9s | %9s | %9s | %-5s | %-22s |\n", "figure", "min", "median", "max",
                "unit", "goal");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(11, '-').c_str(),
                std::string(7, '-').c_str(), std::string(24, '-').c_str());
    {
        // FREQ to the A word's strobe: the strobe's time is the trace's, on
        // the server's clock; the offset to ours is bounded by every
        // exchange (the *OPC? answer leaves after the strobe falls at the
        // end of the transfer), and the tightest bound is taken, so that
        // the figure is, if anything, a little long.
        Server server(dir, "bench.vcd");
        Connection c(server.port);
        const char* channels[] = {"900.125", "901", "902.5", "903.25"};
        constexpr int runs = 20;
        std::vector<int64_t> sent, answered;
        for (int i = 0; i < runs; ++i) {
            // Stamped before the line goes: the server, at a real-time
            // priority for the transfer, may keep this process off its core
            // until the transfer is over.
            sent.push_back(steady_us());
            c.put(std::string("FREQ ") + channels[i % 4] + " MHZ;*OPC?");
            c.answer();
            answered.push_back(steady_us());
            // Not back to back: each transfer starts from an idle loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        server.stop();
        const bench::Edges e = bench::wire_edges(dir / "bench.vcd", "strobe");
        if (e.rises.size() != 4u * runs || e.falls.size() != 4u * runs)
            throw std::runtime_error("the trace does not hold four words a FREQ");
        int64_t offset = INT64_MAX;
        for (int i = 0; i < runs; ++i)
            offset = std::min(offset, answered[i] - e.falls[4 * i + 3]);
        std::vector<double> ratio, over;
        for (int i = 0; i < runs; ++i) {
            const double ms = static_cast<double>(e.rises[4 * i + 3] + offset - sent[i]) / 1000.0;
            ratio.push_back(ms / to_a_strobe_floor);
            over.push_back(ms - to_a_strobe_floor);
        }
        row("FREQ last byte to A strobe / floor of D,C,B,A bits", ratio, "x",
            "<= 1.05 (plus 1 ms)");
        row("FREQ last byte to A strobe - floor", over, "ms", "<= 0.05 floor + 1 ms");
    }
    {
        Server server(dir);
        // Idle: no client for five seconds.
        const double before = server.cpu_s();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double idle = (server.cpu_s() - before) / 5.0 * 100.0;
        row("idle server, no client: CPU", {idle}, "%", "<= full-screen program");

        Connection c(server.port);
        std::vector<double> qps;
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            constexpr int n = 10000;
            for (int i = 0; i < n; ++i)
                c.query("FREQ?");
            qps.push_back(n / std::chrono::duration<double>(Clock::now() - t0).count());
        }
        row("FREQ? queries a second, one at a time", qps, "1/s", ">= 10000");

        // The same queries written ahead of their answers, as a script that
        // sends a batch does: the round trip no longer sets the pace.
        std::vector<double> pipelined;
        for (int round = 0; round < 3; ++round) {
            constexpr int batches = 1000, per_batch = 100;
            std::string batch;
            for (int i = 0; i < per_batch; ++i)
                batch += "FREQ?\n";
            const auto t0 = Clock::now();
            std::thread writer([&c, &batch] {
                for (int i = 0; i < batches; ++i)
                    c.put_text(batch);
            });
            for (int i = 0; i < batches * per_batch; ++i)
                c.answer();
            writer.join();
            pipelined.push_back(batches * per_batch /
                                std::chrono::duration<double>(Clock::now() - t0).count());
        }
        row("FREQ? queries a second, pipelined", pipelined, "1/s", ">= 10000");

        c.query(
            "LIST:FREQ 900.125 MHZ,901 MHZ,902.5 MHZ,903.25 MHZ;:LIST:DWEL 0;"
            ":LIST:COUN 250;:FREQ:MODE LIST;*OPC?");
        std::vector<double> list_ratio;
        const double list_floor = sequence_floor + 999 * a_floor;
        for (int round = 0; round < 2; ++round) {
            const auto t0 = Clock::now();
            c.query("INIT;*OPC?");
            while (c.query("STAT:OPER:COND?") == "8")
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            list_ratio.push_back(ms / list_floor);
        }
        row("1000-hop list (dwell 0) / its floor", list_ratio, "x", "near 1");
        std::printf(
            "\nfloors: D,C,B,A %.2f ms, to the A strobe %.2f ms; one A word %.2f ms; "
            "1000 hops %.1f ms\n",
            sequence_floor, to_a_strobe_floor, a_floor, list_floor);
    }
    fs::remove_all(dir);
    return 0;
}
