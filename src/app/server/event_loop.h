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
// A client that has said nothing for this long gives its place to a
// newcomer when all eight are taken (the one silent longest goes).
inline constexpr int64_t idle_limit_s = 30;
// TCP keepalive: a peer whose machine went away is let go after
// keepalive_idle_s of silence and keepalive_count unanswered probes
// keepalive_interval_s apart (25 s); unacknowledged answers, after as long.
inline constexpr int keepalive_idle_s = 10;
inline constexpr int keepalive_interval_s = 5;
inline constexpr int keepalive_count = 3;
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
// Whether fd is a listening TCP socket, as socket activation must hand over;
// what it is instead, if not.
Result<> listening_tcp_socket(int fd);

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

    // A client that has said nothing for this long gives its place to a
    // newcomer when all places are taken.
    void set_idle_limit_us(int64_t us) { idle_limit_us_ = us; }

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
        int64_t heard_us = 0;     // when it last sent something
    };

    void accept_clients();
    // The place of the client silent longest, past the idle limit, freed;
    // false when every client is within it, waits for the instrument or
    // has answers still to send.
    bool free_idle_place();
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
    std::optional<std::string> stdio_failure_;  // why standard output failed
    bool line_watched_ = false;
    bool paced_ = false;
    int64_t idle_limit_us_ = idle_limit_s * 1'000'000;
    std::optional<int64_t> timer_at_;        // when the timer is set to fire
    std::optional<int64_t> next_line_poll_;  // the lock line's next reading
    std::vector<Client> clients_;
};

}  // namespace zrn::server
