// The worked word values of both device modes, shared by the tests of the
// layout table, of assembly and of decoding: the settings, the word they make
// (entry k as bit k) and the fields that word reads back as.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "core/word_layout.h"

namespace zrn::test {

struct WordExample {
    const char* name;
    int16_t devmode;
    WordKind kind;
    void (*settings)(State&);
    uint32_t value;
    const char* fields;  // "LABEL=value" pairs, highest field first
};

// The settings of an example, with the device mode and the A-word length its
// word needs.
inline State example_state(const WordExample& e) {
    State s;
    s.devmode = e.devmode;
    s.devlong = e.kind == WordKind::a1 ? 1 : 0;
    e.settings(s);
    return s;
}

inline constexpr WordExample word_examples[] = {
    {"Sa_A0_Pr1", 0, WordKind::a0,
     [](State& s) { s.pll1pr = 1, s.pll1nf = 5, s.pll1nm1 = 1234, s.pll1nm2 = 200; }, 0x54D2C8,
     "NF=5 NM1=1234 NM2=200"},
    {"Sa_A0_Pr2", 0, WordKind::a0,
     [](State& s) { s.pll1pr = 2, s.pll1nf = 5, s.pll1nm1 = 1234, s.pll1nm3 = 9, s.pll1nm2 = 6; },
     0x54D296, "NF=5 NM1=1234 NM3=9 NM2=6"},
    {"Sa_A1", 0, WordKind::a1,
     [](State& s) {
         s.pll1pr = 1, s.pll1nf = 5, s.pll1nm1 = 1234, s.pll1nm2 = 200, s.pll1cn = 128;
     },
     0x54D2C880, "NF=5 NM1=1234 NM2=200 CN=128"},
    {"Sa_B", 0, WordKind::b,
     [](State& s) { s.pll1cn = 128, s.pll1ck = 4, s.pll1cl = 2, s.pll1pr = 1; }, 0x808049,
     "CN=128 CK=4 CL=2 PR=1"},
    {"Sa_C", 0, WordKind::c, [](State& s) { s.pll2na = 1000, s.pll2pa = 1; }, 0x93E880,
     "NA=1000 PA=1"},
    // LG is the A-word length, 0 here.
    {"Sa_D", 0, WordKind::d,
     [](State& s) {
         s.devnr = 10, s.pll1sm = 1, s.devem = 1, s.pll2sa = 2, s.devea = 0, s.pll1fmod = 1;
     },
     0xA00A72, "NR=10 SM=1 EM=1 SA=2 EA=0 FM=1 LG=0"},
    {"Sa_E", 0, WordKind::e, [](State& s) { s.devt = 2; }, 0xF00002, "T=2"},
    {"Epm_A0", 1, WordKind::a0, [](State& s) { s.pll1nf = 5, s.pll1n = 100000; }, 0x2B0D40,
     "NF=5 N=100000"},
    {"Epm_A1", 1, WordKind::a1, [](State& s) { s.pll1nf = 5, s.pll1n = 100000, s.pll1cn = 255; },
     0x2B0D40FF, "NF=5 N=100000 CN=255"},
    {"Epm_B", 1, WordKind::b,
     [](State& s) {
         s.pll1g = 3, s.pll1cn = 128, s.pll1ck = 4, s.pll1cl = 2, s.pll1mcp = 1, s.pll2acp = 0;
     },
     0x83804A, "G=3 CN=128 CK=4 CL=2 MCP=1 ACP=0"},
    {"Epm_C", 1, WordKind::c, [](State& s) { s.pll2na = 1000, s.pll2pa = 1, s.pll1fmod = 16; },
     0x93E8C1, "NA=1000 PA=1 FMOD=16"},
    {"Epm_D", 1, WordKind::d,
     [](State& s) { s.devnr = 10, s.pll1sm = 1, s.devem = 1, s.pll2sa = 2, s.devea = 1; }, 0xA00A74,
     "NR=10 SM=1 EM=1 SA=2 EA=1"},
    {"Epm_E", 1, WordKind::e, [](State& s) { s.devt = 2; }, 0xF00002, "T=2"},
};

}  // namespace zrn::test
