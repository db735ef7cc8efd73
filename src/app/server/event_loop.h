// The server's one event loop: the listening socket, up to eight clients,
// the hop list's timer and the termination signals, all on one epoll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
// How often the lock line is read, while a client is connected or a list
// plays, where the link cannot tell of its changes.
inline constexpr int64_t lock_poll_us = 100'000;

// Where --listen points: HOST:PORT, [IPV6]:PORT, PORT or :PORT (the
// loopback host's), or "stdio".
inline constexpr std::string_view loopback_host = "127.0.0.1";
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
        std::string input;  // read, not yet run
        std::string output;
        bool discarding = false;  // the rest of an overlong line
        uint32_t watched = 0;     // the events asked for on in
        bool unwatched = false;   // in is out of the epoll set (a held pipe)
        bool polled = false;      // read without epoll (a regular file)
    };

    void accept_clients();
    // Reads what has come and runs its whole lines; false when the client goes.
    bool read_client(Client& c);
    // Runs the whole lines read, up to one that waits.
    void run_lines(Client& c);
    // Writes what is pending; false when the client goes.
    bool flush_client(Client& c);
    void drop_client(std::size_t index);
    // Input is read while the client's commands run, not while one waits;
    // output is watched while some is pending.
    void update_watch(Client& c);
    // Goes on with the clients whose wait is over.
    void resume_clients();
    // The lock line's descriptor in the set while it is watched.
    void watch_lock_line();
    void arm_timer();
    void run_due();
    // The clock paced for as long as a list plays.
    void pace_list();
    void read_signal();

    Instrument& instrument_;
    Clock& clock_;
    int epoll_ = -1;
    int listener_ = -1;
    int timer_ = -1;
    int signals_ = -1;
    int lock_fd_ = -1;  // in the epoll set
    bool stdio_ = false;
    bool stdio_ended_ = false;
    bool line_watched_ = false;
    bool paced_ = false;
    std::optional<int64_t> timer_at_;        // when the timer is set to fire
    std::optional<int64_t> next_line_poll_;  // the lock line's next reading
    std::vector<Client> clients_;
};

}  // namespace zrn::server
