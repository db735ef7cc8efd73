// The synthesizer as an instrument: the settings loaded at start, the
// command tree that reads and changes them, sends words and reads the lock
// line, and the status of each client.  Every command runs to its end
// (a transfer included) before the next one starts; a hop list plays and
// the lock line is watched in steps that the event loop runs between
// commands.  A command that waits for one of them (*OPC?, *WAI, LOCK:TIME?,
// *TST?) holds its client's later commands until it is over; the other
// clients are served meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/command_tree.h"
#include "app/server/instrument_link.h"
#include "app/server/status.h"
#include "core/state.h"
#include "platform/clock.h"

namespace zrn::server {

// The device's own error codes (101 to 104, positive as SCPI leaves them
// to devices) are rows of the one error table; this is their older name.
namespace device_error = scpi_error;

// How long a lock is waited for, from the strobe of the last word: the
// bit-map screen's 1200 ms, as send waits by default.
inline constexpr int lock_wait_ms = 1200;

// The answers of one line are at most this long: the line stops with -223
// at the answer that passes it, so no line holds more than this and one
// answer (the longest, LIST:FREQ? of a whole list, is under 256 KiB).
inline constexpr std::size_t most_line_answers = 1024 * 1024;
// The most channels of a hop list: what one line of 64 KiB carries with
// channels written short ("9E8," is four characters: 16,381 fit).
inline constexpr std::size_t most_list_points = 16000;
// A line that has worked this long gives way to the loop between two of its
// commands (a hop due, the other clients), and goes on at its next turn.
inline constexpr int64_t work_slice_us = 2'000;
// Relock: the settle after a loss, the retries, the backoff between them
// (doubled from the first) and how many events LOCK:LOG? keeps.
inline constexpr int64_t relock_settle_us = 50'000;
inline constexpr int relock_retries = 5;
inline constexpr int64_t relock_backoff_us = 100'000;
inline constexpr std::size_t relock_log_entries = 100;

class Instrument {
  public:
    // s: the settings as loaded (what *RST goes back to); dir: where MMEM
    // names are taken from; link: the chip's.
    Instrument(const State& s, std::filesystem::path dir, InstrumentLink& link);

    using ClientId = int;
    ClientId add_client();
    void remove_client(ClientId id);

    // Runs one line of a client: its response line with its "\n", or ""
    // when it asked nothing or a command of it waits (see held).  Errors go
    // to the client's queue.
    std::string execute(ClientId client, std::string_view line);
    // Whether a command of the client's waits for the hop list to end or for
    // the lock watch: the rest of its line, and its later lines, wait too.
    bool held(ClientId client) const { return held_.contains(client); }
    // Whether a line gave way to the loop (work_slice_us) and waits for its
    // turn: the loop then does not sleep.
    bool yielding() const;
    // The held clients whose wait is over (the *OPC of the others noted).
    std::vector<ClientId> released();
    // Goes on with a held line: as execute.
    std::string resume(ClientId client);

    // The queued error for a client (for the line-length limit of the loop).
    void push_error(ClientId client, ScpiError e);

    // A hop list: whether one plays, the time its next hop is due (in the
    // link's clock microseconds), and that hop played.
    bool list_running() const { return list_.running; }
    int64_t next_hop_due_us() const { return list_.due_us; }
    void play_hop(int64_t now_us);

    // When the next step is due (a hop, a reading of the lock watch that
    // follows every transfer), if any; and the steps due at now_us run.
    std::optional<int64_t> next_due_us() const;
    void run_due(int64_t now_us);
    // Whether the lock watch of the last transfer still runs.
    bool watching_lock() const { return watch_.running(); }

    // The lock line watched between transfers, so that the questionable
    // condition follows it: the link's descriptor for its changes (-1:
    // none, it is polled), its events taken, whether nothing can move it,
    // and a reading of it.
    // While the watch of a transfer runs, these are its own.
    int lock_event_fd();
    void take_lock_events();
    bool lock_line_still() { return link_.lock_line_still(state_); }
    void read_lock_line();

    // The command tree: each command's pattern, and whether it sets and
    // whether it asks (the manual page and README list the same).
    struct Command {
        std::string_view pattern;
        bool sets = false;
        bool asks = false;
    };
    static std::vector<Command> commands();

    // For the tests: the settings now.
    const State& state() const { return state_; }

    // Where a note for the operator goes (standard error): said once, as a
    // trace that can no longer be written.
    void set_notes(std::function<void(const std::string&)> notes) { notes_ = std::move(notes); }

    // The clock the list's times are read from.
    void set_clock(Clock* clock) { clock_ = clock; }

    // Relock (serve --relock, LOCK:AUTO): a lock lost while no transfer
    // runs is sent again, with bounded retries; the lock line is then
    // watched whether or not a client is connected.
    void set_relock(bool on) { relock_.on = on; }
    bool relock_on() const { return relock_.on; }

    // What a handler is given (defined where the handlers are).
    struct Call;

  private:
    using Handler = void (Instrument::*)(Call&);
    struct Row {
        std::string_view pattern;
        Handler set;
        Handler query;
    };
    static const std::vector<Row>& rows();

    // What a command waits for.
    // turn: the line gave way to the loop between two commands.
    enum class Wait { none, list_end, lock_watch, turn };
    // A line that waits: where it stands.
    struct Line {
        ParsedLine parsed;
        std::size_t unit = 0;        // the unit to run next
        std::vector<Mnemonic> path;  // the path of the unit before it
        std::vector<std::string> answers;
        std::size_t answered = 0;                   // bytes answered so far, separators counted
        std::optional<CommandTree::Found> waiting;  // the unit that waits, found
        Wait until = Wait::none;
    };
    std::string run_line(ClientId client, Line line);
    Wait run_unit(ClientId client, ClientStatus& st, const ProgramUnit& unit,
                  const CommandTree::Found& found, std::vector<std::string>& answers, bool resumed);
    // A finite list plays: what *OPC?, *OPC and *WAI wait for.  An endless
    // one never ends, so it is not waited for.
    bool list_pending() const { return list_.running && list_.count.has_value(); }
    int64_t now() const { return clock_ != nullptr ? clock_->now_us() : 0; }
    // The lock watch that follows a transfer, as send's: the line read every
    // 0.1 ms from the strobe of the last word until high or lock_wait_ms.
    void start_lock_watch(std::optional<std::string> failure);
    // A step of it, and what it read noted.
    void step_watch();
    void follow_watch(int readings_before);
    void note_lock(bool locked);

    // A trace the link could no longer write, said and queued once.
    void note_trace();
    // Words out; the error queued for the client when the port fails.
    bool send(Call& c, InstrumentLink::Words words);
    // The lock line read, noted in every client's questionable status.
    std::optional<bool> read_lock(Call& c);
    // A frequency programmed into one loop and sent.
    void set_loop_frequency(Call& c, long loop, double mhz);

    // Handlers, one a command or query.
    void idn(Call&);
    void rst(Call&);
    void cls(Call&);
    void ese(Call&);
    void ese_q(Call&);
    void esr_q(Call&);
    void sre(Call&);
    void sre_q(Call&);
    void stb_q(Call&);
    void opc(Call&);
    void opc_q(Call&);
    void wai(Call&);
    void tst_q(Call&);
    void error_q(Call&);
    void error_count_q(Call&);
    void version_q(Call&);
    void frequency(Call&);
    void frequency_q(Call&);
    void words_q(Call&);
    void words_send(Call&);
    void lock_q(Call&);
    void lock_time_q(Call&);
    void setting(Call&);
    void setting_q(Call&);
    void ques_event_q(Call&);
    void ques_condition_q(Call&);
    void ques_enable(Call&);
    void ques_enable_q(Call&);
    void status_preset(Call&);
    void operation_condition_q(Call&);
    void load_state(Call&);
    void store_state(Call&);
    void plan_q(Call&);
    void frequency_mode(Call&);
    void frequency_mode_q(Call&);
    void list_frequency(Call&);
    void list_frequency_q(Call&);
    void list_dwell(Call&);
    void list_dwell_q(Call&);
    void list_count(Call&);
    void list_count_q(Call&);
    void initiate(Call&);
    void abort(Call&);
    void list_points_q(Call&);
    void lock_auto(Call&);
    void lock_auto_q(Call&);
    void lock_log_q(Call&);

    // Relock: a loss seen on a reading outside any transfer's watch, the
    // settle and retries from the loop's timer, the watch of a retry ended,
    // a command that sends (or ABORt) taking over; each logged.
    void relock_reading(bool locked);
    void relock_due(int64_t now_us);
    void relock_watch_ended();
    void relock_cancel(const std::string& why);
    void relock_log(const std::string& event);

    State state_;
    State loaded_;
    std::filesystem::path dir_;
    InstrumentLink& link_;
    Clock* clock_ = nullptr;
    std::function<void(const std::string&)> notes_;
    VirtualClock no_clock_;  // the lock watch's until one is set: time stands still
    CommandTree tree_;
    std::map<ClientId, ClientStatus> clients_;
    ClientId next_client_ = 1;
    int condition_ = 0;  // the questionable condition, shared by all
    std::map<ClientId, Line> held_;
    std::set<ClientId> opc_waiting_;  // *OPC given while a list plays
    LinkLockLine lock_line_{link_, state_};
    synth::LockWatch watch_{lock_line_};
    // The lock time of the last transfer once its watch ended: nothing when
    // the line did not rise in time (or nothing was sent), and why the link
    // failed, if it did.
    std::optional<int64_t> lock_time_;
    std::optional<std::string> watch_failure_;

    struct HopList {
        bool list_mode = false;         // FREQ:MODE LIST
        std::vector<double> hz;         // the channels
        std::vector<State> solved;      // each channel's settings, solved
        double dwell_s = 0.001;         // time on each channel
        std::optional<long> count = 1;  // passes; nothing for INFinity
        bool running = false;
        bool primed = false;   // the first hop sent every word
        std::size_t next = 0;  // next channel
        long pass = 0;         // passes done
        int64_t due_us = 0;    // when the next hop goes out
        ClientId owner = 0;    // whose queue gets its errors
    } list_;

    struct Relock {
        enum class Phase { idle, settling, watching };
        bool on = false;
        bool seen_locked = false;  // a loss is a fall from a lock seen
        Phase phase = Phase::idle;
        int attempt = 0;
        int64_t due_us = 0;
        int64_t origin_us = -1;        // the log's times count from the first entry's clock
        std::vector<std::string> log;  // the newest relock_log_entries
    } relock_;
};

}  // namespace zrn::server
