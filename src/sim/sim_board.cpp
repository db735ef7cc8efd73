/*
 * Turns the bytes written to the port into latched words and works out whether the lock line is
 * high. A finished word goes from on_write to latch, which stores it, decodes the whole set again
 * and restarts the settling if a loop's target changed. No timer runs here: settled_ is brought up
 * to date by note_settled, both before a new word takes effect and whenever the lock state is
 * asked for.
 */
#include "sim/sim_board.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace zrn {
namespace {

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what fitted: a 200-character line appends the
    // 159 characters held in text.
    if (n > 0) out.append(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
}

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
    // The count is checked first because the cast to 32 bits would silently drop the upper bits of
    // a longer word.
    const auto kind =
        word.count <= 32 ? word_kind(static_cast<uint32_t>(word.bits), word.count) : std::nullopt;
    if (!kind) {
        ++rejected_;
        return;
    }
    words_.put(*kind, static_cast<uint32_t>(word.bits));
    ++latched_;
    decode();

    const BoardDecode& d = decoded_;
    // A disabled loop has no target, so enabling it counts as a change, while retuning it when
    // disabled does not disturb the settling.
    const auto main = d.em != 0 ? d.main_mhz : std::nullopt;
    const auto aux = d.ea != 0 ? d.aux_mhz : std::nullopt;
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
    // Assigns only the WordFields part; a_long and lockable are not covered by it and are set
    // below.
    static_cast<WordFields&>(d) =
        decode_words(words_, programmed_mode(words_).value_or(-1), BoardModel::reference_mhz);
    d.a_long = words_.a_long;
    const bool main_ok =
        d.em == 0 || within(d.main_mhz, BoardModel::main_min_mhz, BoardModel::main_max_mhz);
    const bool aux_ok =
        d.ea == 0 || within(d.aux_mhz, BoardModel::aux_min_mhz, BoardModel::aux_max_mhz);
    d.lockable = words_.c && words_.d && (d.em != 0 || d.ea != 0) && main_ok && aux_ok && d.cn > 0;
}

void SimBoard::note_settled(int64_t time_us) {
    if (settled_ || !decoded_.lockable || decoded_.cn <= 0) return;
    // With CN 64 the wait is 2,560,000 / 64 = 40,000 us; the guard above keeps the divisor
    // positive.
    if (time_us - settle_from_us_ >= BoardModel::settle_us_times_cn / decoded_.cn) settled_ = true;
}

bool SimBoard::locked(int64_t time_us) {
    note_settled(time_us);
    return decoded_.lockable && settled_;
}

std::optional<int64_t> SimBoard::next_status_change(int64_t time_us) {
    note_settled(time_us);
    if (settled_ || !decoded_.lockable || decoded_.cn <= 0) return std::nullopt;
    // Uses the same sum as note_settled, which has just found it unreached, so the time returned
    // is later than time_us.
    return settle_from_us_ + BoardModel::settle_us_times_cn / decoded_.cn;
}

uint8_t SimBoard::status(int64_t time_us) {
    // Taken before the lock is read, so that this very reading shows the line low.
    take_knock();
    return locked(time_us) ? line::lock : 0;
}

void SimBoard::knock() {
    // Only the stored words go: bits in shift_ and both counters stay. Decoding the empty set
    // clears lockable, since C and D are missing.
    words_ = WordSet{};
    decode();
    settled_ = false;
    was_lockable_ = false;
    target_main_.reset();
    target_aux_.reset();
}

void SimBoard::take_knock() {
    // The file taken away is the knock taken: each appearance is one knock.
    if (knock_file_.empty() || ::unlink(knock_file_.c_str()) != 0) return;
    knock();
}

std::string SimBoard::describe() const {
    const BoardDecode& d = decoded_;
    std::string out;
    appendf(out, "mode %s; words latched %d, rejected %d\n",
            d.mode == 0   ? "SA7025"
            : d.mode == 1 ? "EPM"
                          : "unknown",
            latched_, rejected_);
    appendf(out, "D: NR %d SM %d EM %d SA %d EA %d FM %d LG %d\n", d.nr, d.sm, d.em, d.sa, d.ea,
            d.fm, d.lg);
    appendf(out, "B: CN %d CK %d CL %d PR %d G %d MCP %d ACP %d\n", d.cn, d.ck, d.cl, d.pr, d.g,
            d.mcp, d.acp);
    appendf(out, "C: NA %d PA %d FMOD %d; E: T %d\n", d.na, d.pa, d.fmod, d.t);
    appendf(out, "%s: NF %d N %d NM1 %d NM2 %d NM3 %d\n", d.a_long ? "A1" : "A0", d.nf, d.n, d.nm1,
            d.nm2, d.nm3);
    // A frequency that could not be worked out prints as 0.000000.
    appendf(out, "main %.6f MHz, auxiliary %.6f MHz, %s\n", d.main_mhz.value_or(0.0),
            d.aux_mhz.value_or(0.0), d.lockable ? "lockable" : "cannot lock");
    return out;
}

}  // namespace zrn
