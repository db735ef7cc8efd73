/*
 * Runs SCPI lines from several clients against one shared set of synthesizer settings and one
 * status. A row table pairs each command pattern with a set and a query handler; execute parses a
 * line, run_line finds each unit in the tree built from that table, and run_unit calls the
 * handler. A line that must wait is parked in held_, and the caller polls released and hands each
 * ready client to resume. Words go out through send, which restarts the lock watch, whose readings
 * feed the questionable condition. The caller keeps time moving by sleeping until next_due_us and
 * then calling run_due.
 */
#include "app/server/instrument.h"
#include "app/server/instrument_parts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/synth/calculations.h"
#include "app/synth/settings.h"
#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/planner.h"
#include "core/settings_file.h"
#include "core/word_layout.h"
#include "core/words.h"
#include "platform/files/settings_store.h"

namespace zrn::server {

// The table is built on first use and not changed afterwards. The constructor builds tree_ from
// the same rows in the same order, so the row number in a Found indexes straight into it. A null
// set or query makes run_unit answer that form with an undefined header error.
const std::vector<Instrument::Row>& Instrument::rows() {
    static const std::vector<Row> table = [] {
        // Several rows share one handler, as the four sweep frequencies and the two enable
        // registers do; the pattern that run_unit passes in Call is what tells them apart.
        std::vector<Row> t = {
            {"*IDN", nullptr, &Instrument::idn},
            {"*RST", &Instrument::rst, nullptr},
            {"*CLS", &Instrument::cls, nullptr},
            {"*ESE", &Instrument::ese, &Instrument::ese_q},
            {"*ESR", nullptr, &Instrument::esr_q},
            {"*SRE", &Instrument::sre, &Instrument::sre_q},
            {"*STB", nullptr, &Instrument::stb_q},
            {"*OPC", &Instrument::opc, &Instrument::opc_q},
            {"*WAI", &Instrument::wai, nullptr},
            {"*TST", nullptr, &Instrument::tst_q},
            {"SYSTem:ERRor[:NEXT]", nullptr, &Instrument::error_q},
            {"SYSTem:ERRor:COUNt", nullptr, &Instrument::error_count_q},
            {"SYSTem:VERSion", nullptr, &Instrument::version_q},
            {"[SOURce#]:FREQuency[:CW]", &Instrument::frequency, &Instrument::frequency_q},
            // Lists, sweeps and the trigger system.
            {"[SOURce#]:FREQuency:MODE", &Instrument::frequency_mode,
             &Instrument::frequency_mode_q},
            {"[SOURce#]:FREQuency:STARt", &Instrument::sweep_frequency,
             &Instrument::sweep_frequency_q},
            {"[SOURce#]:FREQuency:STOP", &Instrument::sweep_frequency,
             &Instrument::sweep_frequency_q},
            {"[SOURce#]:FREQuency:CENTer", &Instrument::sweep_frequency,
             &Instrument::sweep_frequency_q},
            {"[SOURce#]:FREQuency:SPAN", &Instrument::sweep_frequency,
             &Instrument::sweep_frequency_q},
            {"[SOURce#]:SWEep:POINts", &Instrument::sweep_points, &Instrument::sweep_points_q},
            {"[SOURce#]:SWEep:STEP", &Instrument::sweep_step, &Instrument::sweep_step_q},
            {"[SOURce#]:SWEep:DWELl#", &Instrument::sweep_dwell, &Instrument::sweep_dwell_q},
            {"[SOURce#]:SWEep:COUNt", &Instrument::sweep_count, &Instrument::sweep_count_q},
            {"[SOURce#]:LIST:FREQuency", &Instrument::list_frequency,
             &Instrument::list_frequency_q},
            {"[SOURce#]:LIST:FREQuency:POINts", nullptr, &Instrument::list_points_q},
            {"[SOURce#]:LIST:DWELl", &Instrument::list_dwell, &Instrument::list_dwell_q},
            {"[SOURce#]:LIST:DWELl:POINts", nullptr, &Instrument::list_dwell_points_q},
            {"[SOURce#]:LIST:COUNt", &Instrument::list_count, &Instrument::list_count_q},
            {"TRIGger[:SEQuence]:SOURce", &Instrument::trigger_source,
             &Instrument::trigger_source_q},
            {"INITiate[:IMMediate]", &Instrument::initiate, nullptr},
            {"INITiate:CONTinuous", &Instrument::initiate_continuous,
             &Instrument::initiate_continuous_q},
            {"ABORt", &Instrument::abort, nullptr},
            {"*TRG", &Instrument::trigger, nullptr},
            {"WORDs", nullptr, &Instrument::words_q},
            {"WORDs:SEND", &Instrument::words_send, nullptr},
            {"LOCK", nullptr, &Instrument::lock_q},
            {"LOCK:TIME", nullptr, &Instrument::lock_time_q},
            {"LOCK:AUTO", &Instrument::lock_auto, &Instrument::lock_auto_q},
            {"LOCK:LOG", nullptr, &Instrument::lock_log_q},
            {"STATus:QUEStionable[:EVENt]", nullptr, &Instrument::ques_event_q},
            {"STATus:QUEStionable:CONDition", nullptr, &Instrument::ques_condition_q},
            {"STATus:QUEStionable:ENABle", &Instrument::enable, &Instrument::enable_q},
            {"STATus:OPERation:CONDition", nullptr, &Instrument::operation_condition_q},
            {"STATus:PRESet", &Instrument::status_preset, nullptr},
            {"MMEMory:LOAD:STATe", &Instrument::load_state, nullptr},
            {"MMEMory:STORe:STATe", &Instrument::store_state, nullptr},
            {"PLAN", nullptr, &Instrument::plan_q},
            // What stock signal-generator drivers send, mapped onto the chip.
            {"[SOURce#]:FREQuency:FIXed", &Instrument::frequency, &Instrument::frequency_q},
            {"[SOURce#]:FREQuency:STEP[:INCRement]", &Instrument::frequency_step,
             &Instrument::frequency_step_q},
            {"OUTPut[:STATe]", &Instrument::output, &Instrument::output_q},
            {"[SOURce#]:ROSCillator:SOURce", &Instrument::rosc_source, &Instrument::rosc_source_q},
            {"[SOURce#]:ROSCillator:EXTernal:FREQuency", &Instrument::rosc_frequency,
             &Instrument::rosc_frequency_q},
            {"[SOURce#]:POWer[:LEVel][:IMMediate][:AMPLitude]", &Instrument::power,
             &Instrument::power_q},
            {"STATus:OPERation[:EVENt]", nullptr, &Instrument::oper_event_q},
            {"STATus:OPERation:ENABle", &Instrument::enable, &Instrument::enable_q},
            {"SYSTem:ERRor:ALL", nullptr, &Instrument::error_all_q},
            {"SYSTem:COMMunicate:TCPip:CONTrol", nullptr, &Instrument::tcpip_control_q},
            {"*OPT", nullptr, &Instrument::opt_q},
        };
        // Row holds only a view of the pattern, so the text behind each named setting has to
        // outlive this static table.
        for (const synth::NamedSetting& n : synth::named_settings())
            t.push_back({n.pattern, &Instrument::setting, &Instrument::setting_q});
        return t;
    }();
    return table;
}

namespace {
// Entry i is the pattern of row i; nothing may be skipped or sorted here, or the tree's row
// numbers would point at the wrong handlers.
std::vector<std::string_view> patterns_of(const auto& rows) {
    std::vector<std::string_view> p;
    for (const auto& r : rows)
        p.push_back(r.pattern);
    return p;
}
}  // namespace

// Derived from the dispatch table itself, so the listing follows it: *IDN, with no set handler,
// comes out with sets false and asks true.
std::vector<Instrument::Command> Instrument::commands() {
    std::vector<Command> out;
    for (const Row& r : rows())
        out.push_back({r.pattern, r.set != nullptr, r.query != nullptr});
    return out;
}

Instrument::Instrument(const State& s, std::filesystem::path dir, InstrumentLink& link)
    : state_(s), loaded_(s), dir_(std::move(dir)), link_(link), tree_(patterns_of(rows())) {
    // The frequencies are derived first and loaded_ is copied again after that, so what *RST
    // returns to holds the derived values too, not just the settings as passed in.
    synth::derive_frequencies(state_);
    loaded_ = state_;
    reset_sweeps();
}

// Ids count up from 1 and are not handed out again when a client leaves, so state kept under an
// old id cannot fall to a newcomer; 0, the initial owner of play_, belongs to no client.
Instrument::ClientId Instrument::add_client() {
    const ClientId id = next_client_++;
    clients_.insert(id);
    return id;
}

// The rest of a parked line is dropped with its client, and its *OPC no longer sets the event bit.
// play_ is left alone, so a list the client started goes on.
void Instrument::remove_client(ClientId id) {
    clients_.erase(id);
    held_.erase(id);
    opc_waiting_.erase(id);
}

void Instrument::push_error(ClientId client, ScpiError e) {
    (void)client;  // one queue: whoever made the error, every client reads it
    status_.push(std::move(e));
}

// A line for an unknown or held client is not kept: it returns empty without running. The caller
// must therefore hold back a client's later lines while held is true.
std::string Instrument::execute(ClientId client, std::string_view line) {
    if (!clients_.contains(client) || held(client)) return {};
    Line l;
    l.parsed = parse_line(line);
    return run_line(client, std::move(l));
}

std::string Instrument::resume(ClientId client) {
    const auto it = held_.find(client);
    if (it == held_.end()) return {};
    Line l = std::move(it->second);
    // Erased before the line runs, because run_line may park the same client again under the same
    // key; erasing afterwards would lose that new entry.
    held_.erase(it);
    return run_line(client, std::move(l));
}

// Completion is recorded before any held line goes on, so a resumed line that reads the event
// register finds the *OPC bit already set. The lines stay in held_ until resume takes them, so a
// client not resumed is reported again while its wait is over.
std::vector<Instrument::ClientId> Instrument::released() {
    if (!list_pending()) {
        if (!opc_waiting_.empty()) status_.set_esr_bits(esr::operation_complete);
        opc_waiting_.clear();
    }
    std::vector<ClientId> ready;
    for (const auto& [id, line] : held_) {
        if (line.until == Wait::turn || (line.until == Wait::list_end && !list_pending()) ||
            (line.until == Wait::lock_watch && !watch_.running()))
            ready.push_back(id);
    }
    return ready;
}

// Starts at l.unit, so a parked line continues where it stopped. After a handler's wait that is
// the same unit, run again with resumed set; after a turn it is the following unit, looked up
// afresh.
std::string Instrument::run_line(ClientId client, Line l) {
    InstrumentStatus& st = status_;
    const int64_t slice_start = now();
    // After ";" a header that does not begin with ":" goes on from the path
    // of the command before it, as SCPI has it; one that is whole on its own
    // is taken as it stands.
    for (; l.unit < l.parsed.units.size(); ++l.unit) {
        const ProgramUnit& unit = l.parsed.units[l.unit];
        const bool resumed = l.waiting.has_value();
        std::optional<CommandTree::Found> found = std::move(l.waiting);
        // Moving from an optional leaves it engaged, so without this reset the next unit would
        // take over the stale match.
        l.waiting.reset();
        if (!found) {
            std::vector<Mnemonic> header = unit.header;
            // After FREQ:STARt 900 the path is FREQ, so a following STOP 950 is first looked up as
            // FREQ:STOP, and only if that fails as a plain STOP.
            if (!unit.common && !unit.absolute && !l.path.empty()) {
                std::vector<Mnemonic> longer = l.path;
                longer.insert(longer.end(), unit.header.begin(), unit.header.end());
                found = tree_.find(false, longer);
                if (found) header = std::move(longer);
            }
            if (!found) found = tree_.find(unit.common, unit.header);
            if (!found) {
                // An unknown header costs only its own unit: the path stays as it was and the
                // later units still run.
                st.push(standard_error(scpi_error::undefined_header));
                continue;
            }
            // The path is the header without its last word. Common commands leave it alone, so
            // FREQ:STARt 900;*CLS;STOP 950 still sets FREQ:STOP.
            if (!unit.common) l.path.assign(header.begin(), header.end() - 1);
        }
        const std::size_t answered_before = l.answers.size();
        const Wait w = run_unit(client, st, unit, *found, l.answers, resumed);
        // Noted after every unit rather than once a line, so a state that one unit starts and the
        // next one ends does not go unnoticed.
        status_.operation.note(operation_condition());
        // Only this unit's answers are added, each with one byte for its semicolon or the final
        // newline: answers of 3 and 5 bytes count 4 + 6 = 10, the exact length of the reply.
        for (std::size_t i = answered_before; i < l.answers.size(); ++i)
            l.answered += l.answers[i].size() + 1;
        // Budgeted as they are made: the answer that passes the limit ends
        // the line there, and none of its answers is sent.
        if (l.answered > most_line_answers) {
            st.push(standard_error(scpi_error::too_much_data,
                                   "the answers of one line are at most 1 MiB"));
            return {};
        }
        if (w != Wait::none) {
            // The match is kept because the path has already moved to this unit's own; a second
            // lookup could resolve the header differently.
            l.waiting = found;
            l.until = w;
            held_[client] = std::move(l);
            return {};
        }
        // Long work gives way between commands, so that a hop that is due
        // and the other clients are not kept waiting.
        if (l.unit + 1 < l.parsed.units.size() && now() - slice_start >= work_slice_us) {
            ++l.unit;
            l.until = Wait::turn;
            held_[client] = std::move(l);
            return {};
        }
    }
    // A parse error is queued only after the units parsed from the line have run, so errors appear
    // in the order of the line, and once even if the line was parked.
    if (l.parsed.error) st.push(*l.parsed.error);
    if (l.answers.empty()) return {};
    std::string out;
    for (std::size_t i = 0; i < l.answers.size(); ++i) {
        if (i > 0) out += ';';
        out += l.answers[i];
    }
    return out + '\n';
}

// The handler appends directly to the line's answers and asks for a wait through c.wait, which
// goes back to run_line. The resumed flag lets it tell the second run of a waiting command from
// the first.
Instrument::Wait Instrument::run_unit(ClientId client, InstrumentStatus& st, const ProgramUnit& unit,
                                      const CommandTree::Found& found,
                                      std::vector<std::string>& answers, bool resumed) {
    const Row& row = rows()[found.row];
    const Handler h = unit.query ? row.query : row.set;
    if (h == nullptr) {
        st.push(standard_error(scpi_error::undefined_header,
                               unit.query ? "no such query" : "query only"));
        return Wait::none;
    }
    Call c{client, st, unit, found.suffixes, row.pattern, answers};
    c.resumed = resumed;
    (this->*h)(c);
    return c.wait;
}

// Only lines that gave way count; those waiting for a list or the lock watch depend on steps with
// a due time, so the loop may sleep until then.
bool Instrument::yielding() const {
    return std::any_of(held_.begin(), held_.end(),
                       [](const auto& held) { return held.second.until == Wait::turn; });
}

void Instrument::note_trace() {
    auto failure = link_.take_trace_error();
    if (!failure) return;
    // The link goes on without its trace, as the full-screen program's
    // does: said once, and a device error in the instrument's queue.
    if (notes_) notes_(*failure);
    status_.push(standard_error(scpi_error::trace_failed, *failure));
}

// Settings that do not assemble are refused before anything is touched: the link, a relock in
// progress and the running watch stay as they are. Whenever it returns false, an error has been
// queued.
bool Instrument::send(Call& c, InstrumentLink::Words words) {
    if (auto r = synth::assemble(state_); !r) {
        c.error(scpi_error::settings_conflict, r.reason());
        return false;
    }
    relock_cancel("a command sent the words");
    const auto sent = link_.send(state_, words);
    note_trace();
    if (auto r = sent; !r) {
        c.error(scpi_error::link_failed, r.reason());
        // A failed transfer still goes through the watch's start, which clears the previous lock
        // time and keeps the reason instead of watching.
        start_lock_watch(r.reason());
        return false;
    }
    start_lock_watch(std::nullopt);
    return true;
}

// An unlocked reading does not clear seen_locked; only the start of a new watch does.
void Instrument::note_lock(bool locked) {
    if (locked) relock_.seen_locked = true;
    condition_ = locked ? 0 : ques_unlocked;
    status_.questionable.note(condition_);
}

// On a failed reading the questionable condition keeps its last value, and the caller gets nothing
// rather than a guess.
std::optional<bool> Instrument::read_lock(Call& c) {
    const auto r = link_.locked(state_);
    if (!r) {
        c.error(scpi_error::link_failed, r.reason());
        return std::nullopt;
    }
    note_lock(*r);
    return *r;
}

void Instrument::read_lock_line() {
    // The watch of a transfer reads it often enough meanwhile.
    if (watch_.running()) {
        step_watch();
        return;
    }
    const auto r = link_.locked(state_);
    note_trace();
    if (!r) {
        // Not "unlocked": a line that cannot be read is no answer.
        if (!clients_.empty()) status_.push(standard_error(scpi_error::link_failed, r.reason()));
        return;
    }
    relock_reading(*r);
    note_lock(*r);
}

// The descriptor changes when a watch starts or ends, so the caller should ask again rather than
// keep it.
int Instrument::lock_event_fd() {
    return watch_.running() ? watch_.event_fd() : link_.lock_event_fd(state_);
}

// Makes the same choice as lock_event_fd, so the events are taken from the source whose descriptor
// was waited on; the two must change together.
void Instrument::take_lock_events() {
    if (watch_.running()) {
        watch_.note_event();
    } else {
        link_.take_lock_events(state_);
    }
}

// Results of the previous transfer are cleared first, so they cannot be taken for this one's. With
// a failure or no strobe time the watch stays stopped. Otherwise a strobe at 5,000,000 us gives a
// limit of 6,200,000 us.
void Instrument::start_lock_watch(std::optional<std::string> failure) {
    watch_.stop();
    lock_time_.reset();
    relock_.seen_locked = false;  // a loss is a fall from the lock of these words
    watch_failure_ = std::move(failure);
    const auto strobe = link_.strobe_us();
    if (watch_failure_ || !strobe) return;
    watch_.start(clock_ != nullptr ? *clock_ : no_clock_, *strobe,
                 *strobe + int64_t{lock_wait_ms} * 1000);
    // Counting from 0 means that a reading made by the start itself is noted at once, and a watch
    // that is already over is closed here.
    follow_watch(0);
}

void Instrument::step_watch() {
    if (!watch_.running()) return;
    // The count is taken before the step so that follow_watch can tell a fresh reading from an old
    // one.
    const int before = watch_.readings();
    watch_.step();
    note_trace();
    follow_watch(before);
}

// The final reading is noted before the end is handled, and the lock time and failure are stored
// before relock_watch_ended runs, so it finds them up to date. Callers reach the end part once per
// watch, because step_watch returns early when none runs.
void Instrument::follow_watch(int readings_before) {
    if (watch_.readings() != readings_before && watch_.last_reading())
        note_lock(*watch_.last_reading());
    if (watch_.running()) return;
    lock_time_ = watch_.lock_us();
    if (watch_.failure()) watch_failure_ = watch_.failure();
    relock_watch_ended();
}

// The earliest of up to three times: a hop at 9000, a watch reading at 4200 and a relock settle at
// 50,000 give 4200. A relock that is watching adds no time of its own, as the watch supplies it.
std::optional<int64_t> Instrument::next_due_us() const {
    std::optional<int64_t> due;
    if (list_running()) due = play_.due_us;
    if (const auto watch = watch_.next_due_us()) due = due ? std::min(*due, *watch) : *watch;
    if (relock_.phase == Relock::Phase::settling)
        due = due ? std::min(*due, relock_.due_us) : relock_.due_us;
    return due;
}

// now_us must come from the same clock as the due times. A late call starts play_hop once, not
// once for each hop missed. The condition is noted after the hop, which may have changed what
// plays.
void Instrument::run_due(int64_t now_us) {
    if (list_running() && now_us >= play_.due_us) play_hop(now_us);
    step_watch();
    status_.operation.note(operation_condition());
    relock_due(now_us);
}

}  // namespace zrn::server
