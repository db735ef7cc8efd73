/*
 * Splits one line of text into commands in a forward pass: a scanner holds the text and one index,
 * and its helpers start reading at that index and advance it past what they take. The main loop
 * reads a unit at a time, a unit reads its header and then its parameters, and a parameter's first
 * character picks its reader. Helpers return an error or nothing, and the first error ends the
 * pass with the earlier units kept. The scanner only views the caller's text, while the result
 * owns copies of what it needs.
 */
#include "app/server/scpi_parser.h"

#include <charconv>
#include <cmath>

namespace zrn::server {
namespace {

// These tests compare ASCII ranges directly, so the locale has no effect and a byte above 127 is
// simply not a letter, even where char is signed.
bool is_alpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    // Anything at or below a blank but the line end counts as white space.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The error of most things that do not parse, with what was wrong.
ScpiError syntax(std::string_view what) {
    return standard_error(scpi_error::syntax_error, what);
}

// Longest header mnemonic, its numeric suffix apart: SCPI's 12 characters.
constexpr std::size_t longest_mnemonic = 12;
// Longest word taken as character data or a unit, and longest header word
// with its suffix.
constexpr std::size_t longest_word = 32;
// Longest numeric token: digits beyond this are no number an instrument takes.
constexpr std::size_t longest_number = 256;

class Scanner {
  public:
    explicit Scanner(std::string_view text) : t_(text) {}

    ParsedLine parse() {
        ParsedLine out;
        for (;;) {
            skip_space();
            if (done()) break;
            if (peek() == ';') {  // an empty unit is nothing
                ++i_;
                continue;
            }
            ProgramUnit unit;
            if (auto e = unit_of(unit)) {
                out.error = std::move(e);
                break;
            }
            // Reached only when the whole unit parsed, so a half-read command never gets into
            // units.
            out.units.push_back(std::move(unit));
            skip_space();
            if (done()) break;
            if (peek() != ';') {
                out.error = syntax("expected ; between commands");
                break;
            }
            ++i_;
        }
        return out;
    }

  private:
    bool done() const { return i_ >= t_.size(); }
    // Gives NUL at the end, which is no letter, digit or separator, so loops that test a class of
    // character stop there by themselves. A NUL byte in the text looks the same, so code that must
    // know the real end asks done().
    char peek() const { return done() ? '\0' : t_[i_]; }
    void skip_space() {
        while (!done() && is_space(t_[i_]))
            ++i_;
    }

    std::optional<ScpiError> unit_of(ProgramUnit& unit) {
        if (peek() == '*') {
            ++i_;
            unit.common = true;
            Mnemonic m;
            // Letters only: a digit, as in "*RCL1", ends the name and is then refused below as a
            // bad character in the header.
            while (!done() && is_alpha(peek()))
                m.name += upper(t_[i_++]);
            if (m.name.empty() || m.name.size() > longest_word) return syntax("bad common command");
            unit.header.push_back(std::move(m));
        } else {
            if (peek() == ':') {
                unit.absolute = true;
                ++i_;
            }
            for (;;) {
                Mnemonic m;
                if (auto e = mnemonic(m)) return e;
                unit.header.push_back(std::move(m));
                if (peek() != ':') break;
                ++i_;
            }
        }
        if (peek() == '?') {
            unit.query = true;
            ++i_;
        }
        // A command may end right after its header. Anything else needs white space first, so
        // "FREQ?1" is an error; white space with nothing after it still means no parameters.
        if (done() || peek() == ';') return std::nullopt;
        if (!is_space(peek())) return syntax("bad character in header");
        skip_space();
        if (done() || peek() == ';') return std::nullopt;
        // Each pass needs a parameter, so after a comma one must follow: "1,2" gives two, while
        // "1," reaches parameter() at the end of the text and gives -109.
        for (;;) {
            Parameter p;
            if (auto e = parameter(p)) return e;
            unit.parameters.push_back(std::move(p));
            skip_space();
            if (done() || peek() == ';') return std::nullopt;
            if (peek() != ',') return syntax("expected , between parameters");
            ++i_;
            skip_space();
        }
    }

    std::optional<ScpiError> mnemonic(Mnemonic& m) {
        if (!is_alpha(peek())) return syntax("header expected");
        std::string word;
        while (!done() && (is_alpha(peek()) || is_digit(peek()) || peek() == '_'))
            word += upper(t_[i_++]);
        // Only trailing digits are the suffix, and digits inside the word stay in the name:
        // "SOUR2" gives digits = 4, name "SOUR" and suffix 2, while "A1B" keeps its 1 and has no
        // suffix. The first character is a letter, so the name is never empty.
        std::size_t digits = word.size();
        while (digits > 0 && is_digit(word[digits - 1]))
            --digits;
        // Two limits: the whole word with its suffix, and the name alone. A 12-letter name with a
        // 3-digit suffix passes; a 13-letter name fails without one.
        if (word.size() > longest_word || digits > longest_mnemonic)
            return standard_error(scpi_error::mnemonic_too_long);
        if (digits < word.size()) {
            const std::string_view tail(word.data() + digits, word.size() - digits);
            long value = 0;
            const auto [ptr, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), value);
            // The tail is all digits, so what can fail here is a value too large for long. Leading
            // zeros are accepted, so "CH01" has suffix 1.
            if (ec != std::errc() || ptr != tail.data() + tail.size())
                return standard_error(scpi_error::header_suffix_out_of_range);
            m.suffix = value;
        }
        m.name = word.substr(0, digits);
        return std::nullopt;
    }

    // Expects white space to be skipped already. The order of the tests matters little as the
    // first characters do not overlap, but the end of the text must be told from a bad character,
    // hence done() near the end.
    std::optional<ScpiError> parameter(Parameter& p) {
        const char c = peek();
        if (c == '"' || c == '\'') return string(p);
        if (c == '#') return based(p);
        if (is_digit(c) || c == '+' || c == '-' || c == '.') return decimal(p);
        if (is_alpha(c)) {
            p.kind = Parameter::Kind::characters;
            while (!done() && (is_alpha(peek()) || is_digit(peek()) || peek() == '_'))
                p.text += upper(t_[i_++]);
            if (p.text.size() > longest_word)
                return standard_error(scpi_error::character_data_too_long);
            return std::nullopt;
        }
        if (c == ',' || done() || c == ';')
            return standard_error(scpi_error::missing_parameter, "empty parameter");
        return syntax("bad character in parameter");
    }

    std::optional<ScpiError> string(Parameter& p) {
        const char quote = t_[i_++];
        p.kind = Parameter::Kind::string;
        for (;;) {
            if (done()) return syntax("string not closed");
            const char c = t_[i_++];
            if (c == quote) {
                // At the end of the text peek() gives NUL, which differs from the quote, so a
                // closing quote as the last character ends the string. Within "a""b" the pair adds
                // one quote, giving a"b; the other kind of quote needs no doubling.
                if (peek() != quote) return std::nullopt;
                ++i_;  // a doubled quote stands for itself
            }
            p.text += c;
        }
    }

    std::optional<ScpiError> based(Parameter& p) {
        ++i_;
        const char base_letter = upper(peek());
        const int base = base_letter == 'H'   ? 16
                         : base_letter == 'Q' ? 8
                         : base_letter == 'B' ? 2
                                              : 0;
        if (base == 0) return syntax("bad number base");
        ++i_;
        const std::size_t start = i_;
        // Takes letters and digits alike, whatever the base, so that from_chars stops early on a
        // wrong one and the ptr test refuses the whole token: "#B102" is an error, not 2 followed
        // by a stray character.
        while (!done() && (is_alpha(peek()) || is_digit(peek())))
            ++i_;
        const std::string_view digits = t_.substr(start, i_ - start);
        unsigned long long value = 0;
        const auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size())
            return syntax("bad digits in a based number");
        p.kind = Parameter::Kind::number;
        // Values above 2^53 may be rounded here, as a double has 53 bits of precision.
        p.number = static_cast<double>(value);
        return std::nullopt;
    }

    std::optional<ScpiError> decimal(Parameter& p) {
        const std::size_t start = i_;
        if (peek() == '+' || peek() == '-') ++i_;
        // Counted on both sides of the point, so "5." and ".5" pass while "." and "-" do not.
        std::size_t mantissa_digits = 0;
        while (is_digit(peek())) {
            ++i_;
            ++mantissa_digits;
        }
        if (peek() == '.') {
            ++i_;
            while (is_digit(peek())) {
                ++i_;
                ++mantissa_digits;
            }
        }
        if (mantissa_digits == 0) return syntax("number without digits");
        std::string number(t_.substr(start, i_ - start));
        // An exponent: E, then an optional sign and digits.  "1 MHZ" is a
        // unit, so the E must be followed by a digit or a sign and a digit.
        if (upper(peek()) == 'E') {
            // Looks ahead with j and moves i_ only once a digit is found. "2E-3" takes the
            // exponent; in "2EX" the E is left for the unit reader, which gives the unit "EX".
            std::size_t j = i_ + 1;
            if (j < t_.size() && (t_[j] == '+' || t_[j] == '-')) ++j;
            if (j < t_.size() && is_digit(t_[j])) {
                const std::size_t e = i_;
                i_ = j;
                while (is_digit(peek()))
                    ++i_;
                number += t_.substr(e, i_ - e);
            }
        }
        if (number.size() > longest_number)
            return standard_error(scpi_error::numeric_data_error, "number too long");
        // from_chars takes a leading minus but refuses a leading plus.
        if (number.front() == '+') number.erase(0, 1);
        double value = 0.0;
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ptr != number.data() + number.size() ||
            (ec != std::errc() && ec != std::errc::result_out_of_range))
            return syntax("bad number");
        // A number whose exponent takes it beyond a double either way: the
        // exponent is too large for any value this instrument takes.
        if (ec == std::errc::result_out_of_range || !std::isfinite(value))
            return standard_error(scpi_error::exponent_too_large, "beyond a double's range");
        p.kind = Parameter::Kind::number;
        p.number = value;
        // A unit follows, after white space or not.
        const std::size_t before = i_;
        skip_space();
        if (is_alpha(peek())) {
            while (!done() && is_alpha(peek()))
                p.unit += upper(t_[i_++]);
            if (p.unit.size() > longest_word) return standard_error(scpi_error::suffix_too_long);
        } else {
            i_ = before;
        }
        return std::nullopt;
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

}  // namespace

ParsedLine parse_line(std::string_view line) {
    return Scanner(line).parse();
}

}  // namespace zrn::server
