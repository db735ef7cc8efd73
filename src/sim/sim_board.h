// The simulated board: a model of the synthesizer chip wired to the
// simulated printer port, so that the program can be tried without one.
//
// The chip takes a data bit on each rising clock edge and latches the bits
// clocked since the last strobe as a word on each rising strobe edge: 24 bits
// make A0, B, C, D or E, told apart by their top four bits (1000 B, 1001 C,
// 1010 D, 1111 E, a leading 0 for A0); 32 bits with a leading 0 make A1.  Any
// other strobe latches nothing.  The board keeps the latest of each word and
// reads them through core/word_fields.h, as the decode command does.
//
// The board around it:
//   reference        10 MHz
//   main VCO         800 to 1000 MHz
//   auxiliary VCO    40 to 120 MHz
// A loop's programmed frequency is its divisor times its phase-detector
// frequency, 10 MHz / NR / (1, 2, 4, 8 for SM or SA 0-3):
//   main, mode SA7025: 64 (NM1 + 2) + 65 NM2, plus 72 (NM3 + 1) with PR 2,
//                      plus NF / 5 (FM 0) or NF / 8 (FM 1); PR 0 and 3 are
//                      no prescaler and never lock;
//   main, mode EPM:    N + NF / FMOD; FMOD 0 never locks;
//   auxiliary:         NA times 4 (PA 0) or 1 (PA 1).
// The mode is EPM when entry 0 of the last C word is 1.  CN comes from the
// later of the last B and the last A1 word.
//
// Lock detect is high when the C and D words have come, at least one loop is
// enabled (EM, EA), every enabled loop has its words (A, and B in mode
// SA7025, for the main loop) and a programmed frequency within its VCO's
// range, CN is above 0, and the loops have settled: 2560 ms / CN since the
// word that last changed a loop's programmed frequency or enable, or that
// made the board lockable again.  The line drops as soon as a word makes any
// of this untrue.  A word that changes only CN does not unlock a settled
// board, but CN sets how long a settling still under way takes.
//
// A knock: given a knock file (--simulate reads its name from the
// environment variable ZRN5130_SIM_KNOCK), the board loses every word it
// holds, as a power glitch or a knocked cable does to a real one, each time
// that file appears; it removes the file as it takes the knock.  The lock
// line then falls and stays low until the words are sent again.  A board
// that can be knocked is read, not waited on: it no longer tells of its
// changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/wire.h"
#include "core/word_fields.h"
#include "sim/sim_port.h"

namespace zrn {

// The board's fixed parts.
struct BoardModel {
    static constexpr double reference_mhz = 10.0;
    static constexpr double main_min_mhz = 800.0;
    static constexpr double main_max_mhz = 1000.0;
    static constexpr double aux_min_mhz = 40.0;
    static constexpr double aux_max_mhz = 120.0;
    // Settling time is this divided by CN.
    static constexpr int64_t settle_us_times_cn = 2'560'000;
};

// What the board has made of the words it latched, read by the mode its
// last C word programs.
struct BoardDecode : WordFields {
    bool a_long = false;  // the latest A word was A1
    // Everything but the settling holds for lock.
    bool lockable = false;
};

class SimBoard final : public PortDevice {
  public:
    void on_write(uint8_t value, int64_t time_us) override;
    uint8_t status(int64_t time_us) override;
    // The lock line moves of its own accord only when a settling ends.
    bool tells_status_changes() const override { return knock_file_.empty(); }
    std::optional<int64_t> next_status_change(int64_t time_us) override;

    const BoardDecode& decoded() const { return decoded_; }
    bool locked(int64_t time_us);
    // Strobes that latched a word, and strobes that latched none.
    int words_latched() const { return latched_; }
    int words_rejected() const { return rejected_; }
    // A few lines saying what the board decoded.
    std::string describe() const;
    // Where a knock is given (see above); empty: never knocked.
    void set_knock_file(std::string path) { knock_file_ = std::move(path); }
    // Every word forgotten: the board as after a power glitch.
    void knock();

  private:
    void latch(const wire::Decoder::Word& word, int64_t time_us);
    void decode();
    void note_settled(int64_t time_us);
    void take_knock();

    wire::Decoder shift_;
    WordSet words_;
    BoardDecode decoded_;
    int latched_ = 0;
    int rejected_ = 0;
    // Settling.
    std::optional<double> target_main_, target_aux_;
    bool was_lockable_ = false;
    bool settled_ = false;
    int64_t settle_from_us_ = 0;
    std::string knock_file_;
};

}  // namespace zrn
