/*
 * Turns rows of State::map into timed writes on a Link. run resets the lines, then sendflag
 * chooses between a request, carried out by send_request, and the B word alone; either way
 * shift_out plays the steps that wire builds for a word. The senders return nothing, so a failure
 * shows only through link.failed(), which run and send_request check after sending. dlngflag
 * carries over from one transfer to the next whether D has already gone ahead of A1.
 */
#include "core/transfer.h"

#include <array>

#include "core/wire.h"

namespace zrn::transfer {
namespace {

void shift_out(State& s, std::span<const int> entries, wire::Pause pause, Link& link) {
    for (const wire::Step& step : wire::word_steps(entries, pause)) {
        switch (step.op) {
            case wire::Step::Op::wait_ms:
                link.wait_milliseconds(step.value);
                break;
            case wire::Step::Op::write_outword:
                s.outword = static_cast<uint16_t>(step.value);
                link.write(static_cast<uint8_t>(step.value));
                break;
            case wire::Step::Op::write:
                link.write(static_cast<uint8_t>(step.value));
                break;
            case wire::Step::Op::busy_wait:
                link.busy_wait(step.value);
                break;
            case wire::Step::Op::wait_key:
                link.speed_up_wait();
                break;
        }
    }
}

// Indexed by the row number of map, so the order must stay that of the rows.
constexpr std::array<Item, 5> short_items = {Item::a, Item::b, Item::c, Item::d, Item::e};

}  // namespace

std::string_view item_name(Item item) {
    switch (item) {
        case Item::a:
            return "A";
        case Item::b:
            return "B";
        case Item::c:
            return "C";
        case Item::d:
            return "D";
        case Item::e:
            return "E";
        case Item::a1:
            return "A1";
        case Item::d_a1:
            return "D A1";
    }
    return "";
}

std::vector<int> default_request(const State& s) {
    if (s.devlong != 0) return {0};
    return {3, 2, 1, 0};
}

// Follows dlngflag in a local copy, leaving s unchanged. With the 32-bit word, a request of two
// entries gives D, A1, A1 when D is still due and A1, A1 when it is not.
std::vector<std::string_view> word_sequence(const State& s, std::span<const int> request) {
    std::vector<std::string_view> words;
    // run clears dlngflag first unless the A word is the 32-bit one.
    bool d_sent = s.devlong == 1 && s.dlngflag == 1;
    for (int word : request) {
        if (s.devlong == 0) {
            if (word >= 0 && word <= 4)
                words.push_back(item_name(short_items[static_cast<std::size_t>(word)]));
            continue;
        }
        if (!d_sent) words.push_back("D");
        d_sent = true;
        words.push_back("A1");
    }
    return words;
}

std::vector<Item> run(State& s, Link& link) {
    // A transfer run in another mode forgets that D went out, so the next 32-bit one sends it
    // again.
    if (s.devlong != 1) s.dlngflag = 0;
    link.write(0);
    if (link.failed()) return {};
    if (s.sendflag == 1) {
        std::vector<int> wanted = link.request(s);
        if (wanted.empty()) wanted = default_request(s);
        return send_request(s, wanted, link);
    }
    if (s.sendflag == 2) {
        send_short_word(s, 1, link);
        if (link.failed()) return {};
        return {Item::b};
    }
    return {};
}

// With the 24-bit word an entry outside 0 to 4 is skipped. With the 32-bit word the entries'
// values are ignored and only their number counts.
std::vector<Item> send_request(State& s, std::span<const int> request, Link& link) {
    const bool long_a = s.devlong != 0;
    std::vector<Item> went_out;
    for (int word : request) {
        Item item;
        if (!long_a) {
            if (word < 0 || word > 4) continue;
            send_short_word(s, word, link);
            item = short_items[static_cast<std::size_t>(word)];
        } else if (s.dlngflag == 1) {
            send_long_word(s, link);
            item = Item::a1;
        } else {
            // D and A1 count as one step: the chip needs both.
            send_short_word(s, 3, link);
            send_long_word(s, link);
            item = Item::d_a1;
        }
        if (link.failed()) break;
        // Set only after the failure check: if D or A1 did not get through, the next attempt
        // starts with D again. Once set, later entries of the same request send A1 alone.
        if (item == Item::d_a1) s.dlngflag = 1;
        went_out.push_back(item);
        link.sent(item);
    }
    return went_out;
}

// Takes the first 24 of the row's 32 entries; send_long_word takes all 32 of row 0.
void send_short_word(State& s, int word, Link& link) {
    if (word < 0 || word > 4) return;
    const auto& row = s.map[static_cast<std::size_t>(word)];
    shift_out(s, std::span<const int>(row.data(), 24),
              wire::short_word_pause(word, s.pll1strobe, s.devmode), link);
}

void send_long_word(State& s, Link& link) {
    shift_out(s, s.map[0], wire::long_word_pause(s.pll1strobe, s.devmode), link);
}

void send_a_word(State& s, Link& link) {
    if (s.devlong == 1) {
        send_long_word(s, link);
    } else {
        send_short_word(s, 0, link);
    }
}

}  // namespace zrn::transfer
