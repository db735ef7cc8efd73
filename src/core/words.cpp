#include "core/words.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace zrn {
namespace {

// Fills one row of map from its highest entry down, field by field.  The
// entry index is the program's x, as the bit map's readers expect nothing
// of it afterwards.
class RowWriter {
  public:
    RowWriter(State& s, int row, int top) : s_(s), row_(s.map[static_cast<std::size_t>(row)]) {
        s_.x = static_cast<int16_t>(top);
    }

    // A field of `width` entries: bits width-1..0 of the setting.
    void bits(int width, uint32_t value) {
        for (int j = width - 1; j >= 0; --j)
            put(static_cast<int>((value >> j) & 1u));
    }
    void bits16(int width, int16_t value) { bits(width, static_cast<uint16_t>(value)); }
    void bits32(int width, int32_t value) { bits(width, static_cast<uint32_t>(value)); }
    // A one-entry flag: the setting's whole value.
    void flag(int16_t value) { put(value); }
    // Fixed entries, highest first.
    void constants(std::initializer_list<int> values) {
        for (int v : values)
            put(v);
    }

  private:
    void put(int value) {
        row_[static_cast<std::size_t>(s_.x)] = value;
        --s_.x;
    }
    State& s_;
    std::array<int, 32>& row_;
};

// The A word's body below its leading 0: 23 entries, the same in A0 and A1.
void a_body(const State& s, RowWriter& w) {
    if (s.devmode == 0) {
        w.bits16(3, s.pll1nf);
        w.bits32(12, s.pll1nm1);
        if (s.pll1pr == 1) {
            w.bits16(8, s.pll1nm2);
        } else {
            w.bits16(4, s.pll1nm3);
            w.bits16(4, s.pll1nm2);
        }
    } else {
        w.bits16(4, s.pll1nf);
        w.bits32(18, s.pll1n);
        w.constants({0});
    }
}

void a0_word(State& s) {
    RowWriter w(s, 0, 23);
    w.constants({0});
    a_body(s, w);
}

void a1_word(State& s) {
    RowWriter w(s, 0, 31);
    w.constants({0});
    a_body(s, w);
    w.bits16(8, s.pll1cn);
}

void b_word(State& s) {
    RowWriter w(s, 1, 23);
    w.constants({1, 0, 0, 0});
    if (s.devmode == 0) {
        w.constants({0, 0, 0, 0});
    } else {
        w.bits16(4, s.pll1g);
    }
    w.bits16(8, s.pll1cn);
    w.bits16(4, s.pll1ck);
    w.bits16(2, s.pll1cl);
    if (s.devmode == 0) {
        w.bits16(2, s.pll1pr);
    } else {
        w.flag(s.pll1mcp);
        w.flag(s.pll2acp);
    }
}

void c_word(State& s) {
    RowWriter w(s, 2, 23);
    w.constants({1, 0, 0, 1});
    w.bits16(12, s.pll2na);
    w.flag(s.pll2pa);
    if (s.devmode == 0) {
        w.constants({0, 0, 0, 0, 0, 0, 0});
    } else {
        w.bits16(5, s.pll1fmod);
        w.constants({0, 1});
    }
}

void d_word(State& s) {
    RowWriter w(s, 3, 23);
    w.constants({1, 0, 1, 0});
    w.bits16(12, s.devnr);
    w.bits16(2, s.pll1sm);
    w.flag(s.devem);
    w.bits16(2, s.pll2sa);
    w.flag(s.devea);
    if (s.devmode == 0) {
        w.flag(s.pll1fmod);
        w.flag(s.devlong);
    } else {
        w.constants({0, 0});
    }
}

void e_word(State& s) {
    RowWriter w(s, 4, 23);
    w.constants({1, 1, 1, 1});
    w.constants({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    w.bits16(2, s.devt);
}

bool known_mode(int16_t devmode) {
    return devmode == 0 || devmode == 1;
}

}  // namespace

void assemble_words(State& s) {
    if (!known_mode(s.devmode) || (s.devlong != 0 && s.devlong != 1)) return;
    if (s.devlong == 1) {
        a1_word(s);
    } else {
        a0_word(s);
    }
    // B to E are built in 32-bit mode too, though the bit map shows only A1:
    // the D word goes out ahead of the first A1 word and must carry the
    // present settings, LG = 1 among them, not those of an older assembly.
    b_word(s);
    c_word(s);
    d_word(s);
    e_word(s);
}

void hotkey(State& s) {
    if (known_mode(s.devmode)) b_word(s);
}

}  // namespace zrn
