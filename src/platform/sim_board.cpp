/*
 * Simulates a synthesizer board on the receiving end of the port lines, so that a lock signal can
 * be answered without hardware. Written bytes go through a shift decoder; a completed word is
 * stored raw by its type, and the stored words are then decoded together into fields, frequencies
 * and a verdict on whether the board can lock. Lock also takes time: latching starts the wait, and
 * whether it is over is worked out only when the next word or status read supplies a time, so
 * times must not run backwards.
 */
#include "platform/sim_board.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace zrn {
namespace {

// The mask is built by shifting a 32-bit one, so width must stay below 32. For example,
// field(0x80A512, 8, 8) gives 0xA5, or 165.
int field(uint32_t word, int lo, int width) {
    return static_cast<int>((word >> lo) & ((1u << width) - 1u));
}

// 10 MHz / NR / 2^select, or nothing for NR 0.
std::optional<double> phase_detector_mhz(int nr, int select) {
    if (nr == 0) return std::nullopt;
    return BoardModel::reference_mhz / nr / (1 << select);
}

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needed, so the count is capped at the 159
    // characters that fit.
    if (n > 0) out.append(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
}

// An unknown frequency is out of range, so an enabled synthesizer without one prevents lock.
bool within(const std::optional<double>& mhz, double lo, double hi) {
    return mhz && *mhz >= lo && *mhz <= hi;
}

}  // namespace

void SimBoard::on_write(uint8_t value, int64_t time_us) {
    if (auto word = shift_.feed(value)) latch(*word, time_us);
}

void SimBoard::latch(const wire::Decoder::Word& word, int64_t time_us) {
    // Whether the board had settled is decided with the CN in force until now.
    note_settled(time_us);
    const auto bits = static_cast<uint32_t>(word.bits);
    // The leading 0 marks an A word and must be tested before the top four bits select among B, C,
    // D and E. The 32-bit form also carries CN in its low byte.
    if (word.count == 24 && (bits >> 23) == 0) {
        decoded_.a = bits;
        decoded_.a_long = false;
    } else if (word.count == 32 && (bits >> 31) == 0) {
        decoded_.a = bits;
        decoded_.a_long = true;
        decoded_.cn = field(bits, 0, 8);
    } else if (word.count == 24) {
        switch (bits >> 20) {
            case 0x8:
                decoded_.b = bits;
                decoded_.cn = field(bits, 8, 8);
                break;
            case 0x9:
                decoded_.c = bits;
                break;
            case 0xA:
                decoded_.d = bits;
                break;
            case 0xF:
                decoded_.e = bits;
                break;
            default:
                ++rejected_;
                // A rejected word leaves the stored words and the settling target alone.
                return;
        }
    } else {
        ++rejected_;
        return;
    }
    ++latched_;
    decode();

    const BoardDecode& d = decoded_;
    const auto main = d.em ? d.main_mhz : std::nullopt;
    const auto aux = d.ea ? d.aux_mhz : std::nullopt;
    // Only a changed frequency of an enabled synthesizer, or becoming lockable again, restarts the
    // wait. Sending the same values again keeps the lock.
    if (!d.lockable) {
        settled_ = false;
    } else if (!was_lockable_ || main != target_main_ || aux != target_aux_) {
        settled_ = false;
        settle_from_us_ = time_us;
    }
    target_main_ = main;
    target_aux_ = aux;
    was_lockable_ = d.lockable;
}

void SimBoard::decode() {
    BoardDecode& d = decoded_;
    // C comes first because its mode bit decides how B, D and A are read. Since raw words are
    // kept, a late C reinterprets those sent before it.
    if (d.c) {
        d.mode = field(*d.c, 0, 1);
        d.na = field(*d.c, 8, 12);
        d.pa = field(*d.c, 7, 1);
        d.fmod = d.mode == 1 ? field(*d.c, 2, 5) : 0;
    }
    if (d.d) {
        d.nr = field(*d.d, 8, 12);
        d.sm = field(*d.d, 6, 2);
        d.em = field(*d.d, 5, 1) != 0;
        d.sa = field(*d.d, 3, 2);
        d.ea = field(*d.d, 2, 1) != 0;
        d.fm = d.mode == 0 ? field(*d.d, 1, 1) : 0;
        d.lg = d.mode == 0 ? field(*d.d, 0, 1) : 0;
    }
    if (d.b) {
        d.ck = field(*d.b, 4, 4);
        d.cl = field(*d.b, 2, 2);
        d.g = d.mode == 1 ? field(*d.b, 16, 4) : 0;
        d.pr = d.mode == 0 ? field(*d.b, 0, 2) : 0;
        d.mcp = d.mode == 1 ? field(*d.b, 1, 1) : 0;
        d.acp = d.mode == 1 ? field(*d.b, 0, 1) : 0;
    }
    if (d.e) d.t = field(*d.e, 0, 2);

    // The A word's body below its leading 0 is the same in A0 and A1.
    d.main_mhz.reset();
    if (d.a && d.mode >= 0) {
        const uint32_t body = d.a_long ? (*d.a >> 8) : *d.a;
        std::optional<double> divisor;
        if (d.mode == 0) {
            d.nf = field(body, 20, 3);
            d.nm1 = field(body, 8, 12);
            d.n = 0;
            const int modulus = d.fm == 1 ? 8 : 5;
            // With PR 1 the low byte is one NM2; otherwise it splits into NM3 and NM2, so 0xA3 is
            // 163, or 10 and 3. With PR 1, NM1 100, NM2 10 and NF 3 of 8, the divisor is 6528 +
            // 650 + 0.375 = 7178.375. PR 0 and 3 give no divisor, hence no main frequency.
            if (d.b && d.pr == 1) {
                d.nm2 = field(body, 0, 8);
                d.nm3 = 0;
                divisor = 64.0 * (d.nm1 + 2) + 65.0 * d.nm2 + static_cast<double>(d.nf) / modulus;
            } else {
                d.nm3 = field(body, 4, 4);
                d.nm2 = field(body, 0, 4);
                if (d.b && d.pr == 2) {
                    divisor = 64.0 * (d.nm1 + 2) + 65.0 * d.nm2 + 72.0 * (d.nm3 + 1) +
                              static_cast<double>(d.nf) / modulus;
                }
            }
        } else {
            d.nf = field(body, 19, 4);
            d.n = static_cast<int32_t>(field(body, 1, 18));
            d.nm1 = d.nm2 = d.nm3 = 0;
            if (d.fmod != 0) divisor = d.n + static_cast<double>(d.nf) / d.fmod;
        }
        const auto pd = phase_detector_mhz(d.nr, d.sm);
        if (divisor && pd && d.d) d.main_mhz = *divisor * *pd;
    }
    d.aux_mhz.reset();
    if (d.c && d.d) {
        if (const auto pd = phase_detector_mhz(d.nr, d.sa)) {
            // NA 100 with PA 0, NR 50 and SA 0 gives 100 * 4 * 0.2 = 80 MHz.
            d.aux_mhz = d.na * (d.pa == 1 ? 1.0 : 4.0) * *pd;
        }
    }

    const bool main_ok =
        !d.em || within(d.main_mhz, BoardModel::main_min_mhz, BoardModel::main_max_mhz);
    const bool aux_ok =
        !d.ea || within(d.aux_mhz, BoardModel::aux_min_mhz, BoardModel::aux_max_mhz);
    d.lockable = d.c && d.d && (d.em || d.ea) && main_ok && aux_ok && d.cn > 0;
}

void SimBoard::note_settled(int64_t time_us) {
    if (settled_ || !decoded_.lockable || decoded_.cn <= 0) return;
    // A larger CN shortens the wait, and one latched midway applies to the whole time since the
    // start.
    if (time_us - settle_from_us_ >= BoardModel::settle_us_times_cn / decoded_.cn) settled_ = true;
}

bool SimBoard::locked(int64_t time_us) {
    note_settled(time_us);
    return decoded_.lockable && settled_;
}

uint8_t SimBoard::status(int64_t time_us) {
    return locked(time_us) ? line::lock : 0;
}

std::string SimBoard::describe() const {
    const BoardDecode& d = decoded_;
    std::string out;
    appendf(out, "mode %s; words latched %d, rejected %d\n",
            d.mode == 0   ? "SA7025"
            : d.mode == 1 ? "EPM"
                          : "unknown",
            latched_, rejected_);
    appendf(out, "D: NR %d SM %d EM %d SA %d EA %d FM %d LG %d\n", d.nr, d.sm, d.em ? 1 : 0, d.sa,
            d.ea ? 1 : 0, d.fm, d.lg);
    appendf(out, "B: CN %d CK %d CL %d PR %d G %d MCP %d ACP %d\n", d.cn, d.ck, d.cl, d.pr, d.g,
            d.mcp, d.acp);
    appendf(out, "C: NA %d PA %d FMOD %d; E: T %d\n", d.na, d.pa, d.fmod, d.t);
    appendf(out, "%s: NF %d N %ld NM1 %d NM2 %d NM3 %d\n", d.a_long ? "A1" : "A0", d.nf,
            static_cast<long>(d.n), d.nm1, d.nm2, d.nm3);
    appendf(out, "main %.6f MHz, auxiliary %.6f MHz, %s\n", d.main_mhz.value_or(0.0),
            d.aux_mhz.value_or(0.0), d.lockable ? "lockable" : "cannot lock");
    return out;
}

}  // namespace zrn
