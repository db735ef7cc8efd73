#include "app/server/instrument.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/commands/calculations.h"
#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/loop_fit.h"
#include "core/planner.h"
#include "core/settings_file.h"
#include "core/word_layout.h"
#include "core/words.h"
#include "platform/files/settings_store.h"

#ifndef ZRN_VERSION
#define ZRN_VERSION "unknown"
#endif

namespace zrn::server {

// What a handler is given: the command as parsed, the suffixes of its
// header, and where its answer and its errors go.
struct Instrument::Call {
    Instrument::ClientId client;
    ClientStatus& status;
    const ProgramUnit& unit;
    std::vector<long> suffixes;
    std::string_view pattern;
    std::vector<std::string>& answers;
    bool resumed = false;  // the command waited, and goes on now
    Instrument::Wait wait = Instrument::Wait::none;

    const std::vector<Parameter>& params() const { return unit.parameters; }
    void error(int code, std::string_view detail = {}) {
        status.push(standard_error(code, detail));
    }
    void device_error(int code, std::string text) { status.push(ScpiError{code, std::move(text)}); }
    void answer(std::string text) { answers.push_back(std::move(text)); }
    // The command waits; it runs again (resumed) once the wait is over.
    void hold(Instrument::Wait w) { wait = w; }

    // Exactly n parameters, or the error said.
    bool takes(std::size_t n) {
        if (params().size() > n) {
            error(-108);
            return false;
        }
        if (params().size() < n) {
            error(-109);
            return false;
        }
        return true;
    }
    long suffix(std::size_t i = 0) const { return i < suffixes.size() ? suffixes[i] : 1; }
};

namespace {

std::string format_text(const char* fmt, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, v);
    return buffer;
}

// SCPI's answer for a value that could not be measured.
constexpr std::string_view not_a_number = "9.91E+37";

// A parameter as a frequency in MHz: a bare number is Hz, or HZ, KHZ, MHZ, GHZ.
std::optional<double> frequency_mhz(Instrument::Call& c, const Parameter& p);

// A parameter as a whole number within lo..hi (rounded, as SCPI rounds).
std::optional<long> whole(Instrument::Call& c, const Parameter& p, long lo, long hi) {
    if (p.kind != Parameter::Kind::number) {
        c.error(p.kind == Parameter::Kind::string ? -104 : -224);
        return std::nullopt;
    }
    if (!p.unit.empty()) {
        c.error(-131);
        return std::nullopt;
    }
    const double r = std::nearbyint(p.number);
    if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi))) {
        c.error(-222, "from " + std::to_string(lo) + " to " + std::to_string(hi));
        return std::nullopt;
    }
    return static_cast<long>(r);
}

std::optional<double> frequency_mhz(Instrument::Call& c, const Parameter& p) {
    if (p.kind != Parameter::Kind::number) {
        c.error(p.kind == Parameter::Kind::string ? -104 : -224);
        return std::nullopt;
    }
    double mhz = 0.0;
    if (p.unit.empty() || p.unit == "HZ") {
        mhz = p.number / 1e6;
    } else if (p.unit == "KHZ") {
        mhz = p.number / 1e3;
    } else if (p.unit == "MHZ" || p.unit == "MAHZ") {
        mhz = p.number;
    } else if (p.unit == "GHZ") {
        mhz = p.number * 1e3;
    } else {
        c.error(-131, "frequencies are in HZ, KHZ, MHZ or GHZ");
        return std::nullopt;
    }
    if (!std::isfinite(mhz)) {
        c.error(-222);
        return std::nullopt;
    }
    return mhz;
}

// A quoted string's text, or the error said.
std::optional<std::string> text_of(Instrument::Call& c, const Parameter& p) {
    if (p.kind != Parameter::Kind::string) {
        c.error(-104, "a quoted name is wanted");
        return std::nullopt;
    }
    return p.text;
}

// "text" with inner quotes doubled.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        out += ch;
        if (ch == '"') out += '"';
    }
    return out + "\"";
}

// A settings file name confined to the server's directory: no path, no
// "..", nothing that is not printable.
bool confined_name(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    for (char ch : name) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '/' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

// The settings by name: the pane's range, and the mode it belongs to (-1 both).
struct NamedSetting {
    std::string_view pattern;
    long loop;  // the SOURce suffix it is under: 1 main, 2 auxiliary, 0 the device
    int16_t State::*member;
    long lo, hi;          // mode SA7025's range (or both modes')
    long epm_lo, epm_hi;  // mode EPM's
    bool has_field;
    FieldId field;
};

constexpr long none = 1, nothing = 0;  // an empty range: lo above hi

const NamedSetting named_settings[] = {
    {"[SOURce#]:FMODulus", 1, &State::pll1fmod, 0, 1, 1, 16, true, FieldId::fmod},
    {"[SOURce#]:PRESCaler", 1, &State::pll1pr, 1, 2, none, nothing, true, FieldId::pr},
    {"[SOURce#]:CN", 1, &State::pll1cn, 0, 255, 0, 255, true, FieldId::cn},
    {"[SOURce#]:CL", 1, &State::pll1cl, 0, 3, 0, 3, true, FieldId::cl},
    {"[SOURce#]:CK", 1, &State::pll1ck, 0, 15, 0, 15, true, FieldId::ck},
    {"[SOURce#]:G", 1, &State::pll1g, none, nothing, 0, 15, true, FieldId::g},
    {"[SOURce#]:MCP", 1, &State::pll1mcp, none, nothing, 0, 1, true, FieldId::mcp},
    {"[SOURce#]:SM", 1, &State::pll1sm, 0, 3, 0, 3, true, FieldId::sm},
    {"[SOURce#]:STRobe", 1, &State::pll1strobe, 10, 32767, 10, 32767, false, FieldId::t},
    {"[SOURce#]:SA", 2, &State::pll2sa, 0, 3, 0, 3, true, FieldId::sa},
    {"[SOURce#]:PA", 2, &State::pll2pa, 0, 1, 0, 1, true, FieldId::pa},
    {"[SOURce#]:ACP", 2, &State::pll2acp, none, nothing, 0, 1, true, FieldId::acp},
    {"DEVice:EM", 0, &State::devem, 0, 1, 0, 1, true, FieldId::em},
    {"DEVice:EA", 0, &State::devea, 0, 1, 0, 1, true, FieldId::ea},
    {"DEVice:TEST", 0, &State::devt, 0, 3, 0, 3, true, FieldId::t},
    {"DEVice:NR", 0, &State::devnr, 0, 4095, 0, 4095, true, FieldId::nr},
    {"DEVice:MODE", 0, &State::devmode, 0, 1, 0, 1, false, FieldId::t},
    {"DEVice:LONG", 0, &State::devlong, 0, 1, 0, 1, false, FieldId::t},
};

const NamedSetting* named(std::string_view pattern) {
    for (const NamedSetting& n : named_settings) {
        if (n.pattern == pattern) return &n;
    }
    return nullptr;
}

// The word of mode `mode` that carries the field, if any.
std::optional<InstrumentLink::Words> word_of(FieldId field, const State& s) {
    using W = InstrumentLink::Words;
    const std::pair<WordKind, W> kinds[] = {{s.devlong == 1 ? WordKind::a1 : WordKind::a0, W::a},
                                            {WordKind::b, W::b},
                                            {WordKind::c, W::c},
                                            {WordKind::d, W::d},
                                            {WordKind::e, W::e}};
    for (const auto& [kind, words] : kinds) {
        for (const LayoutEntry& e : word_layout(kind, s.devmode, s.pll1pr).entries) {
            if (e.kind != LayoutEntry::Kind::fixed && e.field == field) return words;
        }
    }
    return std::nullopt;
}

std::string hex_word(WordKind kind, uint32_t bits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, kind == WordKind::a1 ? "0x%08X" : "0x%06X", bits);
    return buffer;
}

}  // namespace

const std::vector<Instrument::Row>& Instrument::rows() {
    static const std::vector<Row> table = [] {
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
            {"[SOURce#]:FREQuency:MODE", &Instrument::frequency_mode,
             &Instrument::frequency_mode_q},
            {"[SOURce#]:LIST:FREQuency", &Instrument::list_frequency,
             &Instrument::list_frequency_q},
            {"[SOURce#]:LIST:FREQuency:POINts", nullptr, &Instrument::list_points_q},
            {"[SOURce#]:LIST:DWELl", &Instrument::list_dwell, &Instrument::list_dwell_q},
            {"[SOURce#]:LIST:COUNt", &Instrument::list_count, &Instrument::list_count_q},
            {"INITiate[:IMMediate]", &Instrument::initiate, nullptr},
            {"ABORt", &Instrument::abort, nullptr},
            {"WORDs", nullptr, &Instrument::words_q},
            {"WORDs:SEND", &Instrument::words_send, nullptr},
            {"LOCK", nullptr, &Instrument::lock_q},
            {"LOCK:TIME", nullptr, &Instrument::lock_time_q},
            {"STATus:QUEStionable[:EVENt]", nullptr, &Instrument::ques_event_q},
            {"STATus:QUEStionable:CONDition", nullptr, &Instrument::ques_condition_q},
            {"STATus:QUEStionable:ENABle", &Instrument::ques_enable, &Instrument::ques_enable_q},
            {"STATus:OPERation:CONDition", nullptr, &Instrument::operation_condition_q},
            {"STATus:PRESet", &Instrument::status_preset, nullptr},
            {"MMEMory:LOAD:STATe", &Instrument::load_state, nullptr},
            {"MMEMory:STORe:STATe", &Instrument::store_state, nullptr},
            {"PLAN", nullptr, &Instrument::plan_q},
        };
        for (const NamedSetting& n : named_settings)
            t.push_back({n.pattern, &Instrument::setting, &Instrument::setting_q});
        return t;
    }();
    return table;
}

namespace {
std::vector<std::string_view> patterns_of(const auto& rows) {
    std::vector<std::string_view> p;
    for (const auto& r : rows)
        p.push_back(r.pattern);
    return p;
}
}  // namespace

Instrument::Instrument(const State& s, std::filesystem::path dir, InstrumentLink& link)
    : state_(s), loaded_(s), dir_(std::move(dir)), link_(link), tree_(patterns_of(rows())) {
    commands::derive_frequencies(state_);
    loaded_ = state_;
}

Instrument::ClientId Instrument::add_client() {
    const ClientId id = next_client_++;
    clients_[id];
    return id;
}

void Instrument::remove_client(ClientId id) {
    clients_.erase(id);
    held_.erase(id);
    opc_waiting_.erase(id);
}

void Instrument::push_error(ClientId client, ScpiError e) {
    const auto it = clients_.find(client);
    if (it != clients_.end()) it->second.push(std::move(e));
}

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
    held_.erase(it);
    return run_line(client, std::move(l));
}

std::vector<Instrument::ClientId> Instrument::released() {
    if (!list_pending()) {
        for (ClientId id : opc_waiting_)
            clients_[id].set_esr_bits(esr::operation_complete);
        opc_waiting_.clear();
    }
    std::vector<ClientId> ready;
    for (const auto& [id, line] : held_) {
        if ((line.until == Wait::list_end && !list_pending()) ||
            (line.until == Wait::lock_watch && !watch_.running))
            ready.push_back(id);
    }
    return ready;
}

std::string Instrument::run_line(ClientId client, Line l) {
    ClientStatus& st = clients_.at(client);
    // After ";" a header that does not begin with ":" goes on from the path
    // of the command before it, as SCPI has it; one that is whole on its own
    // is taken as it stands.
    for (; l.unit < l.parsed.units.size(); ++l.unit) {
        const ProgramUnit& unit = l.parsed.units[l.unit];
        const bool resumed = l.waiting.has_value();
        std::optional<CommandTree::Found> found = std::move(l.waiting);
        l.waiting.reset();
        if (!found) {
            std::vector<Mnemonic> header = unit.header;
            if (!unit.common && !unit.absolute && !l.path.empty()) {
                std::vector<Mnemonic> longer = l.path;
                longer.insert(longer.end(), unit.header.begin(), unit.header.end());
                found = tree_.find(false, longer);
                if (found) header = std::move(longer);
            }
            if (!found) found = tree_.find(unit.common, unit.header);
            if (!found) {
                st.push(standard_error(-113));
                continue;
            }
            if (!unit.common) l.path.assign(header.begin(), header.end() - 1);
        }
        const Wait w = run_unit(client, st, unit, *found, l.answers, resumed);
        if (w != Wait::none) {
            l.waiting = found;
            l.until = w;
            held_[client] = std::move(l);
            return {};
        }
    }
    if (l.parsed.error) st.push(*l.parsed.error);
    if (l.answers.empty()) return {};
    std::string out;
    for (std::size_t i = 0; i < l.answers.size(); ++i) {
        if (i > 0) out += ';';
        out += l.answers[i];
    }
    return out + '\n';
}

Instrument::Wait Instrument::run_unit(ClientId client, ClientStatus& st, const ProgramUnit& unit,
                                      const CommandTree::Found& found,
                                      std::vector<std::string>& answers, bool resumed) {
    const Row& row = rows()[found.row];
    const Handler h = unit.query ? row.query : row.set;
    if (h == nullptr) {
        st.push(standard_error(-113, unit.query ? "no such query" : "query only"));
        return Wait::none;
    }
    Call c{client, st, unit, found.suffixes, row.pattern, answers};
    c.resumed = resumed;
    (this->*h)(c);
    return c.wait;
}

bool Instrument::send(Call& c, InstrumentLink::Words words) {
    if (auto r = commands::assemble(state_); !r) {
        c.error(-221, r.reason());
        return false;
    }
    if (auto r = link_.send(state_, words); !r) {
        c.device_error(device_error::link_failed, "Link failed; " + r.reason());
        start_lock_watch(r.reason());
        return false;
    }
    start_lock_watch(std::nullopt);
    return true;
}

void Instrument::note_lock(bool locked) {
    condition_ = locked ? 0 : ques_unlocked;
    for (auto& [id, st] : clients_)
        st.note_condition(condition_);
}

std::optional<bool> Instrument::read_lock(Call& c) {
    const auto r = link_.locked(state_);
    if (!r) {
        c.device_error(device_error::link_failed, "Link failed; " + r.reason());
        return std::nullopt;
    }
    note_lock(*r);
    return *r;
}

void Instrument::read_lock_line() {
    // The watch of a transfer reads it often enough meanwhile.
    if (watch_.running) return;
    const auto r = link_.locked(state_);
    if (!r) {
        // Not "unlocked": a line that cannot be read is no answer.
        for (auto& [id, st] : clients_)
            st.push(ScpiError{device_error::link_failed, "Link failed; " + r.reason()});
        return;
    }
    note_lock(*r);
}

void Instrument::start_lock_watch(std::optional<std::string> failure) {
    watch_ = LockWatch{};
    lock_time_.reset();
    watch_failure_ = std::move(failure);
    const auto strobe = link_.strobe_us();
    if (watch_failure_ || !strobe) return;
    watch_.running = true;
    watch_.strobe_us = *strobe;
    read_watch();
}

void Instrument::read_watch() {
    // Taken as the reading begins, as send's watch takes it.
    const int64_t at = now();
    const auto r = link_.locked(state_);
    if (!r) {
        watch_.running = false;
        watch_failure_ = r.reason();
        return;
    }
    note_lock(*r);
    const int64_t end = watch_.strobe_us + int64_t{lock_wait_ms} * 1000;
    if (*r) {
        watch_.running = false;
        lock_time_ = std::max<int64_t>(0, at - watch_.strobe_us);
    } else if (at >= end) {
        watch_.running = false;
    } else {
        // Readings 0.1 ms apart, the step of the lock time.
        watch_.next_us = std::min<int64_t>(at + 100, end);
    }
}

std::optional<int64_t> Instrument::next_due_us() const {
    std::optional<int64_t> due;
    if (list_.running) due = list_.due_us;
    if (watch_.running) due = due ? std::min(*due, watch_.next_us) : watch_.next_us;
    return due;
}

void Instrument::run_due(int64_t now_us) {
    if (list_.running && now_us >= list_.due_us) play_hop(now_us);
    if (watch_.running && now() >= watch_.next_us) read_watch();
}

// ---------------------------------------------------------------------------
// Common commands.

void Instrument::idn(Call& c) {
    if (!c.takes(0)) return;
    std::string link = link_.name();
    std::replace(link.begin(), link.end(), ',', ' ');
    c.answer("zrn5130 developers,zrn5130," + link + "," + ZRN_VERSION);
}

void Instrument::rst(Call& c) {
    if (!c.takes(0)) return;
    list_ = HopList{};
    state_ = loaded_;
}

void Instrument::cls(Call& c) {
    if (c.takes(0)) c.status.clear();
}

void Instrument::ese(Call& c) {
    if (!c.takes(1)) return;
    if (const auto v = whole(c, c.params()[0], 0, 255)) c.status.ese = static_cast<int>(*v);
}
void Instrument::ese_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(c.status.ese));
}
void Instrument::esr_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(c.status.take_esr()));
}
void Instrument::sre(Call& c) {
    if (!c.takes(1)) return;
    if (const auto v = whole(c, c.params()[0], 0, 255)) c.status.sre = static_cast<int>(*v) & ~64;
}
void Instrument::sre_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(c.status.sre));
}
void Instrument::stb_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(c.status.status_byte()));
}
// Every command has finished when the next one starts, but a hop list that
// plays: *OPC?, *OPC and *WAI wait for its end.
void Instrument::opc(Call& c) {
    if (!c.takes(0)) return;
    if (list_pending()) {
        opc_waiting_.insert(c.client);
    } else {
        c.status.set_esr_bits(esr::operation_complete);
    }
}
void Instrument::opc_q(Call& c) {
    if (!c.takes(0)) return;
    if (list_pending()) {
        c.hold(Wait::list_end);
    } else {
        c.answer("1");
    }
}
void Instrument::wai(Call& c) {
    if (c.takes(0) && list_pending()) c.hold(Wait::list_end);
}

void Instrument::tst_q(Call& c) {
    if (!c.takes(0)) return;
    if (!c.resumed && !send(c, InstrumentLink::Words::sequence)) {
        c.answer("1");
        return;
    }
    if (watch_.running) {
        c.hold(Wait::lock_watch);
        return;
    }
    if (watch_failure_) {
        c.device_error(device_error::link_failed, "Link failed; " + *watch_failure_);
        c.answer("1");
        return;
    }
    c.answer(lock_time_ ? "0" : "1");
}

// ---------------------------------------------------------------------------
// SYSTem.

void Instrument::error_q(Call& c) {
    if (!c.takes(0)) return;
    const ScpiError e = c.status.pop();
    c.answer(std::to_string(e.code) + "," + quoted_text(e.text));
}
void Instrument::error_count_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(c.status.count()));
}
void Instrument::version_q(Call& c) {
    if (c.takes(0)) c.answer("1999.0");
}

// ---------------------------------------------------------------------------
// Frequencies.

void Instrument::set_main_frequency(Call& c, double mhz) {
    if (!(mhz > 0.0 && mhz <= 2000.0)) {
        c.error(-222, "the main loop's VCO runs above 0 Hz and up to 2 GHz");
        return;
    }
    State trial = state_;
    trial.pll1vcofreq = mhz;
    commands::derive_frequencies(trial);
    const DividerSolution solution = solve_divider(DividerInputs::from(trial));
    solution.store(trial);
    const auto words = commands::programmed(trial);
    const bool solved = solution.pll1nf.has_value() && main_counts_fit(trial) && words &&
                        words->main_mhz && programs_wanted(*words->main_mhz, mhz);
    if (!solved) {
        c.device_error(device_error::no_divider_solution,
                       "No divider solution; " + format_text("%.6f", mhz) + " MHz");
        return;
    }
    state_ = trial;
    send(c, InstrumentLink::Words::sequence);
}

void Instrument::set_aux_frequency(Call& c, double mhz) {
    if (!(mhz > 0.0 && mhz <= 90.0)) {
        c.error(-222, "the auxiliary loop's VCO runs above 0 Hz and up to 90 MHz");
        return;
    }
    State trial = state_;
    trial.pll2vcofreq = mhz;
    commands::derive_frequencies(trial);
    const AuxCounterReport aux = aux_counter(trial.pll2vcofreq, trial.pll2pdfreq, trial.pll2pa);
    if (aux.na) trial.pll2na = *aux.na;
    const auto words = commands::programmed(trial);
    const bool solved = aux.na && aux_count_fits(trial) && words && words->aux_mhz &&
                        programs_wanted(*words->aux_mhz, mhz);
    if (!solved) {
        c.device_error(device_error::no_counter_solution,
                       "No counter solution; " + format_text("%.6f", mhz) + " MHz");
        return;
    }
    state_ = trial;
    send(c, InstrumentLink::Words::sequence);
}

void Instrument::frequency(Call& c) {
    const long loop = c.suffix();
    if (loop != 1 && loop != 2) {
        c.error(-114, "SOURce1 or SOURce2");
        return;
    }
    if (!c.takes(1)) return;
    const auto mhz = frequency_mhz(c, c.params()[0]);
    if (!mhz) return;
    if (list_.running) abort(c);
    if (loop == 1) {
        set_main_frequency(c, *mhz);
    } else {
        set_aux_frequency(c, *mhz);
    }
}

void Instrument::frequency_q(Call& c) {
    const long loop = c.suffix();
    if (loop != 1 && loop != 2) {
        c.error(-114, "SOURce1 or SOURce2");
        return;
    }
    if (!c.takes(0)) return;
    // What the words program, where they program a frequency; the wanted
    // one otherwise.
    const auto words = commands::programmed(state_);
    double mhz = loop == 1 ? state_.pll1vcofreq : state_.pll2vcofreq;
    if (words && loop == 1 && words->main_mhz) mhz = *words->main_mhz;
    if (words && loop == 2 && words->aux_mhz) mhz = *words->aux_mhz;
    c.answer(format_text("%.3f", mhz * 1e6));
}

// ---------------------------------------------------------------------------
// Words and lock.

void Instrument::words_q(Call& c) {
    if (!c.takes(0)) return;
    State s = state_;
    if (auto r = commands::assemble(s); !r) {
        c.error(-221, r.reason());
        return;
    }
    std::string out;
    for (const AssembledWord& w : assembled_words(s)) {
        if (!out.empty()) out += ',';
        out += hex_word(w.kind, w.bits);
    }
    c.answer(out);
}

void Instrument::words_send(Call& c) {
    if (c.takes(0)) send(c, InstrumentLink::Words::sequence);
}

void Instrument::lock_q(Call& c) {
    if (!c.takes(0)) return;
    if (const auto l = read_lock(c)) c.answer(*l ? "1" : "0");
}

void Instrument::lock_time_q(Call& c) {
    if (!c.takes(0)) return;
    if (watch_.running) {
        c.hold(Wait::lock_watch);
        return;
    }
    if (watch_failure_) {
        c.device_error(device_error::link_failed, "Link failed; " + *watch_failure_);
        c.answer(std::string(not_a_number));
        return;
    }
    if (!lock_time_) {
        c.device_error(device_error::not_locked,
                       "Not locked in time; lock detect did not rise within " +
                           std::to_string(lock_wait_ms) + " ms of the last strobe");
        c.answer(std::string(not_a_number));
        return;
    }
    const int64_t tenths = (*lock_time_ + 50) / 100;
    c.answer(std::to_string(tenths / 10) + "." + std::to_string(tenths % 10));
}

// ---------------------------------------------------------------------------
// Settings by name.

void Instrument::setting(Call& c) {
    const NamedSetting* n = named(c.pattern);
    if (n == nullptr) return;
    if (n->loop != 0 && c.suffix() != n->loop) {
        c.error(-114, n->loop == 1 ? "a setting of SOURce1" : "a setting of SOURce2");
        return;
    }
    if (!c.takes(1)) return;
    const bool epm = state_.devmode == 1;
    const long lo = epm ? n->epm_lo : n->lo;
    const long hi = epm ? n->epm_hi : n->hi;
    if (lo > hi) {
        c.error(-221, "not a setting of this device mode");
        return;
    }
    std::optional<long> v;
    const Parameter& p = c.params()[0];
    if (n->member == &State::devmode && p.kind == Parameter::Kind::characters &&
        (p.text == "SA7025" || p.text == "EPM")) {
        v = p.text == "EPM" ? 1 : 0;
    } else {
        v = whole(c, p, lo, hi);
    }
    if (!v) return;
    if (list_.running) abort(c);
    state_.*(n->member) = static_cast<int16_t>(*v);
    // The device's mode and A-word length change every word's layout.
    if (n->member == &State::devmode || n->member == &State::devlong) {
        send(c, InstrumentLink::Words::sequence);
        return;
    }
    if (!n->has_field) return;
    if (const auto word = word_of(n->field, state_)) send(c, *word);
}

void Instrument::setting_q(Call& c) {
    const NamedSetting* n = named(c.pattern);
    if (n == nullptr) return;
    if (n->loop != 0 && c.suffix() != n->loop) {
        c.error(-114, n->loop == 1 ? "a setting of SOURce1" : "a setting of SOURce2");
        return;
    }
    if (c.takes(0)) c.answer(std::to_string(state_.*(n->member)));
}

// ---------------------------------------------------------------------------
// Status.

void Instrument::ques_event_q(Call& c) {
    if (!c.takes(0)) return;
    (void)read_lock(c);
    c.answer(std::to_string(c.status.take_ques_event()));
}
void Instrument::ques_condition_q(Call& c) {
    if (!c.takes(0)) return;
    if (read_lock(c)) c.answer(std::to_string(condition_));
}
void Instrument::ques_enable(Call& c) {
    if (!c.takes(1)) return;
    if (const auto v = whole(c, c.params()[0], 0, 32767))
        c.status.ques_enable = static_cast<int>(*v);
}
void Instrument::ques_enable_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(c.status.ques_enable));
}
// Bit 3, "sweeping", while a hop list plays.
void Instrument::operation_condition_q(Call& c) {
    if (c.takes(0)) c.answer(list_.running ? "8" : "0");
}
void Instrument::status_preset(Call& c) {
    if (c.takes(0)) c.status.ques_enable = 0;
}

// ---------------------------------------------------------------------------
// Settings files.

void Instrument::load_state(Call& c) {
    if (!c.takes(1)) return;
    const auto name = text_of(c, c.params()[0]);
    if (!name) return;
    if (!confined_name(*name)) {
        c.error(-257, "a name in the server's directory, without / or ..");
        return;
    }
    const std::filesystem::path path = dir_ / *name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        c.error(-256);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        c.error(-257, "not a regular file");
        return;
    }
    const auto read = DiskSettingsStore().read(path.string());
    if (!read) {
        c.error(-250, read.error().reason());
        return;
    }
    State s;
    s.devmode = 1;
    if (load_settings(*read, s) < settings_lines) {
        c.error(-250, "not all of the settings lines");
        return;
    }
    if (list_.running) abort(c);
    // As F8: the settings change, nothing is sent.
    s.dlngflag = state_.dlngflag;
    state_ = s;
    commands::derive_frequencies(state_);
}

void Instrument::store_state(Call& c) {
    if (!c.takes(1)) return;
    const auto name = text_of(c, c.params()[0]);
    if (!name) return;
    if (!confined_name(*name)) {
        c.error(-257, "a name in the server's directory, without / or ..");
        return;
    }
    const std::filesystem::path path = dir_ / *name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        c.error(-257, "not a regular file");
        return;
    }
    const SaveResult saved = DiskSettingsStore().save(path.string(), settings_text(state_));
    if (!saved) c.error(-250, saved.error().problem.reason());
}

// ---------------------------------------------------------------------------
// The planner.

void Instrument::plan_q(Call& c) {
    if (!c.takes(1)) return;
    const auto mhz = frequency_mhz(c, c.params()[0]);
    if (!mhz) return;
    const double mhz_value = *mhz * static_cast<double>(millihertz_per_mhz);
    if (!(mhz_value > 0.0 && mhz_value <= static_cast<double>(highest_planned_frequency))) {
        c.error(-222, "above 0 Hz and up to 2 GHz");
        return;
    }
    const State& s = state_;
    if (s.devmode != 0 && s.devmode != 1) {
        c.error(-221, "the device mode is neither SA7025 nor EPM");
        return;
    }
    if (!(s.devreffreq > 0.0 && s.devreffreq <= 2000.0)) {
        c.error(-221, "the reference is not above 0 and at most 2000 MHz");
        return;
    }
    PlanRequest r;
    r.main = std::llround(mhz_value);
    r.reference = std::llround(s.devreffreq * static_cast<double>(millihertz_per_mhz));
    r.sm = s.pll1sm, r.sa = s.pll2sa, r.pa = s.pll2pa;
    r.sa7025 = s.devmode == 0;
    r.epm = s.devmode == 1;
    r.present = MainSetting{s.devmode, s.devnr, s.pll1fmod, s.pll1pr};
    if (const auto problem = request_problem(r)) {
        c.error(-221, *problem);
        return;
    }
    const PlanResult result = plan_channels(r);
    if (!result.reached() || !result.plans.front().main) {
        c.device_error(
            device_error::no_divider_solution,
            "No divider solution; no setting reaches " + format_text("%.6f", *mhz) + " MHz");
        return;
    }
    const Plan& best = result.plans.front();
    const MainPlan& m = *best.main;
    std::string out = "NR " + std::to_string(best.nr) + ",MODE " +
                      std::string(mode_name(m.setting.mode)) + ",MOD " + std::to_string(m.modulus);
    if (m.setting.mode == 0) {
        out += ",PR " + std::to_string(m.setting.pr) + ",NM1 " + std::to_string(m.counts.nm1) +
               ",NM2 " + std::to_string(m.counts.nm2) + ",NM3 " + std::to_string(m.counts.nm3);
    } else {
        out += ",N " + std::to_string(m.counts.n);
    }
    out += ",NF " + std::to_string(m.counts.nf) + ",PD_KHZ " +
           decimal_text(m.pd, 6, 6, false, true) + ",MHZ " +
           decimal_text(m.achieved, 9, 9, false, true);
    c.answer(out);
}

// ---------------------------------------------------------------------------
// Hop lists.

void Instrument::frequency_mode(Call& c) {
    if (!c.takes(1)) return;
    const Parameter& p = c.params()[0];
    if (p.kind != Parameter::Kind::characters) {
        c.error(-104);
        return;
    }
    if (p.text == "CW" || p.text == "FIX" || p.text == "FIXED") {
        if (list_.running) abort(c);
        list_.list_mode = false;
    } else if (p.text == "LIST") {
        list_.list_mode = true;
    } else {
        c.error(-224, "CW or LIST");
    }
}

void Instrument::frequency_mode_q(Call& c) {
    if (c.takes(0)) c.answer(list_.list_mode ? "LIST" : "CW");
}

void Instrument::list_frequency(Call& c) {
    if (c.params().empty()) {
        c.error(-109);
        return;
    }
    constexpr std::size_t most_points = 100000;
    if (c.params().size() > most_points) {
        c.error(-223, "at most 100000 channels");
        return;
    }
    std::vector<double> channels;
    std::vector<State> solved;
    for (std::size_t i = 0; i < c.params().size(); ++i) {
        const auto mhz = frequency_mhz(c, c.params()[i]);
        if (!mhz) return;
        if (!(*mhz > 0.0 && *mhz <= 2000.0)) {
            c.error(-222,
                    "channel " + std::to_string(i + 1) + " is not above 0 Hz and up to 2 GHz");
            return;
        }
        // Each channel solved now, so that the list never stops half way.
        State trial = state_;
        trial.pll1vcofreq = *mhz;
        commands::derive_frequencies(trial);
        const DividerSolution solution = solve_divider(DividerInputs::from(trial));
        solution.store(trial);
        const auto words = commands::programmed(trial);
        if (!(solution.pll1nf && main_counts_fit(trial) && words && words->main_mhz &&
              programs_wanted(*words->main_mhz, *mhz))) {
            c.device_error(device_error::no_divider_solution,
                           "No divider solution; channel " + std::to_string(i + 1) + ", " +
                               format_text("%.6f", *mhz) + " MHz; the list is refused");
            return;
        }
        channels.push_back(*mhz);
        solved.push_back(trial);
    }
    if (list_.running) abort(c);
    list_.hz = std::move(channels);
    list_.solved = std::move(solved);
}

void Instrument::list_frequency_q(Call& c) {
    if (!c.takes(0)) return;
    std::string out;
    for (double mhz : list_.hz) {
        if (!out.empty()) out += ',';
        out += format_text("%.3f", mhz * 1e6);
    }
    c.answer(out.empty() ? "" : out);
}

void Instrument::list_points_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(list_.hz.size()));
}

void Instrument::list_dwell(Call& c) {
    if (!c.takes(1)) return;
    const Parameter& p = c.params()[0];
    if (p.kind != Parameter::Kind::number) {
        c.error(-104);
        return;
    }
    double s = p.number;
    if (p.unit == "MS") {
        s /= 1e3;
    } else if (p.unit == "US") {
        s /= 1e6;
    } else if (!p.unit.empty() && p.unit != "S") {
        c.error(-131, "seconds are in S, MS or US");
        return;
    }
    if (!(s >= 0.0 && s <= 3600.0)) {
        c.error(-222, "from 0 to 3600 s");
        return;
    }
    list_.dwell_s = s;
}

void Instrument::list_dwell_q(Call& c) {
    if (c.takes(0)) c.answer(format_text("%.6f", list_.dwell_s));
}

void Instrument::list_count(Call& c) {
    if (!c.takes(1)) return;
    const Parameter& p = c.params()[0];
    if (p.kind == Parameter::Kind::characters && (p.text == "INF" || p.text == "INFINITY")) {
        list_.count.reset();
        return;
    }
    if (const auto v = whole(c, p, 1, 1'000'000'000)) list_.count = *v;
}

void Instrument::list_count_q(Call& c) {
    if (c.takes(0)) c.answer(list_.count ? std::to_string(*list_.count) : "INF");
}

void Instrument::initiate(Call& c) {
    if (!c.takes(0)) return;
    if (!list_.list_mode) {
        c.error(-221, "FREQuency:MODE is not LIST");
        return;
    }
    if (list_.hz.empty()) {
        c.error(-221, "the list is empty");
        return;
    }
    if (list_.running) {
        c.error(-213);
        return;
    }
    list_.running = true;
    list_.next = 0;
    list_.pass = 0;
    list_.owner = c.client;
    list_.primed = false;
    list_.due_us = clock_ != nullptr ? clock_->now_us() : 0;
}

void Instrument::abort(Call& /*c*/) {
    list_.running = false;
}

void Instrument::play_hop(int64_t now_us) {
    if (!list_.running || list_.solved.empty()) return;
    // Each hop keeps what changed meanwhile in the rest of the settings
    // but the main loop's counts.
    const State& hop = list_.solved[list_.next];
    state_.pll1vcofreq = hop.pll1vcofreq;
    state_.pll1nf = hop.pll1nf;
    state_.pll1nm1 = hop.pll1nm1;
    state_.pll1nm2 = hop.pll1nm2;
    state_.pll1nm3 = hop.pll1nm3;
    state_.pll1n = hop.pll1n;
    bool failed = false;
    if (auto r = commands::assemble(state_); !r) {
        push_error(list_.owner, standard_error(-221, r.reason()));
        failed = true;
    } else if (auto s = link_.send(state_, list_.primed ? InstrumentLink::Words::a
                                                        : InstrumentLink::Words::sequence);
               !s) {
        push_error(list_.owner, ScpiError{device_error::link_failed, "Link failed; " + s.reason()});
        start_lock_watch(s.reason());
        failed = true;
    } else {
        start_lock_watch(std::nullopt);
    }
    if (failed) {
        list_.running = false;
        return;
    }
    // The other words go out with the first hop; then only A changes.
    list_.primed = true;
    ++list_.next;
    if (list_.next >= list_.solved.size()) {
        list_.next = 0;
        ++list_.pass;
        if (list_.count && list_.pass >= *list_.count) {
            list_.running = false;
            return;
        }
    }
    if (clock_ != nullptr) now_us = clock_->now_us();
    list_.due_us = now_us + static_cast<int64_t>(std::llround(list_.dwell_s * 1e6));
}

}  // namespace zrn::server
