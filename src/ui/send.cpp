// The serial transfer on screen: the word-selection dialog of F10, the quick
// send of the B word for the charge-pump hotkeys, and the shifting of one
// word.  Which words go out and how is core/transfer's; here are the prompt,
// the keys, the list of words sent and the speed-up prompt.
#include <array>
#include <vector>

#include "core/transfer.h"
#include "ui/ui.h"

namespace zrn {
namespace {

constexpr std::size_t max_requests = 10;

uint8_t upper(uint8_t k) {
    return k >= 'a' && k <= 'z' ? static_cast<uint8_t>(k - 'a' + 'A') : k;
}

// The port in use, with the waits on the console so that the screen keeps
// up, and the dialog for the words wanted.
class ScreenLink final : public transfer::Link {
  public:
    explicit ScreenLink(Program& p) : p_(p), paced_(p.clock) {}

    void write(uint8_t value) override { p_.io.write_io_byte(p_.s.port, value); }
    void wait_milliseconds(int ms) override { p_.con.wait_milliseconds(ms); }
    void busy_wait(int counts) override { p_.clock.busy_wait(counts); }
    void speed_up_wait() override {
        // The strobe stays high until the key comes.
        p_.con.print("\n\rSpeed-up is on.  Press any key to continue\n\r");
        p_.con.read_key();
    }
    bool failed() override { return p_.io.failed(p_.s.port); }

    // The prompt and the request line.
    std::vector<int> request(const State& s) override {
        Console& con = p_.con;
        const bool long_a = s.devlong != 0;
        con.print("\n\n\rSelect the word(s) to be sent to the device by entering the letter");
        con.print("\n\rdesignator of the word(s) and pressing enter once or press ENTER alone");
        con.print("\n\rto send the default sequence of D, C, B, A in order.");
        con.print("\n\n\rIf the LONG A1-word is active, the D-word will be sent once with the");
        con.print("\n\rthe A1-word and then only the A1-word thereafter.");
        con.print("\n\rRequest to send: ");

        std::vector<int> wanted;
        for (;;) {
            const uint8_t k = upper(con.read_key());
            // With the list full, any key ends the entry.
            if (k == key::enter || wanted.size() == max_requests) break;
            if (!long_a && k >= 'A' && k <= 'E') {
                wanted.push_back(k - 'A');
                con.print("%c ", k);
            } else if (long_a && k == 'A') {
                wanted.push_back(0);
                con.print("A ");
            }
        }
        if (wanted.empty()) {
            if (!long_a) {
                con.print("D C B A");
            } else {
                con.print(s.dlngflag == 0 ? "D A1" : "A1");
            }
        }
        // Only words that went out are listed: a port that fails on the way
        // ends the transfer, and the command loop says why.
        con.print("\n\rSENT: ");
        return wanted;
    }
    void sent(transfer::Item item) override {
        const std::string_view name = transfer::item_name(item);
        p_.con.print("%.*s ", static_cast<int>(name.size()), name.data());
    }

  private:
    Program& p_;
    PacedSection paced_;  // for as long as the transfer lasts
};

}  // namespace

void send(Program& p) {
    // Every transfer tries a port that failed before afresh, so that each
    // attempt on a port that cannot be driven tells so.  Such a port gets no
    // dialog and no words; the command loop shows why.
    p.io.forget_failures();
    ScreenLink link(p);
    transfer::run(p.s, link);
}

void shortword(Program& p, int word) {
    ScreenLink link(p);
    transfer::send_short_word(p.s, word, link);
}

void longword(Program& p) {
    ScreenLink link(p);
    transfer::send_long_word(p.s, link);
}

}  // namespace zrn
