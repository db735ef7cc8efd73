// Where the server listens: the address parsed, the listening socket bound,
// one handed over by systemd, or standard input and output.
#include "app/server/event_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/signals.h"

namespace zrn::server {
namespace {

// The text is copied into a string at once, since strerror may reuse its buffer on a later call.
std::string system_reason(int error) {
    return std::strerror(error);
}

// The flags are read first so that O_NONBLOCK is added to those already set. A failure is passed
// over, and the descriptor stays as it was.
void set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The text of a socket address and whether it is a loopback one.
EventLoop::Bound address_text(const sockaddr_storage& a) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    bool loopback = false;
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
        loopback = (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
        return {std::string(host) + ":" + std::to_string(port), loopback};
    }
    if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
        // An IPv4 address mapped into IPv6 (::ffff:127.0.0.1) is as
        // loopback as the address it maps.
        loopback = IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr) != 0 ||
                   (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) != 0 && v6.sin6_addr.s6_addr[12] == 127);
        // The brackets keep the address's own colons apart from the one before the port, as in
        // "[::1]:5025".
        std::string text(1, '[');
        text.append(host);
        text.append("]:");
        text.append(std::to_string(port));
        return {text, loopback};
    }
    return {"?", false};
}

}  // namespace

// The checks go from the general to the particular, so that the reason names the first thing that
// is wrong. The descriptor is only looked at and stays open, whatever the answer.
Result<> listening_tcp_socket(int fd) {
    const std::string what = "descriptor " + std::to_string(fd);
    const std::string wanted = " is not a listening TCP socket";
    struct stat st {};
    if (fstat(fd, &st) != 0) return Failure{what + wanted + " (" + system_reason(errno) + ")"};
    if (!S_ISSOCK(st.st_mode)) return Failure{what + wanted + " (not a socket)"};
    int type = 0, domain = 0, protocol = 0, listening = 0;
    socklen_t len = sizeof type;
    // getsockopt writes the size it used back into len, so len is set anew for each option. The
    // chain below stops at the first option that fails, which leaves errno as that one's reason.
    auto option = [&](int name, int& value) {
        len = sizeof value;
        return getsockopt(fd, SOL_SOCKET, name, &value, &len) == 0;
    };
    if (!option(SO_TYPE, type) || !option(SO_DOMAIN, domain) || !option(SO_PROTOCOL, protocol) ||
        !option(SO_ACCEPTCONN, listening))
        return Failure{what + wanted + " (" + system_reason(errno) + ")"};
    if (type != SOCK_STREAM || (domain != AF_INET && domain != AF_INET6) || protocol != IPPROTO_TCP)
        return Failure{what + wanted + " (another kind of socket)"};
    if (listening == 0) return Failure{what + wanted + " (a connection, not a listener)"};
    return {};
}

// Only the port is checked here; whether the host exists is found out by getaddrinfo in listen.
Result<ListenAddress> parse_listen(std::string_view text) {
    if (text == "stdio") return ListenAddress{true, {}, {}};
    ListenAddress a;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The size is compared before the character after the bracket is looked at, so "[::1]"
        // without a port is refused and not read past its end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return Failure{"--listen needs HOST:PORT, [IPV6]:PORT, PORT or stdio"};
        a.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else {
        // A port alone ("5025" or ":5025") is the loopback one's, as the
        // default is: nobody else can reach it.
        const std::size_t colon = text.rfind(':');
        const bool digits_only =
            !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
        if (colon == std::string_view::npos && !digits_only)
            return Failure{"--listen needs HOST:PORT, [IPV6]:PORT, PORT or stdio"};
        const std::size_t from = colon == std::string_view::npos ? 0 : colon + 1;
        a.host = colon == std::string_view::npos || colon == 0 ? std::string(loopback_host)
                                                               : std::string(text.substr(0, colon));
        port = text.substr(from);
    }
    int value = 0;
    for (char ch : port) {
        // The limit is tested before each further digit, so value never passes 65535 * 10 + 9 and
        // cannot overflow, however long the text. A last digit that takes it over, as in 65536, is
        // caught after the loop.
        if (ch < '0' || ch > '9' || value > 65535) return Failure{"--listen needs a port 0-65535"};
        value = value * 10 + (ch - '0');
    }
    if (port.empty() || value > 65535) return Failure{"--listen needs a port 0-65535"};
    // Written out again from the number, so "05025" becomes "5025".
    a.port = std::to_string(value);
    return a;
}

// A constructor has no result to give, so a descriptor that could not be made stays negative; run
// refuses to start without the epoll or the timer.
EventLoop::EventLoop(Instrument& instrument, Clock& clock)
    : instrument_(instrument), clock_(clock) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    // The signals that end the program are held back while serve runs (the
    // program's signal watch); here they are read where everything else is.
    const sigset_t ending = ending_signals();
    signals_ = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    for (int fd : {timer_, signals_}) {
        if (fd < 0 || epoll_ < 0) continue;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        (void)epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
}

// The descriptors of a stdio client are left open, as they came from the caller; sockets, the
// listener among them, are closed here.
EventLoop::~EventLoop() {
    if (paced_) clock_.end_paced();
    for (const Client& c : clients_) {
        if (c.socket) close(c.in);
    }
    for (int fd : {listener_, timer_, signals_, epoll_}) {
        if (fd >= 0) close(fd);
    }
}

// Tries the addresses the name resolves to in turn and keeps the first that can be bound and
// listened on. If none can, the reason given is that of the last one tried.
Result<EventLoop::Bound> EventLoop::listen(const ListenAddress& where) {
    if (epoll_ < 0) return Failure{"no epoll: " + system_reason(errno)};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    // With AI_PASSIVE a null host means every address of the machine. A port alone does not come
    // to that, because parse_listen fills in the loopback host.
    const int rc = getaddrinfo(where.host.empty() ? nullptr : where.host.c_str(),
                               where.port.c_str(), &hints, &found);
    if (rc != 0) return Failure{where.host + ": " + gai_strerror(rc)};
    std::string why = "no address";
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        const int fd =
            socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            why = system_reason(errno);
            continue;
        }
        const int one = 1;
        (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The colons are needed: inside the class a plain listen would name this method.
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
            why = system_reason(errno);
            close(fd);
            continue;
        }
        freeaddrinfo(found);
        if (auto r = adopt_listener(fd); !r) return Failure{r.reason()};
        // The address is asked back from the socket because port 0 lets the kernel choose one, and
        // the caller must learn which.
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        return address_text(bound);
    }
    freeaddrinfo(found);
    return Failure{"cannot listen on " + where.host + ":" + where.port + ": " + why};
}

Result<> EventLoop::adopt_listener(int fd) {
    // A connection or a datagram socket would wake the loop for ever.
    if (auto r = listening_tcp_socket(fd); !r) return r;
    // accept_clients accepts until nothing more waits, and on a blocking listener that last call
    // would stop the whole loop. A socket handed over may still be blocking.
    set_nonblocking(fd);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)
        return Failure{"cannot watch the listening socket: " + system_reason(errno)};
    // Set only once the socket is watched: from here on the destructor closes it, while after a
    // failure it is still the caller's.
    listener_ = fd;
    return {};
}

Result<> EventLoop::serve_stdio(int in, int out) {
    Client c;
    c.in = in;
    c.out = out;
    c.socket = false;
    c.id = instrument_.add_client();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = in;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, in, &ev) != 0) {
        // A regular file cannot be watched: it is always ready.
        if (errno != EPERM) return Failure{"cannot watch standard input: " + system_reason(errno)};
        // For such a client run calls epoll_wait without waiting and reads it on each round,
        // unless the instrument holds it.
        c.polled = true;
    } else {
        c.watched = EPOLLIN;
    }
    // This makes run return once the client has been dropped; with a listener alone it goes on
    // serving.
    stdio_ = true;
    clients_.push_back(std::move(c));
    return {};
}

}  // namespace zrn::server
