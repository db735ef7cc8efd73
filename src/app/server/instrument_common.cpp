// The instrument's common commands (IEEE 488.2's) and the SYSTem subsystem.
#include "app/server/instrument.h"
#include "app/server/instrument_parts.h"

#include <algorithm>

#include "app/version.h"

namespace zrn::server {

// ---------------------------------------------------------------------------
// Common commands.

void Instrument::idn(Call& c) {
    if (!c.takes(0)) return;
    std::string link = link_.name();
    std::replace(link.begin(), link.end(), ',', ' ');
    c.answer("zrn5130 developers,zrn5130," + link + "," + std::string(program_version()));
}

void Instrument::rst(Call& c) {
    if (!c.takes(0)) return;
    state_ = loaded_;
    reset_sweeps();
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
void Instrument::error_count_q(Call& c) {
    if (c.takes(0)) c.answer(std::to_string(c.status.count()));
}
void Instrument::version_q(Call& c) {
    if (c.takes(0)) c.answer("1999.0");
}

}  // namespace zrn::server
