/*
 * Builds the timed write sequence that sends one programming word, and turns a run of written
 * bytes back into words. The pause functions settle how long the strobe stays high, and word_steps
 * puts that pause between raising and dropping it. The decoder looks at line edges alone, so it
 * needs the bytes in order but no timing.
 */
#include "core/wire.h"

#include "core/lines.h"

namespace zrn::wire {
namespace {

constexpr int max_count = 1 << 20;

// Zero or a negative count becomes Kind::none, so word_steps emits no busy_wait step for it.
Pause counts(int n) {
    return n > 0 ? Pause{Pause::Kind::counts, n} : Pause{};
}

}  // namespace

Pause short_word_pause(int word, int16_t pll1strobe, int16_t devmode) {
    // Tested before the mode, so a zero strobe setting gives the key wait or 9500 counts in mode
    // EPM too.
    if (pll1strobe == 0)
        return word == 0 ? Pause{Pause::Kind::key, 0} : counts(pause_beside_key_wait);
    return devmode == 0 ? counts(pll1strobe) : counts(epm_pause);
}

Pause long_word_pause(int16_t pll1strobe, int16_t devmode) {
    return devmode == 0 ? counts(pll1strobe) : counts(epm_pause);
}

std::vector<Step> word_steps(std::span<const int> entries, Pause pause) {
    std::vector<Step> steps;
    // Six steps per entry, and at most six for the latch, pause included.
    steps.reserve(entries.size() * 6 + 6);
    const Step wait{Step::Op::wait_ms, 1};
    for (int entry : entries) {
        const int level = data_bit(entry) * line::data;
        steps.push_back(wait);
        steps.push_back({Step::Op::write_outword, level});
        steps.push_back(wait);
        steps.push_back({Step::Op::write_outword, level | line::clock});
        steps.push_back(wait);
        steps.push_back({Step::Op::write_outword, level});
    }
    steps.push_back(wait);
    steps.push_back({Step::Op::write, 0});
    steps.push_back(wait);
    steps.push_back({Step::Op::write, line::strobe});
    if (pause.kind == Pause::Kind::counts) steps.push_back({Step::Op::busy_wait, pause.counts});
    if (pause.kind == Pause::Kind::key) steps.push_back({Step::Op::wait_key, 0});
    steps.push_back({Step::Op::write, 0});
    return steps;
}

std::optional<Decoder::Word> Decoder::feed(uint8_t value) {
    const auto rising = [&](uint8_t bit) { return (value & bit) != 0 && (lines_ & bit) == 0; };
    std::optional<Word> latched;
    // The clock is handled before the strobe, so a byte that raises both puts its bit into the
    // word it latches.
    if (rising(line::clock)) {
        if (shifting_.count < 64 && (value & line::data) != 0) {
            shifting_.bits |= uint64_t{1} << shifting_.count;
        }
        // A runaway clock cannot overflow the count; any count this high is
        // no word.
        if (shifting_.count < max_count) ++shifting_.count;
    }
    if (rising(line::strobe)) {
        latched = shifting_;
        shifting_ = Word{};
    }
    // Stored last, because both edge tests compare against the previous byte.
    lines_ = value;
    return latched;
}

std::vector<Decoder::Word> decode(std::span<const uint8_t> writes) {
    Decoder decoder;
    std::vector<Decoder::Word> words;
    for (uint8_t w : writes) {
        if (auto word = decoder.feed(w)) words.push_back(*word);
    }
    return words;
}

}  // namespace zrn::wire
