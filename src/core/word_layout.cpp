/*
 * Constant tables here answer two kinds of lookup: what a field is called and which setting it
 * carries, and which entries make up a programming word. The builders bits, flag and fixed write
 * the rows of the word tables, and layouts ties each table to a mode, a word and a prescaler case.
 * word_layout searches layouts; a caller such as fill_word in words.cpp walks the entries it
 * returns and passes each field id to field_setting to reach the value. The tables have static
 * storage, so the spans and views handed out stay valid, and no call has to come first.
 */
#include "core/word_layout.h"

#include <array>
#include <cstddef>

namespace zrn {
namespace {

using F = FieldId;
using Kind = LayoutEntry::Kind;

// The bit map's shades, which neighbouring fields take in turn.
constexpr Shade first = Shade::first;
constexpr Shade second = Shade::second;
constexpr Shade third = Shade::third;
constexpr Shade fourth = Shade::fourth;
constexpr Shade fifth = Shade::fifth;

struct FieldInfo {
    FieldId id;
    std::string_view label;
    // Not unique: FMOD and FM share the key "fmod" and the setting pll1fmod. The first is five
    // bits of the EPM C word, the second one flag of the SA7025 D word.
    std::string_view key;
    Setting setting;
};

// In the order of FieldId.  The key is the setting's name, as the panes
// name it: the D word's FM and LG flags hold FMOD and LONG, and T is the
// device's test bits.
constexpr FieldInfo fields[] = {
    {F::nf, "NF", "nf", &State::pll1nf},
    {F::nm1, "NM1", "nm1", &State::pll1nm1},
    {F::nm2, "NM2", "nm2", &State::pll1nm2},
    {F::nm3, "NM3", "nm3", &State::pll1nm3},
    {F::n, "N", "n", &State::pll1n},
    {F::cn, "CN", "cn", &State::pll1cn},
    {F::g, "G", "g", &State::pll1g},
    {F::ck, "CK", "ck", &State::pll1ck},
    {F::cl, "CL", "cl", &State::pll1cl},
    {F::pr, "PR", "pr", &State::pll1pr},
    {F::mcp, "MCP", "mcp", &State::pll1mcp},
    {F::acp, "ACP", "acp", &State::pll2acp},
    {F::na, "NA", "na", &State::pll2na},
    {F::pa, "PA", "pa", &State::pll2pa},
    {F::fmod, "FMOD", "fmod", &State::pll1fmod},
    {F::nr, "NR", "nr", &State::devnr},
    {F::sm, "SM", "sm", &State::pll1sm},
    {F::em, "EM", "em", &State::devem},
    {F::sa, "SA", "sa", &State::pll2sa},
    {F::ea, "EA", "ea", &State::devea},
    {F::fm, "FM", "fmod", &State::pll1fmod},
    {F::lg, "LG", "long", &State::devlong},
    {F::t, "T", "test", &State::devt},
};

constexpr bool fields_in_id_order() {
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (static_cast<std::size_t>(fields[i].id) != i) return false;
    }
    // The loop finds an entry out of place but would pass a table that ends too early, so the
    // count is compared as well. The count is right only while t stays the last enumerator of
    // FieldId.
    return std::size(fields) == static_cast<std::size_t>(F::t) + 1;
}
static_assert(fields_in_id_order(), "one entry per FieldId, in its order");

// The id serves directly as the index, which the assertion above makes valid for every enumerator.
constexpr const FieldInfo& info(FieldId id) {
    return fields[static_cast<std::size_t>(id)];
}

// NM1 with lo 8 and width 12 has its bit 0 in entry 8 and its bit 11 in entry 19. Bits of the
// setting above the width are left out of the word.
constexpr LayoutEntry bits(FieldId field, int lo, int width, Shade shade) {
    return {Kind::bits, lo, width, field, 0, shade};
}
// The entry can hold more than a bit: a PA setting of 2 stands in map as 2, but its lowest bit, 0,
// is what goes out.
constexpr LayoutEntry flag(FieldId field, int lo, Shade shade) {
    return {Kind::flag, lo, 1, field, 0, shade};
}
// F::nf only fills the field member here, so a reader must test for Kind::fixed before it uses
// field, as fill_word does.
constexpr LayoutEntry fixed(int lo, int width, uint32_t value) {
    return {Kind::fixed, lo, width, F::nf, value, Shade::fixed};
}

// clang-format off
// The leading 0 of A0 and A1, and the codes of B, C, D and E.
constexpr LayoutEntry a0_lead = fixed(23, 1, 0);
constexpr LayoutEntry a1_lead = fixed(31, 1, 0);
// The value reads from the highest entry down: 0b1000 puts 1 in entry 23 and 0 in entries 22 to
// 20. As entry 0 is sent first, the code reaches the chip last.
constexpr LayoutEntry b_code = fixed(20, 4, 0b1000);
constexpr LayoutEntry c_code = fixed(20, 4, 0b1001);
constexpr LayoutEntry d_code = fixed(20, 4, 0b1010);
constexpr LayoutEntry e_code = fixed(20, 4, 0b1111);

// Mode SA7025.  The A word's low part: NM2 in 8 bits with pll1pr 1, else
// NM3 over NM2 in 4 bits each.
constexpr LayoutEntry sa_a0_nm2[] = {
    a0_lead,
    bits(F::nf, 20, 3, first),
    bits(F::nm1, 8, 12, second),
    bits(F::nm2, 0, 8, third),
};
// NM2 has only its low four bits here: a setting of 20 (binary 10100) goes out as 4.
constexpr LayoutEntry sa_a0_nm3_nm2[] = {
    a0_lead,
    bits(F::nf, 20, 3, first),
    bits(F::nm1, 8, 12, second),
    bits(F::nm3, 4, 4, third),
    bits(F::nm2, 0, 4, fourth),
};
// The A0 layout moved up by 8 entries, with CN in the eight that this frees. A change to the A0
// fields has to be made here too, with 8 added to each lo.
constexpr LayoutEntry sa_a1_nm2[] = {
    a1_lead,
    bits(F::nf, 28, 3, fifth),
    bits(F::nm1, 16, 12, first),
    bits(F::nm2, 8, 8, second),
    bits(F::cn, 0, 8, fourth),
};
constexpr LayoutEntry sa_a1_nm3_nm2[] = {
    a1_lead,
    bits(F::nf, 28, 3, fifth),
    bits(F::nm1, 16, 12, first),
    bits(F::nm3, 12, 4, second),
    bits(F::nm2, 8, 4, third),
    bits(F::cn, 0, 8, fourth),
};
constexpr LayoutEntry sa_b[] = {
    b_code,
    fixed(16, 4, 0),
    bits(F::cn, 8, 8, fifth),
    bits(F::ck, 4, 4, first),
    bits(F::cl, 2, 2, second),
    bits(F::pr, 0, 2, third),
};
// The zeros must reach down to entry 0, because programmed_mode tells the two modes apart by that
// entry of the C word.
constexpr LayoutEntry sa_c[] = {
    c_code,
    bits(F::na, 8, 12, fourth),
    flag(F::pa, 7, fifth),
    fixed(0, 7, 0),
};
// FM and LG travel in this word only in this mode; the EPM D word has fixed zeros in their place.
constexpr LayoutEntry sa_d[] = {
    d_code,
    bits(F::nr, 8, 12, first),
    bits(F::sm, 6, 2, second),
    flag(F::em, 5, third),
    bits(F::sa, 3, 2, fourth),
    flag(F::ea, 2, fifth),
    flag(F::fm, 1, first),
    flag(F::lg, 0, second),
};

// Mode EPM.
constexpr LayoutEntry epm_a0[] = {
    a0_lead,
    bits(F::nf, 19, 4, first),
    bits(F::n, 1, 18, second),
    fixed(0, 1, 0),
};
// Again A0 moved up by 8: N goes from entries 18..1 to 26..9, and the fixed 0 from entry 0 to
// entry 8.
constexpr LayoutEntry epm_a1[] = {
    a1_lead,
    bits(F::nf, 27, 4, first),
    bits(F::n, 9, 18, second),
    fixed(8, 1, 0),
    bits(F::cn, 0, 8, fifth),
};
// Entries 1 and 0, which carry PR in mode SA7025, are two separate flags here, and G takes the
// four entries that are fixed at 0 there.
constexpr LayoutEntry epm_b[] = {
    b_code,
    bits(F::g, 16, 4, third),
    bits(F::cn, 8, 8, fourth),
    bits(F::ck, 4, 4, fifth),
    bits(F::cl, 2, 2, first),
    flag(F::mcp, 1, second),
    flag(F::acp, 0, third),
};
// The fixed 0b01 puts 1 in entry 0 and 0 in entry 1; the 1 marks the word as one of mode EPM.
constexpr LayoutEntry epm_c[] = {
    c_code,
    bits(F::na, 8, 12, fourth),
    flag(F::pa, 7, fifth),
    bits(F::fmod, 2, 5, first),
    fixed(0, 2, 0b01),
};
constexpr LayoutEntry epm_d[] = {
    d_code,
    bits(F::nr, 8, 12, second),
    bits(F::sm, 6, 2, third),
    flag(F::em, 5, fourth),
    bits(F::sa, 3, 2, fifth),
    flag(F::ea, 2, first),
    fixed(0, 2, 0),
};

// Both modes.
constexpr LayoutEntry e_word[] = {
    e_code,
    fixed(2, 18, 0),
    bits(F::t, 0, 2, second),
};
// clang-format on

// The bit map's label lines, each standing over the digits of its word.
namespace labels {
constexpr std::string_view sa_a0_nm2 =
    "A0 |  0 ---NF--- ---------------NM1-----------------  ---------NM2---------- |";
constexpr std::string_view sa_a0_nm3_nm2 =
    "A0 |  0 ---NF--- ---------------NM1-----------------  ----NM3---  ----NM2--- |";
constexpr std::string_view sa_a1_nm2 =
    "A1 |  0 ---NF--- ---------------NM1-----------------  ---------NM2---------- |";
constexpr std::string_view sa_a1_nm3_nm2 =
    "A1 |  0 ---NF--- ---------------NM1-----------------  ----NM3---  ----NM2--- |";
// Three characters stand for one entry: the eight single digits fill 24, and the eight entries of
// CN the next 24. An edit must keep these widths, or the names drift off their digits.
constexpr std::string_view sa_b =
    " B |  1  0  0  0  0  0  0  0 -----------CN----------  ----CK----  -CL-  -PR- |";
constexpr std::string_view sa_c =
    " C |  1  0  0  1 ---------------NA------------------  PA                     |";
constexpr std::string_view sa_d =
    " D |  1  0  1  0 ---------------NR------------------  -SM-  EM -SA-  EA FM LG|";
constexpr std::string_view sa_e =
    " E |  1  1  1  1                                                        --T- |";
constexpr std::string_view epm_a0 =
    "A0 |  0 --- NF----- -----------------------N-----------------------------  0 |";
constexpr std::string_view epm_a1 =
    "A1 |  0 ----NF----- -----------------------N-----------------------------  0 |";
constexpr std::string_view epm_b =
    " B |  1  0  0  0 -----G----- ------------CN---------  ----CK----  -CL- MCPACP|";
constexpr std::string_view epm_c =
    " C |  1  0  0  1 ----------------NA------------------ PA ----FMOD-----  0  1 |";
constexpr std::string_view epm_d =
    " D |  1  0  1  0 ----------------NR------------------ -SM-  EM -SA-  EA 0  0 |";
constexpr std::string_view epm_e =
    " E |  1  1  1  1                                                        -T-- |";
// The CN field of A1, on the word's second row.
constexpr std::string_view a1_cn =
    "   |                                                  ----------CN---------- |";
}  // namespace labels

// Which layout of the SA7025 A word pll1pr picks; `any` for every other word.
enum class Prescaler { any, pr1, pr2, other };

struct LayoutRecord {
    int mode;
    WordKind kind;
    Prescaler pr;
    WordLayout layout;
};

using K = WordKind;
using P = Prescaler;

// Both modes have a row for every word, and the SA7025 A words one for each prescaler case, so a
// search in mode 0 or 1 finds a row. No two rows fit the same request, so their order does not
// matter. The E rows share one table and differ only in the label.
constexpr LayoutRecord layouts[] = {
    {0, K::a0, P::pr1, {sa_a0_nm2, labels::sa_a0_nm2, {}}},
    {0, K::a0, P::pr2, {sa_a0_nm3_nm2, labels::sa_a0_nm3_nm2, {}}},
    {0, K::a0, P::other, {sa_a0_nm3_nm2, {}, {}}},
    {0, K::a1, P::pr1, {sa_a1_nm2, labels::sa_a1_nm2, labels::a1_cn}},
    {0, K::a1, P::pr2, {sa_a1_nm3_nm2, labels::sa_a1_nm3_nm2, labels::a1_cn}},
    {0, K::a1, P::other, {sa_a1_nm3_nm2, {}, labels::a1_cn}},
    {0, K::b, P::any, {sa_b, labels::sa_b, {}}},
    {0, K::c, P::any, {sa_c, labels::sa_c, {}}},
    {0, K::d, P::any, {sa_d, labels::sa_d, {}}},
    {0, K::e, P::any, {e_word, labels::sa_e, {}}},
    {1, K::a0, P::any, {epm_a0, labels::epm_a0, {}}},
    {1, K::a1, P::any, {epm_a1, labels::epm_a1, labels::a1_cn}},
    {1, K::b, P::any, {epm_b, labels::epm_b, {}}},
    {1, K::c, P::any, {epm_c, labels::epm_c, {}}},
    {1, K::d, P::any, {epm_d, labels::epm_d, {}}},
    {1, K::e, P::any, {e_word, labels::epm_e, {}}},
};

// Indexed by the value of WordKind, so the names must keep the order of its enumerators.
constexpr std::array<std::string_view, 6> word_names = {"A0", "A1", "B", "C", "D", "E"};

}  // namespace

std::string_view word_name(WordKind kind) {
    return word_names[static_cast<std::size_t>(kind)];
}

int word_row(WordKind kind) {
    // A1 is 1 and gives row 0, B is 2 and gives row 1, up to E with row 4. A0 needs its own case,
    // as 0 - 1 would give -1.
    return kind == WordKind::a0 ? 0 : static_cast<int>(kind) - 1;
}

int word_length(WordKind kind) {
    // The widths in each word's table must add up to this: the SA7025 D word has 4 + 12 + 2 + 1 +
    // 2 + 1 + 1 + 1 = 24.
    return kind == WordKind::a1 ? 32 : 24;
}

std::string_view field_label(FieldId id) {
    return info(id).label;
}

std::string_view field_key(FieldId id) {
    return info(id).key;
}

Setting field_setting(FieldId id) {
    // The result names a member of State and holds no value, so the caller supplies the State to
    // read or write.
    return info(id).setting;
}

WordLayout word_layout(WordKind kind, int mode, int pr) {
    // Every pr gets a case, 0, 3 and negative values falling under other. It counts only for rows
    // not marked any: with mode 1 and pr 2, A0 still finds the one EPM row.
    const Prescaler split = pr == 1 ? P::pr1 : pr == 2 ? P::pr2 : P::other;
    for (const LayoutRecord& r : layouts) {
        if (r.mode == mode && r.kind == kind && (r.pr == P::any || r.pr == split)) {
            return r.layout;
        }
    }
    // Reached for a mode other than 0 and 1. The entries are empty, so a loop over them does
    // nothing.
    return {};
}

}  // namespace zrn
