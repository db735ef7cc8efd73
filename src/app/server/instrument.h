// The synthesizer as an instrument: the settings loaded at start, the
// command tree that reads and changes them, sends words and reads the lock
// line, and the one status of the instrument that every client shares.  Every command runs to its end
// (a transfer included) before the next one starts; a hop list plays and
// the lock line is watched in steps that the event loop runs between
// commands.  A command that waits for one of them (*OPC?, *WAI, LOCK:TIME?,
// *TST?) holds its client's later commands until it is over; the other
// clients are served meanwhile.
#pragma once

#include <array>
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
#include "app/server/scpi_values.h"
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

// One channel of a list or a sweep: the main loop's frequency and its
// counts, solved before it plays, so that a hop never fails to solve.
struct Hop {
    double mhz = 0.0;
    int16_t nf = 0;
    int32_t n = 0;
    int32_t nm1 = 0;
    int16_t nm2 = 0;
    int16_t nm3 = 0;
};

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
    // to the instrument's one queue, which every client reads.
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

    // An error a client's input made (the line-length limit of the loop),
    // queued in the instrument's queue.
    void push_error(ClientId client, ScpiError e);

    // The hop list or the sweep: whether its hops play (not while it waits
    // for its trigger), the time its next hop is due (in the link's clock
    // microseconds), and that hop played.
    bool list_running() const { return play_.state == Trigger::running; }
    int64_t next_hop_due_us() const { return play_.due_us; }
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

    // The serial *IDN? answers in place of the one the link gives.
    void set_serial(std::string serial) { serial_ = std::move(serial); }
    // The serial of *IDN? (and of the network announcement): as given, or
    // the link's.
    std::string serial() const;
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
    Wait run_unit(ClientId client, InstrumentStatus& st, const ProgramUnit& unit,
                  const CommandTree::Found& found, std::vector<std::string>& answers, bool resumed);
    // A finite list plays: what *OPC?, *OPC and *WAI wait for.  An endless
    // one never ends, so it is not waited for.
    // One armed that waits for its trigger is not: its client could not
    // send the *TRG while it waits.  One armed again at each end
    // (INITiate:CONTinuous) never ends.
    bool list_pending() const;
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
    // What a loop's words program now (MHz), from the cache while the
    // settings stay; FREQ's MINimum, MAXimum and DEFault; its UP and DOWN.
    double loop_frequency_mhz(long loop);
    NumericLimits frequency_limits(long loop) const;
    double step_mhz(long loop) const;
    // A query's MIN, MAX or DEF answered; false when it named none.
    bool answer_limit(Call& c, const NumericLimits& limits);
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
    void enable(Call&);
    void enable_q(Call&);
    EventRegister& register_of(const Call& c);
    void status_preset(Call&);
    void operation_condition_q(Call&);
    void load_state(Call&);
    void store_state(Call&);
    void plan_q(Call&);
    // Lists, sweeps and the trigger system.
    void frequency_mode(Call&);
    void frequency_mode_q(Call&);
    void sweep_frequency(Call&);
    void sweep_frequency_q(Call&);
    void sweep_points(Call&);
    void sweep_points_q(Call&);
    void sweep_step(Call&);
    void sweep_step_q(Call&);
    void sweep_dwell(Call&);
    void sweep_dwell_q(Call&);
    void sweep_count(Call&);
    void sweep_count_q(Call&);
    void list_frequency(Call&);
    void list_frequency_q(Call&);
    void list_points_q(Call&);
    void list_dwell(Call&);
    void list_dwell_q(Call&);
    void list_dwell_points_q(Call&);
    void list_count(Call&);
    void list_count_q(Call&);
    void trigger_source(Call&);
    void trigger_source_q(Call&);
    void initiate(Call&);
    void initiate_continuous(Call&);
    void initiate_continuous_q(Call&);
    void abort(Call&);
    void trigger(Call&);
    // The mode's hops made ready (the sweep's solved) and armed: waiting
    // for *TRG, or started; false, with the error queued, when they cannot.
    bool arm(Call& c);
    // Armed again with the hops it has: at the end of a pass of INITiate:
    // CONTinuous, or after ABORt.
    void rearm();
    // A change of what plays (a frequency, a setting, the list, the sweep,
    // the mode) stops it and leaves the trigger system idle.
    void stop_playing();
    // Stops it when it plays (or waits for its trigger) the source given.
    void stop_source(int source);
    // The operation condition: 8 while hops play, 32 while armed.
    int operation_condition() const;
    // The hops armed, and the dwell after hop i.
    const std::vector<Hop>& armed_hops() const;
    double dwell_after(std::size_t i) const;
    // What *RST and the start give the sweep and the trigger system.
    void reset_sweeps();
    // The generator surface stock drivers use.
    void frequency_step(Call&);
    void frequency_step_q(Call&);
    void output(Call&);
    void output_q(Call&);
    void rosc_source(Call&);
    void rosc_source_q(Call&);
    void rosc_frequency(Call&);
    void rosc_frequency_q(Call&);
    void power(Call&);
    void power_q(Call&);
    void oper_event_q(Call&);
    void error_all_q(Call&);
    void tcpip_control_q(Call&);
    void opt_q(Call&);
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
    std::set<ClientId> clients_;
    InstrumentStatus status_;  // one for the instrument, as IEEE 488.2 has it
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

    // FREQ?'s answers for the settings they were worked out for.
    struct FrequencyCache {
        State settings;
        double main_mhz = 0.0;
        double aux_mhz = 0.0;
    };
    std::optional<FrequencyCache> frequency_cache_;
    // FREQ:STEP of each loop; nothing: its raster.
    std::array<std::optional<double>, 2> frequency_step_{};
    std::optional<std::string> serial_;

    // The hop list as LIST sets it: each channel solved when it is given,
    // the dwell after each (one value for every channel, or one each), the
    // passes (nothing for INFinity).
    struct HopList {
        std::vector<Hop> hops;
        std::vector<double> dwell_s{0.001};
        std::optional<long> count = 1;
    } list_;
    // The sweep as SWEep and FREQuency:STARt/STOP set it: its points are
    // solved when it is armed.
    struct Sweep {
        double start_mhz = 0.0;
        double stop_mhz = 0.0;
        long points = 101;
        double dwell_s = 0.001;
        std::optional<long> count = 1;
    } sweep_;
    // The trigger system and the one hop player behind LIST and SWEep.
    enum class Trigger { idle, armed, running };
    struct Player {
        int mode = 0;             // FREQuency:MODE: 0 CW, 1 LIST, 2 SWEep
        bool bus = false;         // TRIGger:SOURce BUS: armed waits for *TRG
        bool continuous = false;  // INITiate:CONTinuous: armed again at each end
        Trigger state = Trigger::idle;
        int source = 0;               // what was armed: 1 the list, 2 the sweep
        std::vector<Hop> sweep_hops;  // the sweep's points, solved when armed
        bool primed = false;          // the first hop sent every word
        std::size_t next = 0;         // next hop
        long pass = 0;                // passes done
        int64_t due_us = 0;           // when the next hop goes out
        ClientId owner = 0;           // whose queue gets its errors
    } play_;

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
