#include "app/server/instrument.h"
#include "app/server/instrument_parts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/synth/calculations.h"
#include "app/synth/program.h"
#include "app/synth/settings.h"
#include "app/synth/words_text.h"
#include "core/loop_program.h"
#include "core/planner.h"
#include "core/settings_file.h"
#include "core/word_layout.h"
#include "core/words.h"
#include "platform/files/settings_store.h"

namespace zrn::server {

// ---------------------------------------------------------------------------
// Words and lock.

void Instrument::words_q(Call& c) {
    if (!c.takes(0)) return;
    State s = state_;
    if (auto r = synth::assemble(s); !r) {
        c.error(scpi_error::settings_conflict, r.reason());
        return;
    }
    std::string out;
    for (const AssembledWord& w : assembled_words(s)) {
        if (!out.empty()) out += ',';
        out += synth::word_hex(w.kind, w.bits);
    }
    c.answer(out);
}

void Instrument::words_send(Call& c) {
    if (c.takes(0)) send(c, InstrumentLink::Words::sequence);
}

void Instrument::lock_q(Call& c) {
    if (!c.takes(0)) return;
    // When the line could not be read there is no answer at all, rather than a 0 that would look
    // like "not locked".
    if (const auto l = read_lock(c)) c.answer(*l ? "1" : "0");
}

void Instrument::lock_time_q(Call& c) {
    if (!c.takes(0)) return;
    if (watch_.running()) {
        c.hold(Wait::lock_watch);
        return;
    }
    if (watch_failure_) {
        c.error(scpi_error::link_failed, *watch_failure_);
        c.answer(std::string(not_a_number));
        return;
    }
    if (!lock_time_) {
        c.error(scpi_error::not_locked, "lock detect did not rise within " +
                                            std::to_string(lock_wait_ms) +
                                            " ms of the last strobe");
        c.answer(std::string(not_a_number));
        return;
    }
    c.answer(synth::lock_ms_text(*lock_time_));
}

// ---------------------------------------------------------------------------
// Settings by name.

namespace {

// The setting a command names, under the SOURce suffix of its loop; nothing
// (with the error queued) under the other's.
const synth::NamedSetting* named_setting(Instrument::Call& c) {
    const synth::NamedSetting* n = synth::named(c.pattern);
    if (n == nullptr || n->loop == 0 || c.suffix() == n->loop) return n;
    c.error(scpi_error::header_suffix_out_of_range,
            n->loop == 1 ? "a setting of SOURce1" : "a setting of SOURce2");
    return nullptr;
}

}  // namespace

void Instrument::setting(Call& c) {
    const synth::NamedSetting* n = named_setting(c);
    if (n == nullptr) return;
    if (!c.takes(1)) return;
    // What the pane shows without "ERROR", and no more: a value it flags is
    // out of range here too.
    const auto range = synth::accepted_range(n->id, state_);
    if (!range) {
        c.error(scpi_error::settings_conflict, "not a setting of this device mode");
        return;
    }
    std::optional<long> v;
    const Parameter& p = c.params()[0];
    const auto mode = p.kind == Parameter::Kind::characters ? choose(device_modes, p.text)
                                                             : std::nullopt;
    if (n->id == Ranged::devmode && mode) {
        v = *mode;
    } else {
        v = whole(c, p, range->lo, range->hi);
    }
    if (!v) return;
    stop_playing();
    // The rule of the mode in force before the change, whose field it is.
    const RangeRule& rule = *range_rule(n->id, state_.devmode, state_.pll1pr);
    rule.setting.write(state_, static_cast<int32_t>(*v));
    // The device's mode and A-word length change every word's layout.
    if (n->id == Ranged::devmode || n->id == Ranged::devlong) {
        send(c, InstrumentLink::Words::sequence);
        return;
    }
    if (!rule.field) return;
    if (const auto word = word_of(*rule.field, state_)) send(c, *word);
}

void Instrument::setting_q(Call& c) {
    const synth::NamedSetting* n = named_setting(c);
    if (n == nullptr) return;
    if (c.takes(0)) c.answer(std::to_string(ranged_setting(n->id).read(state_)));
}

// ---------------------------------------------------------------------------
// Status.

void Instrument::ques_event_q(Call& c) {
    if (!c.takes(0)) return;
    (void)read_lock(c);
    c.answer(std::to_string(c.status.questionable.take()));
}
void Instrument::ques_condition_q(Call& c) {
    if (!c.takes(0)) return;
    if (read_lock(c)) c.answer(std::to_string(condition_));
}
// The enable of the register the command names.
void Instrument::enable(Call& c) {
    if (!c.takes(1)) return;
    if (const auto v = whole(c, c.params()[0], 0, 32767))
        register_of(c).enable = static_cast<int>(*v);
}
void Instrument::enable_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(register_of(c).enable));
}
EventRegister& Instrument::register_of(const Call& c) {
    return c.pattern.starts_with("STATus:OPER") ? status_.operation : status_.questionable;
}
void Instrument::operation_condition_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(operation_condition()));
}
// The enables of the questionable and the operation registers cleared, as
// SCPI has it; the event registers and the queue stay.
void Instrument::status_preset(Call& c) {
    if (!c.takes(0)) return;
    c.status.questionable.enable = 0;
    c.status.operation.enable = 0;
}

}  // namespace zrn::server
