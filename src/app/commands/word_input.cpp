/*
 * Turns typed text into checked programming words and puts them in sending order.
 * parse_named_words cuts the text into name and value pairs, word_name_kind resolves the name, and
 * parse_word checks the value against it, so a word gets into the result only when its bits fit
 * its name. The first failure ends the parse and comes back with its reason. in_send_order is a
 * separate step, since parsing keeps the order of the input.
 */
#include "app/commands/word_input.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

#include "app/commands/command.h"
#include "core/printable.h"
#include "core/word_fields.h"

namespace zrn::commands {

std::optional<WordKind> word_name_kind(std::string_view token) {
    const std::string name = upper(token);
    for (WordKind k : all_word_kinds) {
        if (name == word_name(k)) return k;
    }
    return std::nullopt;
}

Result<InputWord> parse_word(std::string_view token, std::optional<WordKind> named) {
    std::string_view digits = token;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    uint32_t bits = 0;
    const char* end = digits.data() + digits.size();
    // from_chars takes no 0x in base 16, hence the prefix cut above, and stops at the first
    // character that is no hex digit: for "A0G" ptr stays at the G, short of end, and the text is
    // refused.
    const auto [ptr, ec] = std::from_chars(digits.data(), end, bits, 16);
    if (digits.empty() || digits.size() > 8 || ec != std::errc() || ptr != end)
        return Failure{printable(token) + " is not a hexadecimal word of up to 8 digits"};
    // Leading zeros count as digits: 0x0A00A2 has six and is read as 24 bits, 0x00A00A2 has seven
    // and is read as 32.
    int count = digits.size() > 6 ? 32 : 24;
    if (named == WordKind::a1) count = 32;
    // An A0 padded to eight digits, such as 0x00123456, still fits 24 bits and is read so. A value
    // above 0xFFFFFF keeps its 32 bits and is left to the checks below.
    if (named == WordKind::a0 && count == 32 && bits <= 0xFFFFFFu) count = 24;
    const auto kind = word_kind(bits, count);
    if (!kind) {
        return Failure{printable(token) + (count == 32 ? " is no 32-bit word (A1 has a leading 0)"
                                                       : " is no 24-bit word (top bits 0xxx A0, "
                                                         "1000 B, 1001 C, 1010 D, 1111 E)")};
    }
    if (named && *named != *kind) {
        return Failure{printable(token) + " is " + (count == 32 ? "a 32-bit " : "a 24-bit ") +
                       std::string(word_name(*kind)) + " word, not " +
                       std::string(word_name(*named))};
    }
    return InputWord{*kind, bits};
}

namespace {

bool is_a(WordKind k) {
    return k == WordKind::a0 || k == WordKind::a1;
}

}  // namespace

Result<std::vector<InputWord>> parse_named_words(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    // "=" parts tokens like a blank does, so D=0xA00A24 gives the two tokens D and 0xA00A24, and a
    // run of separators gives no empty token.
    const auto apart = [](char c) {
        return c == ',' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (i < text.size()) {
        while (i < text.size() && apart(text[i]))
            ++i;
        const std::size_t from = i;
        while (i < text.size() && !apart(text[i]))
            ++i;
        if (i > from) tokens.push_back(text.substr(from, i - from));
    }
    if (tokens.empty()) return Failure{"no words given"};
    std::vector<InputWord> words;
    for (std::size_t t = 0; t < tokens.size(); t += 2) {
        const std::string_view name = tokens[t];
        const bool any_a = upper(name) == "A";
        const auto kind = any_a ? std::nullopt : word_name_kind(name);
        if (!any_a && !kind)
            return Failure{printable(name) + " is no word name (A, A0, A1, B, C, D or E)"};
        if (t + 1 >= tokens.size()) return Failure{"the word " + printable(name) + " has no value"};
        auto word = parse_word(tokens[t + 1], kind);
        if (!word) return Failure{word.reason()};
        // The plain name A hands no kind to parse_word, so the value alone decides and must turn
        // out to be an A word.
        if (any_a && !is_a(word->kind))
            return Failure{printable(tokens[t + 1]) + " is a " +
                           std::string(word_name(word->kind)) + " word, not an A word"};
        for (const InputWord& w : words) {
            if (w.kind == word->kind || (is_a(w.kind) && is_a(word->kind)))
                return Failure{"the " + std::string(is_a(w.kind) ? "A" : word_name(w.kind)) +
                               " word is given twice"};
        }
        words.push_back(*word);
    }
    return words;
}

std::vector<InputWord> in_send_order(std::vector<InputWord> words) {
    const auto rank = [](WordKind k) {
        switch (k) {
            case WordKind::e:
                return 0;
            case WordKind::d:
                return 1;
            case WordKind::c:
                return 2;
            case WordKind::b:
                return 3;
            case WordKind::a0:
            case WordKind::a1:
                break;
        }
        return 4;
    };
    // A0 and A1 share rank 4; the stable sort leaves words of equal rank as they came.
    std::stable_sort(words.begin(), words.end(), [&](const InputWord& x, const InputWord& y) {
        return rank(x.kind) < rank(y.kind);
    });
    return words;
}

}  // namespace zrn::commands
