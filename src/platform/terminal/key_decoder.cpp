#include "platform/terminal/key_decoder.h"

#include <array>
#include <optional>

#include "platform/terminal/key_sequences.h"

namespace zrn {
namespace {

constexpr char esc = '\x1b';
constexpr uint8_t del_byte = 127;
// No key is this long; longer is a stream to skip, not to keep.
constexpr std::size_t longest = 32;
constexpr std::string_view paste_start = "\x1b[200~";
constexpr std::string_view paste_end = "\x1b[201~";

bool is_parameter(char b) {
    return b >= 0x30 && b <= 0x3F;
}
bool is_intermediate(char b) {
    return b >= 0x20 && b <= 0x2F;
}
bool is_final(char b) {
    return b >= 0x40 && b <= 0x7E;
}

// Continuation bytes after a UTF-8 lead byte; 0 if b leads none.
std::size_t utf8_tail(char c) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0xC2 && b <= 0xDF) return 1;
    if (b >= 0xE0 && b <= 0xEF) return 2;
    if (b >= 0xF0 && b <= 0xF4) return 3;
    return 0;
}

enum class Shape {
    unfinished,  // more bytes are needed
    whole,       // the last byte ended the sequence
    broken,      // the last byte cannot belong to it
};

// The body after ESC [ or ESC O: parameters, intermediates, a final byte.
Shape body_shape(std::string_view s, std::size_t at, bool csi) {
    if (at == s.size()) return Shape::unfinished;
    if (csi && s[at] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
        if (at + 1 == s.size()) return Shape::unfinished;
        return is_final(s[at + 1]) ? Shape::whole : Shape::broken;
    }
    std::size_t i = at;
    while (i < s.size() && is_parameter(s[i]))
        ++i;
    if (i == s.size()) return Shape::unfinished;
    // rxvt ends a Shift key with '$', which is otherwise an intermediate.
    if (csi && s[i] == '$') return Shape::whole;
    while (i < s.size() && is_intermediate(s[i]))
        ++i;
    if (i == s.size()) return Shape::unfinished;
    return is_final(s[i]) ? Shape::whole : Shape::broken;
}

// s begins with Escape; every shorter prefix of it was unfinished.
Shape shape_of(std::string_view s) {
    if (s.size() == 1) return Shape::unfinished;
    std::size_t start = 0;
    if (s[1] == esc) {  // Alt as an Escape before a whole sequence
        if (s.size() == 2) return Shape::unfinished;
        if (s[2] != '[' && s[2] != 'O') return Shape::broken;
        start = 1;
    }
    if (s[start + 1] == '[') return body_shape(s, start + 2, true);
    if (s[start + 1] == 'O') return body_shape(s, start + 2, false);
    const std::size_t tail = utf8_tail(s[1]);  // Alt and a non-ASCII character
    for (std::size_t i = 2; i < s.size(); ++i) {
        if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) return Shape::broken;
    }
    return s.size() >= 2 + tail ? Shape::whole : Shape::unfinished;
}

}  // namespace

void KeyDecoder::teach(std::string_view sequence, PcKey key) {
    if (sequence.size() >= 2 && sequence[0] == esc)
        taught_.insert_or_assign(std::string(sequence), key);
}

bool KeyDecoder::taught(std::string_view sequence) const {
    return taught_.find(sequence) != taught_.end();
}

void KeyDecoder::feed(std::string_view bytes, Time at, std::vector<PcKey>& keys) {
    for (char b : bytes)
        feed(static_cast<uint8_t>(b), at, keys);
}

void KeyDecoder::feed(uint8_t byte, Time at, std::vector<PcKey>& keys) {
    expire(at, keys);
    last_ = at;
    step(byte, keys);
}

void KeyDecoder::feed(std::string_view bytes, std::vector<PcKey>& keys) {
    for (char b : bytes)
        step(static_cast<uint8_t>(b), keys);
}

void KeyDecoder::feed(uint8_t byte, std::vector<PcKey>& keys) {
    step(byte, keys);
}

std::optional<KeyDecoder::Time> KeyDecoder::due() const {
    if (!pending()) return std::nullopt;
    // Only a lone Escape (or Escape twice, an Alt-Escape that may yet lead a
    // sequence) is told apart by the short delay.
    const bool lone_escape = mode_ == Mode::key && (pending_.size() == 1 || pending_ == "\x1b\x1b");
    return last_ + std::chrono::milliseconds(lone_escape ? escape_delay_ms : sequence_delay_ms);
}

void KeyDecoder::expire(Time now, std::vector<PcKey>& keys) {
    const auto when = due();
    if (when && now >= *when) time_out(keys);
}

// A byte outside any sequence: a typed character, or the start of one.
void KeyDecoder::plain(uint8_t byte, std::vector<PcKey>& keys) {
    const bool continuation = (byte & 0xC0) == 0x80;
    if (utf8_left_ > 0 && continuation) {
        --utf8_left_;
        keys.push_back(plain_key(byte));
        return;
    }
    utf8_left_ = 0;
    switch (byte) {
        case 0x1B:
            pending_ = esc;
            return;
        case 0x9B:  // CSI
            pending_ = "\x1b[";
            return;
        case 0x8F:  // SS3
            pending_ = "\x1bO";
            return;
        case 0x90:  // DCS
        case 0x9D:  // OSC
        case 0x9E:  // PM
        case 0x9F:  // APC
            mode_ = Mode::string;
            string_eight_bit_ = true;
            string_escape_ = false;
            return;
        case 0:
            // Ctrl-@ on a PC: 0 and scan code 3, so no byte after it is
            // taken for its scan code.
            keys.push_back(extended_key(3));
            return;
        case del_byte:
            keys.push_back(plain_key(8));  // both Backspace bytes are the PC's Backspace
            return;
        default:
            utf8_left_ = static_cast<int>(utf8_tail(static_cast<char>(byte)));
            keys.push_back(plain_key(byte));
            return;
    }
}

// Inside a terminal's string: nothing acts until its end.
void KeyDecoder::step_string(uint8_t byte, std::vector<PcKey>& keys) {
    if (string_escape_) {
        string_escape_ = false;
        mode_ = Mode::key;
        if (byte == '\\') return;  // ST
        // Another sequence begins: the string was cut short.
        pending_ = esc;
        step(byte, keys);
        return;
    }
    if (byte == 0x1B) {
        string_escape_ = true;
    } else if (byte == 0x07 || byte == 0x18 || byte == 0x1A ||
               (string_eight_bit_ && byte == 0x9C)) {
        mode_ = Mode::key;  // BEL or ST ends it, CAN or SUB cancels it
    }
}

// One byte of pasted text: a character, a tab or a line end goes on as
// pasted, any other control is no text and goes.
void KeyDecoder::pasted(uint8_t byte, std::vector<PcKey>& keys) {
    const bool after_cr = paste_after_cr_;
    paste_after_cr_ = byte == '\r';
    if (byte == '\n') {
        if (!after_cr) keys.push_back(pasted_key('\r'));
    } else if (byte == '\r' || byte == '\t' || (byte >= 32 && byte != del_byte)) {
        keys.push_back(pasted_key(byte));
    }
}

// Inside a paste: everything is text until the end marker.
void KeyDecoder::step_paste(uint8_t byte, std::vector<PcKey>& keys) {
    const char c = static_cast<char>(byte);
    if (c == paste_end[paste_end_seen_]) {
        if (++paste_end_seen_ == paste_end.size()) {
            mode_ = Mode::key;
            paste_end_seen_ = 0;
            paste_after_cr_ = false;
        }
        return;
    }
    // What looked like the end marker was text (its Escape, a control, goes).
    const std::size_t seen = paste_end_seen_;
    paste_end_seen_ = 0;
    for (std::size_t i = 1; i < seen; ++i)
        pasted(static_cast<uint8_t>(paste_end[i]), keys);
    if (c == paste_end[0]) {
        paste_end_seen_ = 1;
        return;
    }
    pasted(byte, keys);
}

void KeyDecoder::step(uint8_t byte, std::vector<PcKey>& keys) {
    const char c = static_cast<char>(byte);
    switch (mode_) {
        case Mode::string:
            step_string(byte, keys);
            return;
        case Mode::paste:
            step_paste(byte, keys);
            return;
        case Mode::mouse:
            if (--mouse_left_ == 0) mode_ = Mode::key;
            return;
        case Mode::skipping:
            if (is_parameter(c) || is_intermediate(c)) return;
            mode_ = Mode::key;
            if (is_final(c)) return;
            break;
        case Mode::key:
            break;
    }
    if (pending_.empty()) {
        plain(byte, keys);
        return;
    }
    pending_ += c;
    if (pending_.size() == 2 && (c == ']' || c == 'P' || c == '_' || c == '^') &&
        !taught(pending_)) {
        pending_.clear();
        mode_ = Mode::string;
        string_eight_bit_ = false;
        string_escape_ = false;
        return;
    }
    if (pending_ == "\x1b[M" && !taught(pending_)) {
        pending_.clear();
        mode_ = Mode::mouse;
        mouse_left_ = 3;
        return;
    }
    switch (shape_of(pending_)) {
        case Shape::unfinished:
            if (pending_.size() >= longest) {
                pending_.clear();
                mode_ = Mode::skipping;
            }
            return;
        case Shape::whole: {
            const std::string sequence = std::move(pending_);
            pending_.clear();
            if (read_pastes_ && sequence == paste_start) {
                mode_ = Mode::paste;
                paste_end_seen_ = 0;
                paste_after_cr_ = false;
                return;
            }
            settle(sequence, keys);
            return;
        }
        case Shape::broken:
            if (pending_.size() == 3 && pending_[1] == esc) {
                // Escape, then Escape and this byte, read afresh.
                keys.push_back(plain_key(uint8_t{27}));
                pending_ = esc;
            } else {
                pending_.clear();  // an unfinished sequence goes whole
            }
            step(byte, keys);
            return;
    }
}

void KeyDecoder::time_out(std::vector<PcKey>& keys) {
    // A string, a mouse report or an overlong sequence that never ended
    // goes whole; a paste that never ended is over.
    mode_ = Mode::key;
    string_escape_ = false;
    mouse_left_ = 0;
    paste_end_seen_ = 0;
    paste_after_cr_ = false;
    while (!pending_.empty()) {
        if (pending_.size() == 1) {
            keys.push_back(plain_key(uint8_t{27}));
            pending_.clear();
        } else if (pending_ == "\x1bO") {
            pending_.clear();
            settle("\x1bO", keys);
        } else if (pending_[1] == esc) {
            // Escape, then the rest on its own.
            keys.push_back(plain_key(uint8_t{27}));
            pending_.erase(0, 1);
        } else {
            pending_.clear();  // a sequence that never finished goes whole
        }
    }
}

void KeyDecoder::settle(std::string_view s, std::vector<PcKey>& keys) const {
    const bool alt_prefix = s[1] == esc;
    const std::string_view inner = alt_prefix ? s.substr(1) : s;
    const bool sequence = inner.size() > 2 && (inner[1] == '[' || inner[1] == 'O');
    if (sequence) {
        if (const auto key = built_in(inner, alt_prefix)) {
            keys.push_back(*key);
            return;
        }
    }
    if (const auto taught = taught_.find(s); taught != taught_.end()) {
        keys.push_back(taught->second);
        return;
    }
    if (!sequence && s.size() == 2) {
        if (const auto key = alt_char(s[1])) keys.push_back(*key);
    }
}

void hand_on_keys(std::vector<PcKey>& decoded, bool pastes_wanted, std::deque<uint8_t>& keys) {
    const std::size_t had = keys.size();
    std::size_t used = 0;
    while (used < decoded.size()) {
        const PcKey k = decoded[used];
        if (!k.pasted) {
            if (k.extended) keys.push_back(0);
            keys.push_back(k.code);
            ++used;
            continue;
        }
        if (keys.size() > had) break;
        if (!pastes_wanted) {
            while (used < decoded.size() && decoded[used].pasted)
                ++used;
            continue;
        }
        while (used < decoded.size() && decoded[used].pasted) {
            keys.push_back(decoded[used].code);
            if (decoded[used++].code == '\r') break;
        }
        break;
    }
    decoded.erase(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace zrn
