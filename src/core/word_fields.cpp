/*
 * Recognises programming words, splits them into fields by the layout tables and derives the
 * frequencies they program. WordSet::put keeps raw bits, since the mode and prescaler that give
 * them meaning may arrive in other words. decode_words reads those bits later into one WordFields,
 * taking B before A because PR decides how the A word is split. The two loop functions then work
 * from the filled fields and leave either a frequency or the reason there is none.
 */
#include "core/word_fields.h"

#include <cmath>
#include <limits>

#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/wire.h"

namespace zrn {
namespace {

using F = FieldId;

// Shifting a 32-bit value by 32 is undefined, hence the separate mask for full width. For example,
// 0xA00000 with lo 20 and width 4 gives 0b1010, the code of D.
uint32_t low_bits(uint32_t bits, int lo, int width) {
    const uint32_t mask = width >= 32 ? ~0u : (1u << width) - 1u;
    return (bits >> lo) & mask;
}

int32_t field_value(uint32_t bits, const LayoutEntry& e) {
    // The widest field, N, has 18 bits, so the cast cannot turn a value negative.
    return static_cast<int32_t>(low_bits(bits, e.lo, e.width));
}

bool is_field(const LayoutEntry& e) {
    return e.kind != LayoutEntry::Kind::fixed;
}

// The field `id` of a word, if its layout has one.
std::optional<int32_t> find_field(WordKind kind, uint32_t bits, int mode, int pr, FieldId id) {
    for (const LayoutEntry& e : word_layout(kind, mode, pr).entries) {
        if (is_field(e) && e.field == id) return field_value(bits, e);
    }
    return std::nullopt;
}

// Where each field lands in WordFields.  CN is not here: it comes from the
// latest of B and A1 and is set apart.
struct Slot {
    FieldId id;
    int32_t WordFields::*member;
};
// set_field silently ignores an id that has no slot, which is how CN read from a B or A1 word is
// kept out. A new field needs a row here to reach WordFields.
constexpr Slot slots[] = {
    {F::nf, &WordFields::nf},   {F::nm1, &WordFields::nm1},   {F::nm2, &WordFields::nm2},
    {F::nm3, &WordFields::nm3}, {F::n, &WordFields::n},       {F::g, &WordFields::g},
    {F::ck, &WordFields::ck},   {F::cl, &WordFields::cl},     {F::pr, &WordFields::pr},
    {F::mcp, &WordFields::mcp}, {F::acp, &WordFields::acp},   {F::na, &WordFields::na},
    {F::pa, &WordFields::pa},   {F::fmod, &WordFields::fmod}, {F::nr, &WordFields::nr},
    {F::sm, &WordFields::sm},   {F::em, &WordFields::em},     {F::sa, &WordFields::sa},
    {F::ea, &WordFields::ea},   {F::fm, &WordFields::fm},     {F::lg, &WordFields::lg},
    {F::t, &WordFields::t},
};

void set_field(WordFields& w, FieldId id, int32_t v) {
    for (const Slot& s : slots) {
        if (s.id == id) w.*s.member = v;
    }
}

// Fields the layout lacks are not touched and keep their initial 0.
void read_word(WordFields& w, WordKind kind, uint32_t bits, int mode, int pr) {
    for (const FieldValue& f : word_fields(kind, bits, mode, pr))
        set_field(w, f.id, f.value);
}

// The phase-detector frequencies as the panes derive them; none for NR 0 or
// a result that is not finite.
std::optional<double> finite(double khz) {
    if (!std::isfinite(khz)) return std::nullopt;
    return khz;
}

std::optional<double> main_pd_khz(double reference_mhz, int32_t nr, int32_t sm) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    // NR has 12 bits and SM two, so the narrowing casts lose nothing. If NaN comes back, finite
    // turns it into no value.
    return finite(phase_detector_frequency(reference_mhz, static_cast<int16_t>(nr),
                                           static_cast<int16_t>(sm), none));
}

std::optional<double> aux_pd_khz(double reference_mhz, int32_t nr, int32_t sa) {
    const auto khz =
        aux_pd_frequency(reference_mhz, static_cast<int16_t>(nr), static_cast<int16_t>(sa));
    return khz ? finite(*khz) : std::nullopt;
}

std::optional<double> times(double divisor, std::optional<double> pd_khz) {
    if (!pd_khz) return std::nullopt;
    // The detector frequency is in kHz and the result in MHz: a divisor of 5000 at 30 kHz gives
    // 150 MHz.
    const double mhz = divisor * *pd_khz / 1000.0;
    if (!std::isfinite(mhz)) return std::nullopt;
    return mhz;
}

// "the A, B and D words" from the letters of the missing words.
std::string missing_words(std::string_view letters) {
    // "ABD" gives "no A, B or D words" and "C" gives "no C word". Both callers make sure the
    // letters are not empty.
    std::string out = "no ";
    for (std::size_t i = 0; i < letters.size(); ++i) {
        if (i > 0) out += i + 1 == letters.size() ? " or " : ", ";
        out += letters[i];
    }
    return out + (letters.size() == 1 ? " word" : " words");
}

void main_loop(const WordSet& words, WordFields& w, double reference_mhz) {
    std::string lacking;
    if (!words.a) lacking += 'A';
    // The words needed depend on the mode: SA7025 takes PR from B, while EPM takes FMOD from C.
    // Both need A for the divisor and D for NR and SM. Without this check the zeros of an absent
    // word would be taken for programmed values.
    if (w.mode == 0 && !words.b) lacking += 'B';
    if (w.mode == 1 && !words.c) lacking += 'C';
    if (!words.d) lacking += 'D';
    if (!lacking.empty()) {
        w.main_missing = missing_words(lacking);
        return;
    }
    double divisor = 0.0;
    if (w.mode == 0) {
        const int modulus = w.fm == 1 ? 8 : 5;
        const double fraction = static_cast<double>(w.nf) / modulus;
        if (w.pr == 1) {
            // With NM1 10, NM2 3, NF 4 and FM 1 this is 64 * 12 + 65 * 3 + 4 / 8 = 963.5. PR 2
            // with NM3 1 adds 72 * 2, giving 1107.5.
            divisor = 64.0 * (w.nm1 + 2) + 65.0 * w.nm2 + fraction;
        } else if (w.pr == 2) {
            divisor = 64.0 * (w.nm1 + 2) + 65.0 * w.nm2 + 72.0 * (w.nm3 + 1) + fraction;
        } else {
            w.main_missing = "PR " + std::to_string(w.pr) + " selects no prescaler";
            return;
        }
    } else {
        // Checked before the division below, so the divisor is always finite.
        if (w.fmod == 0) {
            w.main_missing = "FMOD is 0";
            return;
        }
        divisor = w.n + static_cast<double>(w.nf) / w.fmod;
    }
    w.main_pd_khz = main_pd_khz(reference_mhz, w.nr, w.sm);
    w.main_mhz = times(divisor, w.main_pd_khz);
    // NR 0 is named as the cause first; the general text covers the other cases.
    if (!w.main_mhz) w.main_missing = w.nr == 0 ? "NR is 0" : "no finite frequency";
}

void aux_loop(const WordSet& words, WordFields& w, double reference_mhz) {
    std::string lacking;
    if (!words.c) lacking += 'C';
    if (!words.d) lacking += 'D';
    if (!lacking.empty()) {
        w.aux_missing = missing_words(lacking);
        return;
    }
    w.aux_pd_khz = aux_pd_khz(reference_mhz, w.nr, w.sa);
    // NA 100 with PA 0 multiplies by 400. NA 0 yields 0 MHz, which is finite and so counts as a
    // frequency, not as a missing one.
    w.aux_mhz = times(w.na * (w.pa == 1 ? 1.0 : 4.0), w.aux_pd_khz);
    if (!w.aux_mhz) w.aux_missing = w.nr == 0 ? "NR is 0" : "no finite frequency";
}

}  // namespace

std::optional<WordKind> word_kind(uint32_t bits, int count) {
    if (count != 24 && count != 32) return std::nullopt;
    // Set bits above the stated length rule the word out. Testing count < 32 first also keeps the
    // shift within the width of the type.
    if (count < 32 && (bits >> count) != 0) return std::nullopt;
    // Every word tells itself by its fixed lead-in, alike in both modes.
    for (WordKind kind : all_word_kinds) {
        // The length has to match before the lead-in is compared, because A0 and A1 both lead with
        // a single 0.
        if (word_length(kind) != count) continue;
        // Mode 0 and prescaler 1 merely pick an existing layout. The reference points into a
        // static table, so it outlives the temporary WordLayout.
        const LayoutEntry& lead = word_layout(kind, 0, 1).entries.front();
        // For 24 bits, 0x900000 has 1001 at the top and is C, while a leading 1011 matches
        // nothing.
        if (low_bits(bits, lead.lo, lead.width) == lead.value) return kind;
    }
    return std::nullopt;
}

uint32_t word_bits(std::span<const int> entries) {
    uint32_t bits = 0;
    // Entries past the 32nd are ignored, which keeps the shift below defined.
    for (std::size_t k = 0; k < entries.size() && k < 32; ++k) {
        // Entries {1, 0, 3} give 0b101, as 3 sends only its lowest bit.
        if (wire::data_bit(entries[k]) != 0) bits |= 1u << k;
    }
    return bits;
}

std::vector<FieldValue> word_fields(WordKind kind, uint32_t bits, int mode, int pr) {
    std::vector<FieldValue> out;
    for (const LayoutEntry& e : word_layout(kind, mode, pr).entries) {
        if (is_field(e)) out.push_back({e.field, field_value(bits, e)});
    }
    return out;
}

void WordSet::put(WordKind kind, uint32_t bits) {
    switch (kind) {
        case WordKind::a0:
        case WordKind::a1:
            a = bits;
            // Updated together with the bits, since decode_words relies on it to choose between
            // the A0 and A1 layouts. After an A0 the CN in force stays as it was.
            a_long = kind == WordKind::a1;
            // CN sits in the same place in both modes.
            if (a_long) cn = find_field(kind, bits, 1, 0, F::cn);
            break;
        case WordKind::b:
            b = bits;
            // The mode may not be known yet when a word arrives. Mode 1 serves for both, because
            // CN takes entries 8 to 15 of either B layout.
            cn = find_field(kind, bits, 1, 0, F::cn);
            break;
        case WordKind::c:
            c = bits;
            break;
        case WordKind::d:
            d = bits;
            break;
        case WordKind::e:
            e = bits;
            break;
    }
}

std::optional<int> programmed_mode(const WordSet& words) {
    if (!words.c) return std::nullopt;
    // Entry 0 of the C word is a fixed bit that tells the modes apart; the
    // last entry of a layout is the one that ends at entry 0.
    for (int mode : {0, 1}) {
        const LayoutEntry& low = word_layout(WordKind::c, mode, 0).entries.back();
        // The C layout ends in a fixed run with bit 0 clear in mode 0 and set in mode 1, so
        // exactly one of them matches.
        if ((low.value & 1u) == (*words.c & 1u)) return mode;
    }
    return std::nullopt;
}

WordFields decode_words(const WordSet& words, int mode, double reference_mhz) {
    WordFields w;
    // Returns with mode still -1 and all fields 0, so both loops report the same reason.
    if (mode != 0 && mode != 1) {
        w.main_missing = w.aux_missing = "no device mode";
        return w;
    }
    w.mode = mode;
    if (words.c) read_word(w, WordKind::c, *words.c, mode, 0);
    if (words.d) read_word(w, WordKind::d, *words.d, mode, 0);
    // Must come before the A word, which uses the PR stored here.
    if (words.b) read_word(w, WordKind::b, *words.b, mode, 0);
    if (words.e) read_word(w, WordKind::e, *words.e, mode, 0);
    // Taken from the set and not from the B word just read, as a later A1 may have replaced it.
    w.cn = words.cn.value_or(0);
    // Without a B word the SA7025 split of the A word is read as NM3 and NM2.
    if (words.a) {
        read_word(w, words.a_long ? WordKind::a1 : WordKind::a0, *words.a, mode,
                  words.b ? w.pr : 0);
    }
    main_loop(words, w, reference_mhz);
    aux_loop(words, w, reference_mhz);
    return w;
}

}  // namespace zrn
