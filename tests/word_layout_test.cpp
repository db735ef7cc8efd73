// The table of word layouts itself: the worked word values packed by the
// table alone, every entry of every word taken exactly once, the flags, the
// lead-ins the decoder tells words by, the bit map's shades, and its label
// lines standing over the fields they name.
#include "core/word_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "word_examples.h"

namespace zrn {
namespace {

using Kind = LayoutEntry::Kind;

struct Case {
    int mode;
    WordKind kind;
    int pr;
    WordLayout layout;
};

// Every layout there is, reached through the lookup: both modes, every word,
// and prescaler settings that pick each split (-1, 0 and 3 as "other").
std::vector<Case> every_layout() {
    std::vector<Case> out;
    for (int mode : {0, 1}) {
        for (WordKind kind : all_word_kinds) {
            for (int pr : {-1, 0, 1, 2, 3})
                out.push_back({mode, kind, pr, word_layout(kind, mode, pr)});
        }
    }
    return out;
}

std::string where(const Case& c) {
    return "mode " + std::to_string(c.mode) + " " + std::string(word_name(c.kind)) + " pr " +
           std::to_string(c.pr);
}

uint32_t mask(int width) {
    return width >= 32 ? ~0u : (1u << width) - 1u;
}

// The word a layout makes of some settings, packed field by field.
uint32_t pack(const WordLayout& layout, const State& s) {
    uint32_t word = 0;
    for (const LayoutEntry& e : layout.entries) {
        const uint32_t v =
            e.kind == Kind::fixed ? e.value : static_cast<uint32_t>(field_setting(e.field).read(s));
        word |= (v & mask(e.width)) << e.lo;
    }
    return word;
}

TEST(WordLayout, PacksTheWorkedExamples) {
    for (const test::WordExample& e : test::word_examples) {
        SCOPED_TRACE(e.name);
        const State s = test::example_state(e);
        const uint32_t got = pack(word_layout(e.kind, e.devmode, s.pll1pr), s);
        EXPECT_EQ(got, e.value) << std::hex << got;
    }
}

TEST(WordLayout, TakesEveryEntryOfEveryWordOnceFromTheTopDown) {
    for (const Case& c : every_layout()) {
        SCOPED_TRACE(where(c));
        const int length = word_length(c.kind);
        ASSERT_FALSE(c.layout.entries.empty());
        std::array<int, 32> taken{};
        int next = length - 1;  // the entry the next field must start at
        for (const LayoutEntry& e : c.layout.entries) {
            ASSERT_GE(e.width, 1);
            ASSERT_GE(e.lo, 0);
            ASSERT_LT(e.hi(), length);
            EXPECT_EQ(e.hi(), next) << "entry " << e.lo << " out of order or after a gap";
            next = e.lo - 1;
            for (int k = e.lo; k <= e.hi(); ++k)
                ++taken[static_cast<std::size_t>(k)];
            if (e.kind == Kind::fixed) {
                EXPECT_EQ(e.value & ~mask(e.width), 0u) << "fixed bits wider than entry " << e.lo;
            } else {
                EXPECT_LE(e.width, field_setting(e.field).bits()) << field_label(e.field);
            }
        }
        for (int k = 0; k < 32; ++k)
            EXPECT_EQ(taken[static_cast<std::size_t>(k)], k < length ? 1 : 0) << "entry " << k;
    }
    for (int mode : {-1, 2}) {
        for (WordKind kind : all_word_kinds)
            EXPECT_TRUE(word_layout(kind, mode, 1).entries.empty()) << mode;
    }
}

// The bit map shows fixed bits plainly and gives each field a shade, never
// the shade of the field before it, so that neighbours stand apart.
TEST(WordLayout, NeighbouringFieldsTakeDifferentShades) {
    for (const Case& c : every_layout()) {
        SCOPED_TRACE(where(c));
        const LayoutEntry* before = nullptr;
        for (const LayoutEntry& e : c.layout.entries) {
            if (e.kind == Kind::fixed) {
                EXPECT_EQ(e.shade, Shade::fixed) << "entry " << e.lo;
                continue;
            }
            EXPECT_NE(e.shade, Shade::fixed) << field_label(e.field);
            if (before != nullptr) {
                EXPECT_NE(e.shade, before->shade) << field_label(e.field);
            }
            before = &e;
        }
    }
}

// Words are told apart by their highest entries: A's leading 0, and four
// bits for each of B to E, the same in both modes.
TEST(WordLayout, LeadInsTellTheWordsApart) {
    struct Lead {
        WordKind kind;
        int lo;
        int width;
        uint32_t value;
    };
    const Lead leads[] = {{WordKind::a0, 23, 1, 0},     {WordKind::a1, 31, 1, 0},
                          {WordKind::b, 20, 4, 0b1000}, {WordKind::c, 20, 4, 0b1001},
                          {WordKind::d, 20, 4, 0b1010}, {WordKind::e, 20, 4, 0b1111}};
    for (const Case& c : every_layout()) {
        SCOPED_TRACE(where(c));
        const LayoutEntry& first = c.layout.entries.front();
        const Lead& want = leads[static_cast<std::size_t>(c.kind)];
        EXPECT_EQ(first.kind, Kind::fixed);
        EXPECT_EQ(std::tie(first.lo, first.width, first.value),
                  std::tie(want.lo, want.width, want.value));
    }
}

// The seven one-entry flags, by mode; every other field is a bit field.
TEST(WordLayout, FlagsAreTheSevenOneEntrySettings) {
    using Flag = std::tuple<WordKind, int, std::string_view>;
    const std::vector<Flag> sa7025 = {{WordKind::c, 7, "PA"},
                                      {WordKind::d, 5, "EM"},
                                      {WordKind::d, 2, "EA"},
                                      {WordKind::d, 1, "FM"},
                                      {WordKind::d, 0, "LG"}};
    const std::vector<Flag> epm = {{WordKind::b, 1, "MCP"},
                                   {WordKind::b, 0, "ACP"},
                                   {WordKind::c, 7, "PA"},
                                   {WordKind::d, 5, "EM"},
                                   {WordKind::d, 2, "EA"}};
    for (int mode : {0, 1}) {
        std::vector<Flag> flags;
        for (const Case& c : every_layout()) {
            if (c.mode != mode || c.pr != 1) continue;
            for (const LayoutEntry& e : c.layout.entries) {
                if (e.kind != Kind::flag) continue;
                EXPECT_EQ(e.width, 1);
                flags.emplace_back(c.kind, e.lo, field_label(e.field));
            }
        }
        EXPECT_EQ(flags, mode == 0 ? sa7025 : epm) << "mode " << mode;
    }
}

// A1 is A0 moved up by eight entries, with CN in entries 7..0 (the colours
// differ in mode SA7025).
TEST(WordLayout, A1IsA0MovedUpWithCnBelow) {
    for (int mode : {0, 1}) {
        for (int pr : {0, 1, 2}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " pr " + std::to_string(pr));
            const auto a0 = word_layout(WordKind::a0, mode, pr).entries;
            const auto a1 = word_layout(WordKind::a1, mode, pr).entries;
            ASSERT_EQ(a1.size(), a0.size() + 1);
            for (std::size_t i = 0; i < a0.size(); ++i) {
                EXPECT_EQ(std::tie(a1[i].kind, a1[i].width, a1[i].value),
                          std::tie(a0[i].kind, a0[i].width, a0[i].value));
                EXPECT_EQ(a1[i].lo, a0[i].lo + 8);
                if (a0[i].kind != Kind::fixed) {
                    EXPECT_EQ(a1[i].field, a0[i].field);
                }
            }
            const LayoutEntry& cn = a1.back();
            EXPECT_EQ(std::tie(cn.kind, cn.field, cn.lo, cn.width),
                      std::make_tuple(Kind::bits, FieldId::cn, 0, 8));
        }
    }
}

// Each entry has three columns under a label line, from the column after
// the word's name: a field's label stands within its columns among dashes,
// and fixed bits show as their digits or not at all.
void expect_over_fields(std::string_view line, const WordLayout& layout, int top, int bottom,
                        std::size_t first_column) {
    for (const LayoutEntry& e : layout.entries) {
        if (e.lo > top || e.hi() < bottom) continue;
        ASSERT_TRUE(e.lo >= bottom && e.hi() <= top) << "entry " << e.lo << " straddles two rows";
        const std::size_t from = first_column + 3 * static_cast<std::size_t>(top - e.hi());
        const std::string_view cells = line.substr(from, 3 * static_cast<std::size_t>(e.width));
        if (e.kind == Kind::fixed) {
            std::string digits;
            for (int k = e.hi(); k >= e.lo; --k) {
                digits += ' ';
                digits += static_cast<char>('0' + ((e.value >> (k - e.lo)) & 1u));
                digits += ' ';
            }
            if (cells.find_first_not_of(' ') != std::string_view::npos) {
                EXPECT_EQ(cells, digits) << "fixed bits at entry " << e.lo;
            }
            continue;
        }
        const std::string_view label = field_label(e.field);
        const std::size_t at = cells.find(label);
        EXPECT_NE(at, std::string_view::npos) << label << " in \"" << cells << "\"";
        if (at == std::string_view::npos) continue;
        std::string rest(cells);
        rest.erase(at, label.size());
        EXPECT_EQ(rest.find_first_not_of("- "), std::string::npos) << label << ": " << cells;
    }
}

TEST(WordLayout, LabelLinesStandOverTheirFields) {
    for (const Case& c : every_layout()) {
        SCOPED_TRACE(where(c));
        const bool labelled = c.mode == 1 || c.pr == 1 || c.pr == 2 ||
                              (c.kind != WordKind::a0 && c.kind != WordKind::a1);
        EXPECT_EQ(!c.layout.labels.empty(), labelled);
        EXPECT_EQ(!c.layout.second_labels.empty(), c.kind == WordKind::a1);
        const int top = word_length(c.kind) - 1;
        const int split = c.kind == WordKind::a1 ? a1_second_row_entries : 0;
        if (labelled) {
            const std::string_view line = c.layout.labels;
            ASSERT_EQ(line.size(), 78u) << line;
            const std::string_view name = word_name(c.kind);
            std::string head(name.size() < 2 ? 1 : 0, ' ');
            head.append(name);
            head.append(" | ");
            EXPECT_EQ(line.substr(0, 5), head);
            EXPECT_EQ(line.back(), '|');
            expect_over_fields(line, c.layout, top, split, 5);
        }
        if (c.kind == WordKind::a1) {
            // Entries 7..0 stand where entries 7..0 of a 24-bit word would.
            const std::string_view line = c.layout.second_labels;
            ASSERT_EQ(line.size(), 78u) << line;
            EXPECT_EQ(line.substr(0, 53).find_first_not_of(' ', 4), std::string_view::npos);
            expect_over_fields(line, c.layout, split - 1, 0, 5 + 3 * 16);
        }
    }
}

}  // namespace
}  // namespace zrn
