// Relock: a board that lost its lock (a power glitch, a knock on a cable)
// is sent its words again, as often as relock_retries, until it locks;
// each loss, retry and outcome logged (LOCK:LOG?) and said on standard
// error, a line each.  One transfer at a time: a retry goes out from the
// loop's timer, between commands, and a command that sends takes over.
#include "app/server/instrument.h"
#include "app/server/instrument_parts.h"
#include "app/synth/calculations.h"
#include "app/synth/lock_watch.h"

namespace zrn::server {
namespace {
constexpr Choice on_off[] = {{"ON", 1}, {"OFF", 0}};
}  // namespace

void Instrument::relock_log(const std::string& event) {
    const int64_t t = now();
    if (relock_.origin_us < 0) relock_.origin_us = t;
    const std::string entry = format_text("%.3f", static_cast<double>(t) / 1e6) + " " + event;
    if (relock_.log.size() == relock_log_entries) relock_.log.erase(relock_.log.begin());
    relock_.log.push_back(entry);
    if (notes_) notes_("relock: " + event);
}

void Instrument::relock_reading(bool locked) {
    if (!relock_.on || list_running() || relock_.phase != Relock::Phase::idle) return;
    if (locked || !relock_.seen_locked) return;
    relock_.seen_locked = false;
    relock_log("lock lost");
    relock_.phase = Relock::Phase::settling;
    relock_.attempt = 0;
    relock_.due_us = now() + relock_settle_us;
}

void Instrument::relock_due(int64_t now_us) {
    if (relock_.phase != Relock::Phase::settling) return;
    // A list that began meanwhile programs the chip itself.
    if (list_running()) {
        relock_cancel("a list plays");
        return;
    }
    if (now_us < relock_.due_us || watch_.running()) return;  // never two transfers at once
    ++relock_.attempt;
    // The words a send with Enter alone puts out: D and A1 in 32-bit mode.
    relock_log("retry " + std::to_string(relock_.attempt) + " of " +
               std::to_string(relock_retries) +
               (state_.devlong == 1 ? ": D, A1 sent" : ": D, C, B, A sent"));
    relock_.phase = Relock::Phase::watching;
    std::optional<std::string> failure;
    if (auto r = synth::assemble(state_); !r) {
        failure = r.reason();
    } else if (auto sent = link_.send(state_, InstrumentLink::Words::sequence); !sent) {
        failure = sent.reason();
    }
    note_trace();
    start_lock_watch(failure);
    if (failure) relock_watch_ended();
}

void Instrument::relock_watch_ended() {
    if (relock_.phase != Relock::Phase::watching || watch_.running()) return;
    if (lock_time_) {
        relock_log("relocked on retry " + std::to_string(relock_.attempt) + ", lock time " +
                   synth::lock_ms_text(*lock_time_) + " ms");
        relock_.phase = Relock::Phase::idle;
        relock_.seen_locked = true;
        return;
    }
    if (watch_failure_)
        relock_log("retry " + std::to_string(relock_.attempt) + " failed: " + *watch_failure_);
    if (relock_.attempt >= relock_retries) {
        relock_log("gave up after " + std::to_string(relock_.attempt) + " retries");
        relock_.phase = Relock::Phase::idle;
        return;
    }
    relock_.phase = Relock::Phase::settling;
    relock_.due_us = now() + (relock_backoff_us << (relock_.attempt - 1));
}

void Instrument::relock_cancel(const std::string& why) {
    if (relock_.phase == Relock::Phase::idle) return;
    relock_.phase = Relock::Phase::idle;
    relock_log("stopped: " + why);
}

void Instrument::lock_auto(Call& c) {
    if (!c.takes(1)) return;
    const Parameter& p = c.params()[0];
    std::optional<int> on;
    if (p.kind == Parameter::Kind::characters) {
        on = choose(on_off, p.text);
    } else if (p.kind == Parameter::Kind::number && p.unit.empty() &&
               (p.number == 0.0 || p.number == 1.0)) {
        on = p.number == 1.0 ? 1 : 0;
    }
    if (!on) {
        c.error(scpi_error::illegal_parameter_value, "ON, OFF, 1 or 0");
        return;
    }
    relock_.on = *on == 1;
    if (!relock_.on) relock_cancel("LOCK:AUTO OFF");
}

void Instrument::lock_auto_q(Call& c) {
    c.answer(relock_.on ? "1" : "0");
}

void Instrument::lock_log_q(Call& c) {
    if (relock_.log.empty()) {
        c.answer("\"\"");
        return;
    }
    std::string out;
    for (const std::string& e : relock_.log) {
        if (!out.empty()) out += ',';
        out += quoted_text(e);
    }
    c.answer(out);
}

}  // namespace zrn::server
