// The server's one event loop: the listening socket, up to eight clients,
// the hop list's timer and the termination signals, all on one epoll.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/instrument.h"
#include "core/result.h"
#include "platform/clock.h"

namespace zrn::server {

inline constexpr std::size_t most_clients = 8;
// A line longer than this is refused (-223) and the rest of it dropped.
inline constexpr std::size_t longest_line = 64 * 1024;
// A client whose answers pile up beyond this, unread, is let go.
inline constexpr std::size_t most_pending_output = 1024 * 1024;

// Where --listen points: HOST:PORT, [IPV6]:PORT or "stdio".
struct ListenAddress {
    bool stdio = false;
    std::string host;
    std::string port;
};
Result<ListenAddress> parse_listen(std::string_view text);

class EventLoop {
  public:
    EventLoop(Instrument& instrument, Clock& clock);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Listens on the address; the address bound ("127.0.0.1:5025") and
    // whether it is a loopback one, or why it cannot.
    struct Bound {
        std::string text;
        bool loopback = true;
    };
    Result<Bound> listen(const ListenAddress& where);
    // Takes a listening socket handed over (socket activation).
    Result<> adopt_listener(int fd);
    // One client on these descriptors; the loop ends when its input ends.
    Result<> serve_stdio(int in, int out);

    // Serves until the stdio client's input ends; a termination signal
    // throws Terminated.  Why it could not go on, if it had to stop.
    Result<> run();

  private:
    struct Client {
        int in = -1;
        int out = -1;
        bool socket = true;
        Instrument::ClientId id = 0;
        std::string input;
        std::string output;
        bool discarding = false;  // the rest of an overlong line
        bool watching_out = false;
        bool polled = false;  // read without epoll (a regular file)
    };

    void accept_clients();
    // Reads what has come and runs its whole lines; false when the client goes.
    bool read_client(Client& c);
    void run_lines(Client& c);
    // Writes what is pending; false when the client goes.
    bool flush_client(Client& c);
    void drop_client(std::size_t index);
    void watch_output(Client& c, bool on);
    void arm_timer();
    void read_signal();

    Instrument& instrument_;
    Clock& clock_;
    int epoll_ = -1;
    int listener_ = -1;
    int timer_ = -1;
    int signals_ = -1;
    bool stdio_ = false;
    bool stdio_ended_ = false;
    bool timer_armed_ = false;
    std::vector<Client> clients_;
};

}  // namespace zrn::server
