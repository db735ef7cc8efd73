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
// The decoder only sees bytes; time is the caller's.  A lone Escape cannot be
// told from the start of a sequence until no further byte comes, so the
// caller reports that with time_out().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zrn {

// One PC key: a plain byte, or an extended key, 0 and then its scan code.
struct PcKey {
    uint8_t code = 0;
    bool extended = false;
    bool operator==(const PcKey&) const = default;
};

inline constexpr PcKey plain_key(uint8_t code) {
    return PcKey{code, false};
}
inline constexpr PcKey extended_key(uint8_t scan) {
    return PcKey{scan, true};
}

class KeyDecoder {
  public:
    // How long a started sequence may wait for its next byte (milliseconds).
    // Keys arrive whole in one write, so this only decides how soon a lone
    // Escape counts as Escape.
    static constexpr int escape_delay_ms = 25;

    // Teaches the sequence a terminal sends for a key (bytes from the
    // terminal's description).  The built-in reading of a sequence comes
    // first; a taught one fills in where that knows no key, and overrides
    // the Alt reading of Escape and one character.
    void teach(std::string_view sequence, PcKey key);

    // Reads bytes from the terminal; every key completed is appended.
    void feed(std::string_view bytes, std::vector<PcKey>& keys);
    void feed(uint8_t byte, std::vector<PcKey>& keys);
    // No byte came for escape_delay_ms: what is waiting is settled (a lone
    // Escape is Escape, Escape and O is Alt-O, an unfinished sequence goes).
    void time_out(std::vector<PcKey>& keys);
    // True while bytes wait for more to tell what key they are.
    bool pending() const { return !pending_.empty(); }

  private:
    void settle(std::string_view sequence, std::vector<PcKey>& keys) const;

    std::string pending_;    // bytes of an unfinished sequence, from its Escape
    bool skipping_ = false;  // inside an overlong sequence, up to its final byte
    std::map<std::string, PcKey, std::less<>> taught_;
};

}  // namespace zrn
