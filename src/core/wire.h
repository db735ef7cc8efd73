// The wire protocol: how one programming word goes out on the data register
// of the printer port (bit 0 clock, bit 1 data, bit 2 strobe), as the exact
// sequence of writes and waits, and how such a sequence reads back.
//
// Each entry goes out as three writes, each after a 1 ms wait: data with the
// clock low, the clock rising, the clock falling.  Entry 0 goes first, so
// every field goes out least significant bit first.  After the last entry the
// word is latched by the strobe: 0, 4, the strobe pause, 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zrn::wire {

// The bit an entry of map puts on the data line.  A flag entry may hold any
// value (the bit map shows it as assembled); only its lowest bit reaches the
// wire, so it can never raise the strobe or a spare line in mid-word.
constexpr int data_bit(int entry) {
    return entry & 1;
}

// What a word's strobe pause is.
struct Pause {
    enum class Kind { none, counts, key };
    Kind kind = Kind::none;
    int counts = 0;  // busy-wait counts, for Kind::counts
    bool operator==(const Pause&) const = default;
};

// Strobe pauses, in busy-wait counts, that pll1strobe does not give.
inline constexpr int pause_beside_key_wait = 9500;  // the words after an A0 that waits for a key
inline constexpr int epm_pause = 10000;             // every word in mode EPM

// The strobe pause after a 24-bit word (index 0-4 of map).  pll1strobe 0:
// the A0 word waits for a key (speed-up), the others pause_beside_key_wait;
// otherwise pll1strobe counts in mode SA7025 (none if negative), epm_pause
// in mode EPM.
Pause short_word_pause(int word, int16_t pll1strobe, int16_t devmode);
// The strobe pause after the A1 word: pll1strobe counts in mode SA7025 (none
// if 0 or negative), epm_pause in mode EPM.  No speed-up wait.
Pause long_word_pause(int16_t pll1strobe, int16_t devmode);

struct Step {
    enum class Op {
        wait_ms,        // wait value milliseconds
        write_outword,  // write value, the byte image of a bit (kept as outword)
        write,          // write value, a line reset or the strobe
        busy_wait,      // spin value busy-wait counts
        wait_key,       // hold the strobe high until a key is pressed
    };
    Op op;
    int value = 0;
    bool operator==(const Step&) const = default;
};

// The steps that shift out entries[0], entries[1], ... and latch them.
std::vector<Step> word_steps(std::span<const int> entries, Pause pause);

// Reads a sequence of data-register bytes back: a data bit is taken on each
// rising clock edge, and a word is latched on each rising strobe edge.
class Decoder {
  public:
    struct Word {
        uint64_t bits = 0;  // bit i is the i-th data bit clocked in (first 64)
        int count = 0;      // data bits clocked since the last strobe
        bool operator==(const Word&) const = default;
    };

    // Takes the next byte written; returns the word it latched, if any.
    std::optional<Word> feed(uint8_t value);
    // Data bits clocked in since the last strobe.
    int pending() const { return shifting_.count; }

  private:
    uint8_t lines_ = 0;
    Word shifting_;
};

// Every word latched by a sequence of writes, in order.
std::vector<Decoder::Word> decode(std::span<const uint8_t> writes);

}  // namespace zrn::wire
