// Every setting and working variable of the program, in one object.
//
// Widths are part of the behaviour: the 16-bit settings wrap, compare and
// print as 16-bit numbers, the 32-bit ones as 32-bit numbers.  Everything
// starts at zero; the start-up sequence sets the few values that differ.
#pragma once

#include <array>
#include <cstdint>

namespace zrn {

struct State {
    // Main loop (PLL #1).
    double pll1vcofreq = 0.0;   // wanted VCO frequency, MHz
    double pll1pdfreq = 0.0;    // phase-detector frequency, kHz (derived by the pane)
    double pll1chspfreq = 0.0;  // channel spacing, kHz (derived by the pane)
    int16_t pll1nf = 0;         // fractional numerator NF
    int16_t pll1fmod = 0;       // fractional modulus setting
    int32_t pll1n = 0;          // main divider N (EPM)
    int32_t pll1nm1 = 0;        // 64-modulus count NM1 (SA7025)
    int16_t pll1nm2 = 0;        // 65-modulus count NM2
    int16_t pll1nm3 = 0;        // 72-modulus count NM3
    int16_t pll1pr = 0;         // prescaler: 1 = 64/65, 2 = 64/65/72
    int16_t pll1sm = 0;         // reference select
    int16_t pll1cn = 0;         // main charge-pump current
    int16_t pll1cl = 0;         // proportional charge-pump current
    int16_t pll1ck = 0;         // integral charge-pump current
    int16_t pll1g = 0;          // speed-up time (EPM)
    int16_t pll1mcp = 0;        // main charge-pump polarity (EPM)
    int16_t pll1strobe = 0;     // strobe pause, busy-wait counts

    // Auxiliary loop (PLL #2).
    double pll2vcofreq = 0.0;  // wanted VCO frequency, MHz
    double pll2pdfreq = 0.0;   // phase-detector frequency, kHz (derived by the pane)
    int16_t pll2sa = 0;        // reference select
    int16_t pll2na = 0;        // counter NA
    int16_t pll2pa = 0;        // prescaler: 0 = VCO/4, 1 = VCO/1
    int16_t pll2acp = 0;       // charge-pump polarity (EPM)

    // Device.
    int16_t devem = 0;        // main divider enable
    int16_t devea = 0;        // auxiliary divider enable
    int16_t devmode = 0;      // 0 = SA7025, 1 = EPM
    int16_t devt = 0;         // test bits
    double devreffreq = 0.0;  // reference frequency, MHz
    int16_t devnr = 0;        // reference counter
    int16_t devlong = 0;      // 0 = 24-bit A0 word, 1 = 32-bit A1 word

    // Link and command state.
    uint16_t port = 0;      // I/O base address of the printer port in use, 0 = none
    int16_t devlock = 0;    // lock detect read on the last pass: 1 locked
    int16_t dlngflag = 0;   // 32-bit mode: 1 once D has gone out ahead of an A1 word
    uint16_t sendflag = 0;  // 0 show, 1 show and send (F10), 2 quick send of B
    std::array<std::array<int, 32>, 5> map{};  // map[w][k]: bit k of word w (A..E)
    uint16_t outword = 0;   // byte last written to the data register in a transfer
    int16_t x = 0;          // loop index of the word assembly
    uint16_t initflag = 0;  // 1 while init.cfg is loaded at start-up

    // Field navigation.
    uint16_t crntwin = 0;  // pane being edited: 1 main, 2 auxiliary, 4 device
    uint16_t y_lowerrange = 0;
    uint16_t y_upperrange = 0;
    uint16_t returnx = 0;
    uint16_t returny = 0;
    uint16_t thisone = 0;           // 0 Escape, 1 typed and Enter, 2 Enter without typing
    uint16_t bye = 0;               // 1 once Escape ended the editor
    std::array<char, 10> string{};  // typed text: at most 8 characters and a 0 byte

    bool operator==(const State&) const = default;
};

}  // namespace zrn
