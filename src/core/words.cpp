#include "core/words.h"

#include <cstddef>
#include <span>

#include "core/word_fields.h"
#include "core/word_layout.h"

namespace zrn {
namespace {

// Fills one row of map by a layout, from the word's highest entry down, one
// entry at a time with the program's x as the index.
void fill_word(State& s, WordKind kind) {
    auto& row = s.map[static_cast<std::size_t>(word_row(kind))];
    for (const LayoutEntry& e : word_layout(kind, s.devmode, s.pll1pr).entries) {
        const int32_t value = e.kind == LayoutEntry::Kind::fixed ? static_cast<int32_t>(e.value)
                                                                 : field_setting(e.field).read(s);
        // A bit field takes the setting's two's-complement bits; those of a
        // 16-bit setting are the low bits of its sign-extended 32-bit value.
        const auto bits = static_cast<uint32_t>(value);
        for (s.x = static_cast<int16_t>(e.hi()); s.x >= e.lo; --s.x) {
            row[static_cast<std::size_t>(s.x)] =
                e.kind == LayoutEntry::Kind::flag ? value
                                                  : static_cast<int>((bits >> (s.x - e.lo)) & 1u);
        }
    }
}

bool known_mode(int16_t devmode) {
    return devmode == 0 || devmode == 1;
}

}  // namespace

void assemble_words(State& s) {
    if (!known_mode(s.devmode) || (s.devlong != 0 && s.devlong != 1)) return;
    fill_word(s, s.devlong == 1 ? WordKind::a1 : WordKind::a0);
    // B to E are built in 32-bit mode too, though the bit map shows only A1:
    // the D word goes out ahead of the first A1 word and must carry the
    // present settings, LG = 1 among them, not those of an older assembly.
    for (WordKind kind : {WordKind::b, WordKind::c, WordKind::d, WordKind::e})
        fill_word(s, kind);
}

void hotkey(State& s) {
    if (known_mode(s.devmode)) fill_word(s, WordKind::b);
}

// The words of an assembled map, A first, as the chip would receive them.
std::vector<AssembledWord> assembled_words(const State& s) {
    std::vector<AssembledWord> words;
    const bool long_a = s.devlong == 1;
    words.push_back({long_a ? WordKind::a1 : WordKind::a0,
                     word_bits(std::span<const int>(s.map[0].data(), long_a ? 32 : 24))});
    const WordKind rest[] = {WordKind::b, WordKind::c, WordKind::d, WordKind::e};
    for (std::size_t w = 1; w < 5; ++w) {
        words.push_back({rest[w - 1], word_bits(std::span<const int>(s.map[w].data(), 24))});
    }
    return words;
}

std::string_view mode_name(int mode) {
    return mode == 0 ? "SA7025" : "EPM";
}

}  // namespace zrn
