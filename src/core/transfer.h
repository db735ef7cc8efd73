// A transfer of programming words to the chip: which words go out in which
// order, and how each one goes out on the port, step by step (core/wire).
//
// The rules: by default D, C, B, A; with the 32-bit A word, D goes once
// ahead of the first A1 (dlngflag remembers it) and A1 alone thereafter; the
// quick send of the charge-pump hotkeys (sendflag 2) is the B word alone.
// A port that fails ends the transfer after the word on its way.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/state.h"

namespace zrn::transfer {

// What one step of a transfer sent: a word, or D with the A1 word after it.
enum class Item { a, b, c, d, e, a1, d_a1 };

// "A" to "E", "A1", "D A1".
std::string_view item_name(Item item);

// Where a transfer's writes and waits go.
class Link {
  public:
    virtual ~Link() = default;
    // A byte on the data register of the port in use.
    virtual void write(uint8_t value) = 0;
    virtual void wait_milliseconds(int ms) = 0;
    virtual void busy_wait(int counts) = 0;
    // The speed-up wait of the A0 word (strobe pause 0): the strobe is high
    // until this returns.
    virtual void speed_up_wait() = 0;
    // True once the port has failed; what was sent since went nowhere.
    virtual bool failed() = 0;

    // The words wanted (rows of map, 0 A to 4 E; with the 32-bit A word
    // each entry is one A1), asked once the lines are reset.  An empty
    // request is the default sequence.
    virtual std::vector<int> request(const State&) { return {}; }
    // Told after each step of a request that went out.
    virtual void sent(Item) {}
};

// The default sequence: D, C, B, A; with the 32-bit A word one A1.
std::vector<int> default_request(const State& s);

// The words a request sends, one by one and each with its strobe, in the
// order they go out ("D", "A1", ...), as send_request would send them from
// the dlngflag of s.
std::vector<std::string_view> word_sequence(const State& s, std::span<const int> request);

// A transfer as sendflag asks: the lines reset, then 1 the words requested,
// 2 the B word alone, anything else nothing more.  Returns what went out.
std::vector<Item> run(State& s, Link& link);

// The steps of a request on lines already reset, up to a port failure.
std::vector<Item> send_request(State& s, std::span<const int> request, Link& link);

// One word on its own: row 0-4 of map as a 24-bit word (others are ignored),
// or the 32-bit A1 word.
void send_short_word(State& s, int word, Link& link);
void send_long_word(State& s, Link& link);

// The word that carries the main divider, A0 or A1 by the A-word length.
void send_a_word(State& s, Link& link);

}  // namespace zrn::transfer
