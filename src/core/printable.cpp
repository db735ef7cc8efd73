#include "core/printable.h"

#include <cstdint>
#include <optional>

namespace zrn {
namespace {

// The length of the UTF-8 sequence at the start of text and its code point,
// or nothing when the bytes there are no well-formed sequence (overlong,
// a surrogate, above U+10FFFF, cut short).
struct Sequence {
    std::size_t length;
    uint32_t code;
};

std::optional<Sequence> utf8_at(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return Sequence{1, lead};
    std::size_t length = 0;
    uint32_t code = 0, lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return std::nullopt;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return Sequence{length, code};
}

// Code points a terminal acts on or that reorder what is shown around them.
bool shown_escaped(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

// The bytes of one escaped character, in the $'...' form.
void escape(std::string& out, std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (bytes.size() == 1) {
        const char named = [&] {
            switch (bytes[0]) {
                case '\a':
                    return 'a';
                case '\b':
                    return 'b';
                case '\t':
                    return 't';
                case '\n':
                    return 'n';
                case '\v':
                    return 'v';
                case '\f':
                    return 'f';
                case '\r':
                    return 'r';
                case '\x1b':
                    return 'e';
                default:
                    return '\0';
            }
        }();
        if (named != '\0') {
            out += '\\';
            out += named;
            return;
        }
    }
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 0x0Fu];
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string quoted = "$'";
    bool needs_quotes = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto sequence = utf8_at(text.substr(at));
        if (!sequence || shown_escaped(sequence->code)) {
            // A byte that starts no sequence is escaped alone.
            const std::size_t length = sequence ? sequence->length : 1;
            escape(quoted, text.substr(at, length));
            needs_quotes = true;
            at += length;
            continue;
        }
        const char c = text[at];
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted.append(text.substr(at, sequence->length));
        at += sequence->length;
    }
    if (!needs_quotes) return std::string(text);
    return quoted + "'";
}

}  // namespace zrn
