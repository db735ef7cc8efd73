// The serial transfer: the word-selection dialog of F10, the quick send of
// the B word for the charge-pump hotkeys, and the shifting of one word.
#include <array>
#include <span>

#include "core/wire.h"
#include "ui/ui.h"

namespace zrn {
namespace {

constexpr std::size_t max_requests = 10;

// Runs one word's writes and waits on the port in use.
void shift_out(Program& p, std::span<const int> entries, wire::Pause pause) {
    State& s = p.s;
    for (const wire::Step& step : wire::word_steps(entries, pause)) {
        switch (step.op) {
            case wire::Step::Op::wait_ms:
                p.con.wait_milliseconds(step.value);
                break;
            case wire::Step::Op::write_outword:
                s.outword = static_cast<uint16_t>(step.value);
                p.io.write_io_byte(s.port, static_cast<uint8_t>(step.value));
                break;
            case wire::Step::Op::write:
                p.io.write_io_byte(s.port, static_cast<uint8_t>(step.value));
                break;
            case wire::Step::Op::busy_wait:
                p.clock.busy_wait(step.value);
                break;
            case wire::Step::Op::wait_key:
                // The strobe stays high until the key comes.
                p.con.print("\n\rSpeed-up is on.  Press any key to continue\n\r");
                p.con.read_key();
                break;
        }
    }
}

uint8_t upper(uint8_t k) {
    return k >= 'a' && k <= 'z' ? static_cast<uint8_t>(k - 'a' + 'A') : k;
}

// Steps 4 to 8: the prompt, the request line and the words named on it.
void selection_dialog(Program& p) {
    State& s = p.s;
    Console& con = p.con;
    const bool long_a = s.devlong != 0;
    con.print("\n\n\rSelect the word(s) to be sent to the device by entering the letter");
    con.print("\n\rdesignator of the word(s) and pressing enter once or press ENTER alone");
    con.print("\n\rto send the default sequence of D, C, B, A in order.");
    con.print("\n\n\rIf the LONG A1-word is active, the D-word will be sent once with the");
    con.print("\n\rthe A1-word and then only the A1-word thereafter.");
    con.print("\n\rRequest to send: ");

    std::array<int, max_requests> reqword{};
    std::size_t count = 0;
    for (;;) {
        const uint8_t k = upper(con.read_key());
        // With the list full, any key ends the entry.
        if (k == key::enter || count == max_requests) break;
        if (!long_a && k >= 'A' && k <= 'E') {
            reqword[count++] = k - 'A';
            con.print("%c ", k);
        } else if (long_a && k == 'A') {
            reqword[count++] = 0;
            con.print("A ");
        }
    }
    if (count == 0) {
        if (!long_a) {
            con.print("D C B A");
            reqword = {3, 2, 1, 0};
            count = 4;
        } else {
            con.print(s.dlngflag == 0 ? "D A1" : "A1");
            reqword[0] = 0;
            count = 1;
        }
    }

    con.print("\n\rSENT: ");
    // Only words that went out are listed: a port that fails on the way ends
    // the transfer, and the command loop says why.
    const auto went_out = [&] { return !p.io.failed(s.port); };
    for (std::size_t i = 0; i < count; ++i) {
        if (!long_a) {
            shortword(p, reqword[i]);
            if (!went_out()) return;
            con.print("%c ", 'A' + reqword[i]);
        } else if (s.dlngflag == 1) {
            longword(p);
            if (!went_out()) return;
            con.print("A1 ");
        } else {
            shortword(p, 3);
            longword(p);
            if (!went_out()) return;
            s.dlngflag = 1;
            con.print("D A1 ");
        }
    }
}

}  // namespace

void send(Program& p) {
    State& s = p.s;
    if (s.devlong != 1) s.dlngflag = 0;
    // Every transfer tries a port that failed before afresh, so that each
    // attempt on a port that cannot be driven tells so.  Such a port gets no
    // dialog and no words; the command loop shows why.
    p.io.forget_failures();
    p.io.write_io_byte(s.port, 0);
    if (p.io.failed(s.port)) return;
    if (s.sendflag == 1) selection_dialog(p);
    if (s.sendflag == 2) shortword(p, 1);
}

void shortword(Program& p, int word) {
    if (word < 0 || word > 4) return;
    const auto& row = p.s.map[static_cast<std::size_t>(word)];
    shift_out(p, std::span<const int>(row.data(), 24),
              wire::short_word_pause(word, p.s.pll1strobe, p.s.devmode));
}

void longword(Program& p) {
    shift_out(p, p.s.map[0], wire::long_word_pause(p.s.pll1strobe, p.s.devmode));
}

}  // namespace zrn
