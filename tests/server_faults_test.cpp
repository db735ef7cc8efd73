// The server under input and clients that would hurt it: answers that pile
// up, long lines of work, files held by others, silent clients, a trace
// that cannot be written, sockets handed over that are no listeners, and
// the SCPI details of its queue and parser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/server/event_loop.h"
#include "app/server/instrument.h"
#include "app/server/scpi_parser.h"
#include "cli_fixture.h"
#include "server_fixture.h"
#include "support/example.h"
#include "support/scratch.h"

namespace zrn::server {
namespace {

using test::example_settings;
using test_support::RecordingLink;
using test_support::serve_lines;

class ServerFaults : public ::testing::Test {
  protected:
    ServerFaults() : link_(clock_), instrument_(example_settings(), dir_.path(), link_) {
        instrument_.set_clock(&clock_);
        client_ = instrument_.add_client();
    }
    std::string ask(std::string_view line) { return instrument_.execute(client_, line); }
    int next_code() { return std::stoi(ask("SYST:ERR?")); }

    // "LIST:FREQ 9E8,9E8,..." with n channels of 900 MHz, which solves, in
    // their shortest form.
    static std::string list_of(std::size_t n) {
        std::string line = "LIST:FREQ 9E8";
        for (std::size_t i = 1; i < n; ++i)
            line += ",9E8";
        return line;
    }

    test::TempDir dir_{"zrn-server-faults"};
    VirtualClock clock_;
    RecordingLink link_;
    Instrument instrument_;
    Instrument::ClientId client_ = 0;
};

// ---------------------------------------------------------------------------
// Answers are budgeted as they are made.

TEST_F(ServerFaults, ALineWhoseAnswersPassTheLimitStopsThereWithAnError) {
    ask(list_of(most_list_points));
    ASSERT_EQ(next_code(), 0);
    // Each answer is 224 kB: the line's answers pass 1 MiB on the fifth,
    // and the command after the queries never runs.
    std::string line;
    for (int i = 0; i < 400; ++i)
        line += "LIST:FREQ?;";
    line += ":FREQ 900.125 MHZ";
    const std::string answer = ask(line);
    EXPECT_LE(answer.size(), most_line_answers) << "no more than the budget";
    EXPECT_EQ(next_code(), -223);
    EXPECT_EQ(next_code(), 0);
    EXPECT_TRUE(link_.sends.empty()) << "the rest of the line did not run";
    // A line within the budget is answered whole.
    const std::string two = ask("LIST:FREQ?;LIST:FREQ?");
    EXPECT_EQ(std::count(two.begin(), two.end(), ';'), 1);
    EXPECT_EQ(std::count(two.begin(), two.end(), ','), 2 * (most_list_points - 1));
    EXPECT_EQ(next_code(), 0);
}

TEST_F(ServerFaults, ListsAreAsLongAsALineCarries) {
    // The longest list documented fits a line of 64 KiB, in the shortest
    // form of a channel that solves.
    const std::string longest = list_of(most_list_points);
    EXPECT_LE(longest.size(), longest_line);
    ask(longest);
    EXPECT_EQ(next_code(), 0);
    EXPECT_EQ(ask("LIST:FREQ:POIN?"), std::to_string(most_list_points) + "\n");
    ask(list_of(most_list_points + 1));
    EXPECT_EQ(next_code(), -223);
    EXPECT_EQ(ask("LIST:FREQ:POIN?"), std::to_string(most_list_points) + "\n");
}

// ---------------------------------------------------------------------------
// SCPI details.

TEST_F(ServerFaults, TheQueueOverflowsOnlyWhenMoreComeThanItHolds) {
    for (std::size_t i = 0; i < InstrumentStatus::queue_length; ++i)
        ask("FROB");
    for (std::size_t i = 0; i < InstrumentStatus::queue_length; ++i)
        EXPECT_EQ(next_code(), -113) << "entry " << i + 1;
    EXPECT_EQ(next_code(), 0);
    for (std::size_t i = 0; i < InstrumentStatus::queue_length + 1; ++i)
        ask("FROB");
    EXPECT_EQ(ask("SYST:ERR:COUN?"), "20\n");
    for (std::size_t i = 0; i + 1 < InstrumentStatus::queue_length; ++i)
        EXPECT_EQ(next_code(), -113);
    EXPECT_EQ(next_code(), -350);
}

TEST(ScpiParserLimits, MnemonicsAndExponentsOutOfTheirRange) {
    struct Case {
        std::string_view line;
        int error;
    };
    const Case cases[] = {
        {"STAT:QUESTIONABLE?", 0},                // 12 characters: the longest SCPI has
        {"SOURCE2:FREQUENCY?", 0},                // a suffix is not counted
        {"STAT:QUESTIONABLEX?", -112},            // 13
        {"FREQUENCYFREQUENCY 1", -112},           // 18
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZAB?", -112},  // 28
        {"FREQ 1E400", -123},
        {"FREQ 1E-400", -123},
        {"FREQ 1E308", 0},
        {"FREQ 1.5E+03 MHZ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const ParsedLine p = parse_line(c.line);
        EXPECT_EQ(p.error ? p.error->code : 0, c.error);
    }
}

// ---------------------------------------------------------------------------
// Nothing waits in the loop.

TEST_F(ServerFaults, AFileAnotherProgramHoldsIsRefusedAtOnce) {
    const auto path = dir_ / "held.cfg";
    { std::ofstream(path) << "\n"; }
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    for (std::string_view line : {"MMEM:STOR:STAT \"held.cfg\"", "MMEM:LOAD:STAT \"held.cfg\""}) {
        SCOPED_TRACE(std::string(line));
        const auto start = std::chrono::steady_clock::now();
        ask(line);
        const auto waited = std::chrono::steady_clock::now() - start;
        // A hang check, not a speed goal: the store waited 5 s for the lock.
        EXPECT_LT(waited, std::chrono::seconds(1));
        const std::string error = ask("SYST:ERR?");
        EXPECT_EQ(std::stoi(error), -250) << error;
        EXPECT_NE(error.find("another program"), std::string::npos) << error;
    }
    ::close(holder);
    ask("MMEM:STOR:STAT \"held.cfg\"");
    EXPECT_EQ(next_code(), 0) << "let go, the file is written";
}

TEST(ServerYields, LongWorkInOneLineLetsAPlayingListKeepItsDwell) {
    RealClock clock;
    RecordingLink link(clock);
    link.strobe_untold = true;
    const test::TempDir dir;
    Instrument instrument(example_settings(), dir.path(), link);
    instrument.set_clock(&clock);
    std::string work;
    for (int i = 0; i < 200; ++i)
        work += "PLAN? 900.125 MHZ;";
    const auto s = serve_lines(instrument, clock,
                               "LIST:FREQ 900.125 MHZ,901 MHZ;:LIST:DWEL 10 MS;:LIST:COUN INF;"
                               ":FREQ:MODE LIST;:INIT\n" +
                                   work + "\nABOR\n");
    EXPECT_EQ(std::count(s.output.begin(), s.output.end(), '\n'), 1) << "one answer line";
    EXPECT_EQ(std::count(s.output.begin(), s.output.end(), ';'), 199);
    ASSERT_GE(link.sent_at.size(), 2u);
    int64_t longest = 0;
    for (std::size_t i = 1; i < link.sent_at.size(); ++i)
        longest = std::max(longest, link.sent_at[i] - link.sent_at[i - 1]);
    // A hang check: the 200 plans took the loop for most of a second at once.
    EXPECT_LT(longest, 150'000) << link.sent_at.size() << " hops";
}

// ---------------------------------------------------------------------------
// A trace that cannot be written.

TEST_F(ServerFaults, ATraceThatCannotBeWrittenIsSaidOnceAndTheChipStillDriven) {
    std::vector<std::string> notes;
    instrument_.set_notes([&](const std::string& text) { notes.push_back(text); });
    const auto other = instrument_.add_client();
    link_.trace_error = "the trace file t.vcd could not be written: File too large";
    ask("FREQ 900.125 MHZ");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("File too large"), std::string::npos) << notes[0];
    // Queued once, in the instrument's one queue: the client that asks first
    // reads it, whoever sent the command.
    const std::string error = instrument_.execute(other, "SYST:ERR?");
    EXPECT_EQ(std::stoi(error), scpi_error::trace_failed) << error;
    EXPECT_EQ(instrument_.execute(client_, "SYST:ERR?"), "0,\"No error\"\n") << "queued once";
    EXPECT_EQ(instrument_.execute(client_, "*ESR?"), std::to_string(esr::device_error) + "\n");
    ask("FREQ 901 MHZ");
    EXPECT_EQ(link_.sends.size(), 2u) << "the chip is still driven";
    EXPECT_EQ(notes.size(), 1u) << "said once";
    EXPECT_EQ(next_code(), 0);
}

// ---------------------------------------------------------------------------
// Sockets.

// A socket of the kind and state given: a listening one, a connected one.
int stream_listener(int domain) {
    const int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (domain == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    (void)::listen(fd, 4);
    return fd;
}

TEST_F(ServerFaults, OnlyAListeningTcpSocketIsTakenAsHandedOver) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int unix_listener = stream_listener(AF_UNIX);
    const int tcp = stream_listener(AF_INET);
    // A connection accepted: what systemd hands over with Accept=yes.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(::getsockname(tcp, reinterpret_cast<sockaddr*>(&bound), &len), 0);
    const int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&bound), len), 0);
    const int accepted = ::accept(tcp, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    struct Case {
        const char* what;
        int fd;
        bool taken;
    };
    const Case cases[] = {
        {"a pipe", pipe_ends[0], false},
        {"a connected pair", pair[0], false},
        {"a UDP socket", udp, false},
        {"a listening UNIX socket", unix_listener, false},
        {"an accepted connection", accepted, false},
        {"nothing open", 1000, false},
        {"a listening TCP socket", tcp, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventLoop loop(instrument_, clock_);
        const auto r = loop.adopt_listener(c.fd);
        EXPECT_EQ(r.ok(), c.taken);
        if (!r) {
            EXPECT_NE(r.reason().find("listening TCP"), std::string::npos) << r.reason();
        }
    }
    for (int fd :
         {pipe_ends[0], pipe_ends[1], pair[0], pair[1], udp, unix_listener, caller, accepted, tcp})
        ::close(fd);
}

TEST_F(ServerFaults, AnIpv4AddressMappedIntoIpv6IsLoopbackToo) {
    EventLoop loop(instrument_, clock_);
    const auto where = parse_listen("[::ffff:127.0.0.1]:0");
    ASSERT_TRUE(where);
    const auto bound = loop.listen(*where);
    if (!bound) GTEST_SKIP() << bound.reason();  // a machine without IPv6
    EXPECT_TRUE(bound->loopback) << bound->text;
}

// The loop on its own thread, listening on a loopback port, with a client
// on a pipe that the test ends it by closing.
class LoopOnAThread {
  public:
    explicit LoopOnAThread(int64_t idle_limit_us)
        : link_(clock_),
          instrument_(example_settings(), dir_.path(), link_),
          loop_(instrument_, clock_) {
        instrument_.set_clock(&clock_);
        loop_.set_idle_limit_us(idle_limit_us);
        const auto bound = loop_.listen(ListenAddress{false, "127.0.0.1", "0"});
        EXPECT_TRUE(bound);
        if (bound) port_ = std::stoi(bound->text.substr(bound->text.rfind(':') + 1));
        EXPECT_EQ(::pipe(in_), 0);
        EXPECT_EQ(::pipe(out_), 0);
        EXPECT_TRUE(loop_.serve_stdio(in_[0], out_[1]));
        thread_ = std::thread([this] { (void)loop_.run(); });
    }
    ~LoopOnAThread() {
        ::close(in_[1]);
        thread_.join();
        for (int fd : {in_[0], out_[0], out_[1]})
            ::close(fd);
    }
    LoopOnAThread(const LoopOnAThread&) = delete;
    LoopOnAThread& operator=(const LoopOnAThread&) = delete;

    int port() const { return port_; }
    int connect_client() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        timeval wait{2, 0};
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return fd;
    }
    // What a client is answered to a line: "" when the server closed it.
    static std::string ask(int fd, const std::string& line) {
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) return "";
        std::string answer;
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1) {
            answer += c;
            if (c == '\n') break;
        }
        return answer;
    }

  private:
    const test::TempDir dir_;
    RealClock clock_;
    RecordingLink link_;
    Instrument instrument_;
    EventLoop loop_;
    int port_ = 0;
    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
    std::thread thread_;
};

TEST(IdleClients, SilentClientsGiveTheirPlacesToOneThatTalks) {
    LoopOnAThread server(500'000);
    // The pipe's client holds one place; seven silent ones take the rest.
    std::vector<int> silent;
    for (std::size_t i = 1; i < most_clients; ++i)
        silent.push_back(server.connect_client());
    // While they are within the limit, they keep their places.
    const int early = server.connect_client();
    EXPECT_EQ(LoopOnAThread::ask(early, "*IDN?\n"), "") << "the ninth is refused";
    ::close(early);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const int late = server.connect_client();
    EXPECT_NE(LoopOnAThread::ask(late, "*IDN?\n").find(",zrn5130,"), std::string::npos);
    // The one that talked keeps its place from a newcomer.
    const int third = server.connect_client();
    EXPECT_NE(LoopOnAThread::ask(third, "*IDN?\n").find(",zrn5130,"), std::string::npos);
    EXPECT_NE(LoopOnAThread::ask(late, "*IDN?\n").find(",zrn5130,"), std::string::npos);
    for (int fd : silent)
        ::close(fd);
    ::close(late);
    ::close(third);
}

// The server's end of a connection is in this process: each has keepalive
// with the times stated, so that a peer whose machine went away is let go.
TEST(IdleClients, EveryConnectionHasKeepalive) {
    LoopOnAThread server(int64_t{idle_limit_s} * 1'000'000);
    const int client = server.connect_client();
    ASSERT_NE(LoopOnAThread::ask(client, "*IDN?\n").find(",zrn5130,"), std::string::npos);
    int found = 0;
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != server.port())
            continue;
        len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        ++found;
        auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
            return value;
        };
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), keepalive_idle_s);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), keepalive_interval_s);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), keepalive_count);
        EXPECT_GT(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
    }
    EXPECT_EQ(found, 1) << "the server's end of the one connection";
    ::close(client);
}

// ---------------------------------------------------------------------------
// Standard input and output.

TEST_F(ServerFaults, AStdioServerWhoseOutputFailsStopsWithTheReason) {
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const std::string line = "*IDN?\n";
    ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(in[1]);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EventLoop loop(instrument_, clock_);
    ASSERT_TRUE(loop.serve_stdio(in[0], full));
    const auto r = loop.run();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.reason().find("standard output"), std::string::npos) << r.reason();
    ::close(in[0]);
    ::close(full);
}

}  // namespace
}  // namespace zrn::server

namespace zrn::test {

TEST_F(Cli, ServeRefusesTheSettingsAndTheClientBothOnStandardInput) {
    EXPECT_EQ(run({"serve", "-", "--listen", "stdio", "--simulate"}), 2);
    EXPECT_NE(err.str().find("cannot both be standard input"), std::string::npos) << err.str();
}

}  // namespace zrn::test
