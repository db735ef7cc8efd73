// Bytes from a terminal's keyboard to PC keys.
//
// A terminal sends a function, cursor or Alt key as an escape sequence; on a
// PC that key is one key, 0 and its scan code.  The decoder reads every
// sequence whole, so a sequence it does not know is dropped as one unknown
// key and none of its bytes acts as a typed character.  It knows the forms
// xterm, screen, tmux, rxvt and the Linux console send (with xterm's modifier
// parameter, rxvt's modifier suffixes and Alt as an Escape prefix), and can
// be taught a terminal's own sequences besides.
//
// What a terminal sends that is no key is read whole and dropped: mouse
// reports (X10's ESC [ M and three bytes, SGR's ESC [ < ... M or m, urxvt's
// ESC [ b;x;y M), the bracketed-paste markers, focus reports, and the
// terminal's own answers: strings that begin
// with ESC ], ESC P, ESC _ or ESC ^ and end with BEL or ESC \, and the
// 8-bit forms of CSI, SS3 and those strings (outside a UTF-8 character).
//
// Each byte comes with the time it arrived, and the gaps between them decide
// what they are: a lone Escape followed by nothing for escape_delay_ms is the
// Escape key (Escape, a pause, then "w" is Escape and "w", not Alt-W), while
// a sequence that has gone past its introducer (ESC [, ESC O, a string, a
// mouse report) waits up to sequence_delay_ms between its bytes, so that one
// split by a slow link still arrives whole; one that never ends is dropped
// whole.  A NUL (Ctrl-@) is a key of its own, as on a PC: 0 and scan code 3.
//
// Text pasted between the bracketed-paste markers is typed keys, unless the
// decoder is told to read pastes (for a terminal asked to mark them): it is
// then text marked as pasted, its characters, tabs and line ends only (a
// line end is Enter), with no byte of it read as a key or a sequence; a
// paste whose end marker never comes ends after sequence_delay_ms without a
// byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zrn {

// One PC key: a plain byte, or an extended key, 0 and then its scan code.
struct PcKey {
    uint8_t code = 0;
    bool extended = false;
    bool pasted = false;  // text the user pasted, not a key typed
    bool operator==(const PcKey&) const = default;
};

inline constexpr PcKey plain_key(uint8_t code) {
    return PcKey{code, false};
}
inline constexpr PcKey extended_key(uint8_t scan) {
    return PcKey{scan, true};
}
inline constexpr PcKey pasted_key(uint8_t code) {
    return PcKey{code, false, true};
}

class KeyDecoder {
  public:
    using Time = std::chrono::steady_clock::time_point;

    // How long a lone Escape waits for a next byte before it is the Escape
    // key (milliseconds).  A terminal sends a key's sequence in one write,
    // so only a person's typing leaves a gap this long after it.
    static constexpr int escape_delay_ms = 25;
    // How long a sequence past its introducer waits for each further byte:
    // a round trip on a slow network or a serial console server stays well
    // under it, and an Alt-O or Alt-[ typed alone acts after it.
    static constexpr int sequence_delay_ms = 500;

    // Teaches the sequence a terminal sends for a key (bytes from the
    // terminal's description).  The built-in reading of a sequence comes
    // first; a taught one fills in where that knows no key, and overrides
    // the Alt reading of Escape and one character (and the X10 mouse report
    // or a string, for a terminal whose key is ESC [ M or ESC P).
    void teach(std::string_view sequence, PcKey key);
    // From now on the text between paste markers comes as pasted keys.
    void read_pastes(bool on) { read_pastes_ = on; }

    // Reads bytes that arrived at the given time; every key completed is
    // appended.  A started sequence whose delay ran out before they came is
    // settled first.
    void feed(std::string_view bytes, Time at, std::vector<PcKey>& keys);
    void feed(uint8_t byte, Time at, std::vector<PcKey>& keys);
    // The same, as arriving together with the byte before.
    void feed(std::string_view bytes, std::vector<PcKey>& keys);
    void feed(uint8_t byte, std::vector<PcKey>& keys);

    // Nothing more came: what is waiting is settled (a lone Escape is
    // Escape, Escape and O is Alt-O, an unfinished sequence goes).
    void time_out(std::vector<PcKey>& keys);
    // No byte came until now: what is waiting is settled if its delay is out.
    void expire(Time now, std::vector<PcKey>& keys);
    // True while bytes wait for more to tell what they are.
    bool pending() const { return !pending_.empty() || mode_ != Mode::key; }
    // When what is waiting is settled if no byte comes; nothing if none waits.
    std::optional<Time> due() const;

  private:
    enum class Mode : uint8_t {
        key,       // plain bytes, or the sequence in pending_
        skipping,  // an overlong sequence, up to its final byte
        string,    // a terminal's string, up to BEL or ST
        mouse,     // the three bytes of an X10 mouse report
        paste,     // pasted text, up to the end marker
    };
    void step(uint8_t byte, std::vector<PcKey>& keys);
    void step_string(uint8_t byte, std::vector<PcKey>& keys);
    void step_paste(uint8_t byte, std::vector<PcKey>& keys);
    void pasted(uint8_t byte, std::vector<PcKey>& keys);
    void plain(uint8_t byte, std::vector<PcKey>& keys);
    bool taught(std::string_view sequence) const;
    void settle(std::string_view sequence, std::vector<PcKey>& keys) const;

    std::string pending_;  // bytes of an unfinished sequence, from its Escape
    Mode mode_ = Mode::key;
    int mouse_left_ = 0;             // bytes of an X10 report still to come
    bool string_escape_ = false;     // an Escape inside a string: ST if "\" follows
    bool string_eight_bit_ = false;  // begun by a C1 byte: 0x9C ends it too
    int utf8_left_ = 0;              // continuation bytes of a typed character
    bool read_pastes_ = false;
    std::size_t paste_end_seen_ = 0;  // bytes of the end marker matched so far
    bool paste_after_cr_ = false;     // a pasted CR LF is one line end
    Time last_{};                     // when the last byte came
    std::map<std::string, PcKey, std::less<>> taught_;
};

// Moves decoded keys on as PC key bytes (an extended key as 0 and its scan
// code), in order.  Pasted text is judged only by what reads it: it waits
// while keys handed on before it are unread (this call handed some on), and
// then goes on as typed text where pastes_wanted, up to its first line end
// (the rest is judged again by whatever reads next), or is dropped whole.
void hand_on_keys(std::vector<PcKey>& decoded, bool pastes_wanted, std::deque<uint8_t>& keys);

}  // namespace zrn
