#include "core/word_fields.h"

#include <cmath>
#include <limits>

#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/wire.h"

namespace zrn {
namespace {

using F = FieldId;

// Mode SA7025.
constexpr FieldSpec sa_a0_pr1[] = {{F::nf, 20, 3}, {F::nm1, 8, 12}, {F::nm2, 0, 8}};
constexpr FieldSpec sa_a0_pr2[] = {{F::nf, 20, 3}, {F::nm1, 8, 12}, {F::nm3, 4, 4}, {F::nm2, 0, 4}};
constexpr FieldSpec sa_a1_pr1[] = {{F::nf, 28, 3}, {F::nm1, 16, 12}, {F::nm2, 8, 8}, {F::cn, 0, 8}};
constexpr FieldSpec sa_a1_pr2[] = {
    {F::nf, 28, 3}, {F::nm1, 16, 12}, {F::nm3, 12, 4}, {F::nm2, 8, 4}, {F::cn, 0, 8}};
constexpr FieldSpec sa_b[] = {{F::cn, 8, 8}, {F::ck, 4, 4}, {F::cl, 2, 2}, {F::pr, 0, 2}};
constexpr FieldSpec sa_c[] = {{F::na, 8, 12}, {F::pa, 7, 1}};
constexpr FieldSpec sa_d[] = {{F::nr, 8, 12}, {F::sm, 6, 2}, {F::em, 5, 1}, {F::sa, 3, 2},
                              {F::ea, 2, 1},  {F::fm, 1, 1}, {F::lg, 0, 1}};
// Mode EPM.
constexpr FieldSpec epm_a0[] = {{F::nf, 19, 4}, {F::n, 1, 18}};
constexpr FieldSpec epm_a1[] = {{F::nf, 27, 4}, {F::n, 9, 18}, {F::cn, 0, 8}};
constexpr FieldSpec epm_b[] = {{F::g, 16, 4}, {F::cn, 8, 8},  {F::ck, 4, 4},
                               {F::cl, 2, 2}, {F::mcp, 1, 1}, {F::acp, 0, 1}};
constexpr FieldSpec epm_c[] = {{F::na, 8, 12}, {F::pa, 7, 1}, {F::fmod, 2, 5}};
constexpr FieldSpec epm_d[] = {
    {F::nr, 8, 12}, {F::sm, 6, 2}, {F::em, 5, 1}, {F::sa, 3, 2}, {F::ea, 2, 1}};
// Both modes.
constexpr FieldSpec e_word[] = {{F::t, 0, 2}};

int32_t field_value(uint32_t bits, FieldSpec f) {
    return static_cast<int32_t>((bits >> f.lo) & ((1u << f.width) - 1u));
}

// The field `id` of a word, if its layout has one.
std::optional<int32_t> find_field(WordKind kind, uint32_t bits, int mode, int pr, FieldId id) {
    for (const FieldSpec& f : word_layout(kind, mode, pr)) {
        if (f.id == id) return field_value(bits, f);
    }
    return std::nullopt;
}

void set_field(WordFields& w, FieldId id, int32_t v) {
    switch (id) {
        case F::nf:
            w.nf = v;
            break;
        case F::nm1:
            w.nm1 = v;
            break;
        case F::nm2:
            w.nm2 = v;
            break;
        case F::nm3:
            w.nm3 = v;
            break;
        case F::n:
            w.n = v;
            break;
        case F::cn:
            break;  // from the latest of B and A1, set apart
        case F::g:
            w.g = v;
            break;
        case F::ck:
            w.ck = v;
            break;
        case F::cl:
            w.cl = v;
            break;
        case F::pr:
            w.pr = v;
            break;
        case F::mcp:
            w.mcp = v;
            break;
        case F::acp:
            w.acp = v;
            break;
        case F::na:
            w.na = v;
            break;
        case F::pa:
            w.pa = v;
            break;
        case F::fmod:
            w.fmod = v;
            break;
        case F::nr:
            w.nr = v;
            break;
        case F::sm:
            w.sm = v;
            break;
        case F::em:
            w.em = v;
            break;
        case F::sa:
            w.sa = v;
            break;
        case F::ea:
            w.ea = v;
            break;
        case F::fm:
            w.fm = v;
            break;
        case F::lg:
            w.lg = v;
            break;
        case F::t:
            w.t = v;
            break;
    }
}

void read_word(WordFields& w, WordKind kind, uint32_t bits, int mode, int pr) {
    for (const FieldSpec& f : word_layout(kind, mode, pr))
        set_field(w, f.id, field_value(bits, f));
}

// The phase-detector frequencies as the panes derive them; none for NR 0 or
// a result that is not finite.
std::optional<double> finite(double khz) {
    if (!std::isfinite(khz)) return std::nullopt;
    return khz;
}

std::optional<double> main_pd_khz(double reference_mhz, int32_t nr, int32_t sm) {
    const double none = std::numeric_limits<double>::quiet_NaN();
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
    const double mhz = divisor * *pd_khz / 1000.0;
    if (!std::isfinite(mhz)) return std::nullopt;
    return mhz;
}

// "the A, B and D words" from the letters of the missing words.
std::string missing_words(std::string_view letters) {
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
            divisor = 64.0 * (w.nm1 + 2) + 65.0 * w.nm2 + fraction;
        } else if (w.pr == 2) {
            divisor = 64.0 * (w.nm1 + 2) + 65.0 * w.nm2 + 72.0 * (w.nm3 + 1) + fraction;
        } else {
            w.main_missing = "PR " + std::to_string(w.pr) + " selects no prescaler";
            return;
        }
    } else {
        if (w.fmod == 0) {
            w.main_missing = "FMOD is 0";
            return;
        }
        divisor = w.n + static_cast<double>(w.nf) / w.fmod;
    }
    w.main_pd_khz = main_pd_khz(reference_mhz, w.nr, w.sm);
    w.main_mhz = times(divisor, w.main_pd_khz);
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
    w.aux_mhz = times(w.na * (w.pa == 1 ? 1.0 : 4.0), w.aux_pd_khz);
    if (!w.aux_mhz) w.aux_missing = w.nr == 0 ? "NR is 0" : "no finite frequency";
}

}  // namespace

std::string_view word_name(WordKind kind) {
    switch (kind) {
        case WordKind::a0:
            return "A0";
        case WordKind::a1:
            return "A1";
        case WordKind::b:
            return "B";
        case WordKind::c:
            return "C";
        case WordKind::d:
            return "D";
        case WordKind::e:
            return "E";
    }
    return "?";
}

std::optional<WordKind> word_kind(uint32_t bits, int count) {
    if (count == 32) {
        if ((bits >> 31) == 0) return WordKind::a1;
        return std::nullopt;
    }
    if (count != 24 || bits > 0xFFFFFFu) return std::nullopt;
    if ((bits >> 23) == 0) return WordKind::a0;
    switch (bits >> 20) {
        case 0x8:
            return WordKind::b;
        case 0x9:
            return WordKind::c;
        case 0xA:
            return WordKind::d;
        case 0xF:
            return WordKind::e;
        default:
            return std::nullopt;
    }
}

uint32_t word_bits(std::span<const int> entries) {
    uint32_t bits = 0;
    for (std::size_t k = 0; k < entries.size() && k < 32; ++k) {
        if (wire::data_bit(entries[k]) != 0) bits |= 1u << k;
    }
    return bits;
}

std::string_view field_label(FieldId id) {
    switch (id) {
        case F::nf:
            return "NF";
        case F::nm1:
            return "NM1";
        case F::nm2:
            return "NM2";
        case F::nm3:
            return "NM3";
        case F::n:
            return "N";
        case F::cn:
            return "CN";
        case F::g:
            return "G";
        case F::ck:
            return "CK";
        case F::cl:
            return "CL";
        case F::pr:
            return "PR";
        case F::mcp:
            return "MCP";
        case F::acp:
            return "ACP";
        case F::na:
            return "NA";
        case F::pa:
            return "PA";
        case F::fmod:
            return "FMOD";
        case F::nr:
            return "NR";
        case F::sm:
            return "SM";
        case F::em:
            return "EM";
        case F::sa:
            return "SA";
        case F::ea:
            return "EA";
        case F::fm:
            return "FM";
        case F::lg:
            return "LG";
        case F::t:
            return "T";
    }
    return "?";
}

std::span<const FieldSpec> word_layout(WordKind kind, int mode, int pr) {
    if (mode == 0) {
        switch (kind) {
            case WordKind::a0:
                if (pr == 1) return sa_a0_pr1;
                return sa_a0_pr2;
            case WordKind::a1:
                if (pr == 1) return sa_a1_pr1;
                return sa_a1_pr2;
            case WordKind::b:
                return sa_b;
            case WordKind::c:
                return sa_c;
            case WordKind::d:
                return sa_d;
            case WordKind::e:
                return e_word;
        }
    } else if (mode == 1) {
        switch (kind) {
            case WordKind::a0:
                return epm_a0;
            case WordKind::a1:
                return epm_a1;
            case WordKind::b:
                return epm_b;
            case WordKind::c:
                return epm_c;
            case WordKind::d:
                return epm_d;
            case WordKind::e:
                return e_word;
        }
    }
    return {};
}

std::vector<FieldValue> word_fields(WordKind kind, uint32_t bits, int mode, int pr) {
    std::vector<FieldValue> out;
    for (const FieldSpec& f : word_layout(kind, mode, pr))
        out.push_back({f.id, field_value(bits, f)});
    return out;
}

void WordSet::put(WordKind kind, uint32_t bits) {
    switch (kind) {
        case WordKind::a0:
        case WordKind::a1:
            a = bits;
            a_long = kind == WordKind::a1;
            // CN sits in the same place in both modes.
            if (a_long) cn = find_field(kind, bits, 1, 0, F::cn);
            break;
        case WordKind::b:
            b = bits;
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
    return static_cast<int>(*words.c & 1u);
}

WordFields decode_words(const WordSet& words, int mode, double reference_mhz) {
    WordFields w;
    if (mode != 0 && mode != 1) {
        w.main_missing = w.aux_missing = "no device mode";
        return w;
    }
    w.mode = mode;
    if (words.c) read_word(w, WordKind::c, *words.c, mode, 0);
    if (words.d) read_word(w, WordKind::d, *words.d, mode, 0);
    if (words.b) read_word(w, WordKind::b, *words.b, mode, 0);
    if (words.e) read_word(w, WordKind::e, *words.e, mode, 0);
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
