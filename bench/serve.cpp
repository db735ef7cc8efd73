// Figures of zrn5130 serve on the simulated board, as a client on the same
// machine sees them: the time from a FREQ command's last byte to the A
// word's rising strobe against the wire's own floor for those words, FREQ? queries a second on one
// connection (one at a time, which is the loopback's round trip more than the server, and
// pipelined, which is the server's own rate), pipelined from four clients at once against the
// same load on a loop that only echoes a fixed line (the loopback's own floor), a 1000-hop list
// against its floor, and the CPU an idle server uses.  Each row gives min / median / max and
// the load average it was taken under.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
    // The most memory it held resident so far, in MiB.
    double peak_mib() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("VmHWM:", 0) == 0) return std::stod(l.substr(6)) / 1024.0;
        }
        return 0.0;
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

// The floor under the server's pipelined rate: one thread and one poll()
// loop, as the server's own, on the same loopback and line protocol, that
// answers each line with a fixed line (FREQ?'s answer) and does nothing
// else.
class EchoFloor {
  public:
    explicit EchoFloor(std::string answer) : answer_(std::move(answer) + "\n") {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_, 8) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
            pipe2(stop_, O_CLOEXEC) != 0)
            throw std::runtime_error("the echo floor cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~EchoFloor() {
        (void)!write(stop_[1], "", 1);
        thread_.join();
        close(stop_[0]);
        close(stop_[1]);
        close(listen_);
    }
    EchoFloor(const EchoFloor&) = delete;
    EchoFloor& operator=(const EchoFloor&) = delete;
    int port() const { return port_; }

  private:
    struct Peer {
        int fd;
        std::string out;
    };
    void run() {
        std::vector<Peer> peers;
        std::vector<pollfd> fds;
        char buffer[16384];  // the server reads as much at a time
        for (;;) {
            fds.assign({{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}});
            for (const Peer& p : peers) {
                const short events = static_cast<short>(POLLIN | (p.out.empty() ? 0 : POLLOUT));
                fds.push_back({p.fd, events, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents != 0) break;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                Peer& p = peers[i];
                if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    const ssize_t n = recv(p.fd, buffer, sizeof buffer, 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        close(p.fd);
                        p.fd = -1;
                        continue;
                    }
                    for (ssize_t k = 0; k < n; ++k)
                        if (buffer[k] == '\n') p.out += answer_;
                }
                if (!p.out.empty()) {
                    const ssize_t n = send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL);
                    if (n > 0) p.out.erase(0, static_cast<std::size_t>(n));
                }
            }
            std::erase_if(peers, [](const Peer& p) { return p.fd < 0; });
            if ((fds[1].revents & POLLIN) != 0) {
                const int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                const int one = 1;
                if (fd >= 0) {
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    peers.push_back({fd, {}});
                }
            }
        }
        for (const Peer& p : peers)
            close(p.fd);
    }

    std::string answer_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

// FREQ? queries a second from `clients` connections at once, each writing
// its queries in batches ahead of their answers, as a script does; every
// answer must be `expected`.
double pipelined_qps(int port, int clients, const std::string& expected) {
    constexpr int batches = 2500, per_batch = 100;
    std::string batch;
    for (int i = 0; i < per_batch; ++i)
        batch += "FREQ?\n";
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < clients; ++i)
        connections.push_back(std::make_unique<Connection>(port));
    // Each answer is checked: a floor that answered nothing would be fast.
    std::vector<int> wrong(static_cast<std::size_t>(clients), 0);
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        Connection& c = *connections[static_cast<std::size_t>(i)];
        threads.emplace_back([&c, &batch] {
            for (int b = 0; b < batches; ++b)
                c.put_text(batch);
        });
        threads.emplace_back([&c, &wrong, &expected, i] {
            for (int q = 0; q < batches * per_batch; ++q)
                if (c.answer() != expected) ++wrong[static_cast<std::size_t>(i)];
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    for (int w : wrong)
        if (w != 0) throw std::runtime_error("an answer was not the frequency");
    return clients * batches * per_batch / s;
}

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

        // Four clients at once, against the same four on the echo floor:
        // what the server costs over the loopback and the line protocol.
        std::vector<double> four, floor, ratio;
        {
            const std::string frequency = c.query("FREQ?");
            EchoFloor echo(frequency);
            for (int round = 0; round < 3; ++round) {
                four.push_back(pipelined_qps(server.port, 4, frequency));
                floor.push_back(pipelined_qps(echo.port(), 4, frequency));
                ratio.push_back(four.back() / floor.back());
            }
        }
        row("FREQ? queries a second, pipelined, 4 clients", four, "1/s", "");
        row("echo floor, pipelined, 4 clients", floor, "1/s", "");
        row("4 clients' FREQ? / echo floor", ratio, "x", ">= 0.8");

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
    {
        // The lines that make it hold the most: the longest list, a line of
        // its queries whose answers pass the budget, and lines of 64 KiB of
        // the shortest commands and parameters, from eight clients at once.
        Server server(dir);
        const double start = server.peak_mib();
        std::string list = "LIST:FREQ 9E8";
        for (int i = 1; i < 16000; ++i)
            list += ",9E8";
        std::string queries, commands, parameters = "FREQ 1";
        for (int i = 0; i < 400; ++i)
            queries += "LIST:FREQ?;";
        while (commands.size() + 2 <= 65536)
            commands += "A;";
        while (parameters.size() + 2 <= 65536)
            parameters += ",1";
        std::vector<std::unique_ptr<Connection>> clients;
        for (int i = 0; i < 8; ++i)
            clients.push_back(std::make_unique<Connection>(server.port));
        clients.front()->query(list + ";*OPC?");
        const double with_list = server.peak_mib();
        for (auto& c : clients) {
            c->put(queries);
            c->put(commands);
            c->put(parameters);
            c->put("*OPC?");
        }
        for (auto& c : clients)
            c->answer();
        row("resident memory at start", {start}, "MiB", "");
        row("resident memory with the 16000-channel list", {with_list}, "MiB", "<= start + 16");
        row("peak resident memory, 8 clients' worst lines", {server.peak_mib()}, "MiB",
            "<= list + 8 x 12");
    }
    fs::remove_all(dir);
    return 0;
}
