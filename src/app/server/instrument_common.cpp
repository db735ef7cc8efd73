// The instrument's common commands (IEEE 488.2's) and the SYSTem subsystem.
#include "app/server/instrument.h"
#include "app/server/instrument_parts.h"

#include "app/version.h"

namespace zrn::server {

// ---------------------------------------------------------------------------
// Common commands.

// The serial as given with --serial, or the link's: what tells this board
// from one on another link, the same from run to run.  A field of *IDN?
// holds no comma, semicolon or control character.
std::string Instrument::serial() const {
    std::string s = serial_ ? *serial_ : link_.serial(state_);
    for (char& ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == ',' || ch == ';' || ch == '"' || ch == '\'' || u < 0x20 || u == 0x7f) ch = ' ';
    }
    return s.empty() ? std::string("0") : s;
}

void Instrument::idn(Call& c) {
    if (!c.takes(0)) return;
    c.answer("zrn5130 developers,zrn5130," + serial() + "," + std::string(program_version()));
}

void Instrument::rst(Call& c) {
    if (!c.takes(0)) return;
    state_ = loaded_;
    frequency_step_ = {};
    reset_sweeps();
}

// No options are installed.
void Instrument::opt_q(Call& c) {
    if (c.takes(0)) c.answer("0");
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
    if (watch_.running()) {
        c.hold(Wait::lock_watch);
        return;
    }
    if (watch_failure_) {
        c.error(scpi_error::link_failed, *watch_failure_);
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
// Every error, oldest first, the queue emptied; 0,"No error" when none.
void Instrument::error_all_q(Call& c) {
    if (!c.takes(0)) return;
    std::deque<ScpiError> all = c.status.take_all();
    if (all.empty()) all.push_back(standard_error(scpi_error::no_error));
    std::string out;
    for (const ScpiError& e : all) {
        if (!out.empty()) out += ',';
        out.append(std::to_string(e.code)).append(",").append(quoted_text(e.text));
    }
    c.answer(std::move(out));
}
void Instrument::error_count_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(c.status.count()));
}
void Instrument::version_q(Call& c) {
    if (c.takes(0)) c.answer("1999.0");
}
// No control port beside the one the commands come on: 0, as the
// convention answers then.
void Instrument::tcpip_control_q(Call& c) {
    if (c.takes(0)) c.answer("0");
}

// ---------------------------------------------------------------------------
// The operation status register: bit 3 while a list plays, latched in the
// event register as it rises; the event register and its enable summed
// into bit 7 of the status byte (the enable is set where the
// questionable's is).

void Instrument::oper_event_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(c.status.operation.take()));
}

}  // namespace zrn::server
