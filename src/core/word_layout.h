// The bit layouts of the five programming words, in one table: for each
// device mode, word and prescaler case, every entry of the word from the
// highest down, as a field of a setting, a one-entry flag or fixed bits, with
// the shade the bit map shows it in and the bit map's label line above it.
// Assembly (words.h), decoding (word_fields.h) and the bit-map screen all
// read the layouts from here and from nowhere else.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/state.h"

namespace zrn {

enum class WordKind { a0, a1, b, c, d, e };
inline constexpr WordKind all_word_kinds[] = {WordKind::a0, WordKind::a1, WordKind::b,
                                              WordKind::c,  WordKind::d,  WordKind::e};

// "A0", "A1", "B", "C", "D" or "E".
std::string_view word_name(WordKind kind);

// The row of map that holds the word: A0 and A1 share row 0, then B to E.
int word_row(WordKind kind);

// Every field any layout has.
enum class FieldId {
    nf,
    nm1,
    nm2,
    nm3,
    n,
    cn,
    g,
    ck,
    cl,
    pr,
    mcp,
    acp,
    na,
    pa,
    fmod,
    nr,
    sm,
    em,
    sa,
    ea,
    fm,
    lg,
    t
};

// A setting of State a field is taken from: a 16-bit one or, for pll1nm1 and
// pll1n, a 32-bit one.
class Setting {
  public:
    // Not explicit, so that a layout names the member itself.
    constexpr Setting(int16_t State::*narrow) : narrow_(narrow) {}
    constexpr Setting(int32_t State::*wide) : wide_(wide) {}

    constexpr int32_t read(const State& s) const { return narrow_ ? s.*narrow_ : s.*wide_; }
    constexpr int bits() const { return narrow_ ? 16 : 32; }
    // Stores a field's value read back from a word; a field lies within its
    // setting's width, so nothing is cut.
    constexpr void write(State& s, int32_t value) const {
        if (narrow_) {
            s.*narrow_ = static_cast<int16_t>(value);
        } else {
            s.*wide_ = value;
        }
    }

  private:
    int16_t State::*narrow_ = nullptr;
    int32_t State::*wide_ = nullptr;
};

// The field's label, as the decoder prints it: "NF", "NM1", ..., "T".
std::string_view field_label(FieldId id);
// The name of the setting the field carries, lower case, as the JSON output
// names it: "nf", ..., "fmod" for FM and FMOD, "long" for LG, "test" for T.
std::string_view field_key(FieldId id);
// The setting the field carries.
Setting field_setting(FieldId id);

// How the bit map shows an entry's digits: fixed bits in the screen's text
// colour, the fields of a word in shades taken in turn from first to fifth
// and round again, so that neighbouring fields stand apart.  Which colour a
// shade is belongs to the screen (ui/look.h).
enum class Shade : uint8_t { fixed, first, second, third, fourth, fifth };

struct LayoutEntry {
    enum class Kind {
        bits,   // bits width-1..0 of the setting, entry lo + j holding bit j
        flag,   // one entry holding the setting's whole value
        fixed,  // constant bits: entry lo + j holds bit j of `value`
    };
    Kind kind;
    int lo;          // lowest entry of the word it takes
    int width;       // entries
    FieldId field;   // bits and flag only
    uint32_t value;  // fixed only
    Shade shade;     // of its digits on the bit map

    constexpr int hi() const { return lo + width - 1; }
};

// The bit map shows the A1 word on two screen rows, entries 31..8 and then
// this many low entries under the bit numbers 7..0.
constexpr int a1_second_row_entries = 8;

struct WordLayout {
    // From the word's highest entry down to entry 0, each entry exactly once.
    // The first is always the fixed lead-in: A's leading 0, or the four bits
    // that tell B, C, D and E apart.
    std::span<const LayoutEntry> entries;
    // The bit map's label line over the word, "" for none.  For A1 it covers
    // entries 31..8, and second_labels the low ones.
    std::string_view labels;
    std::string_view second_labels;
};

// The layout of a word in device mode `mode` (0 SA7025, 1 EPM; no entries
// for any other).  In mode SA7025 the A word's low part follows the
// prescaler: pll1pr 1 holds NM2 in 8 bits, any other NM3 and NM2 in 4 bits
// each; the bit map labels that split only for pll1pr 2.
WordLayout word_layout(WordKind kind, int mode, int pr);

// The length of a word in entries: 32 for A1, 24 for the others.
int word_length(WordKind kind);

}  // namespace zrn
