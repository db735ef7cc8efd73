// Raw bytes from terminals to PC keys: every sequence is one key or none.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace zrn {
namespace {

using Keys = std::vector<PcKey>;

constexpr PcKey P(uint8_t code) {
    return plain_key(code);
}
constexpr PcKey E(uint8_t scan) {
    return extended_key(scan);
}

// All keys the bytes give, with the delay run out at the end.
Keys decode(KeyDecoder& d, const std::string& bytes, bool byte_by_byte) {
    Keys keys;
    if (byte_by_byte) {
        for (char c : bytes)
            d.feed(static_cast<uint8_t>(c), keys);
    } else {
        d.feed(bytes, keys);
    }
    d.time_out(keys);
    return keys;
}

struct Case {
    const char* terminal;
    std::string bytes;
    Keys keys;
};

TEST(KeyDecoder, EachSequenceIsOneKeyOrDroppedWhole) {
    const Case cases[] = {
        // xterm and tmux (and what tmux sends under screen)
        {"xterm", "\x1bOP", {E(0x3B)}},
        {"xterm", "\x1bOS", {E(0x3E)}},
        {"xterm", "\x1b[15~", {E(0x3F)}},
        {"xterm", "\x1b[21~", {E(0x44)}},
        {"xterm", "\x1b[23~", {E(0x85)}},
        {"xterm", "\x1b[24~", {E(0x86)}},
        {"xterm", "\x1b[1;2P", {E(0x54)}},   // Shift-F1
        {"xterm", "\x1b[1;2Q", {E(0x55)}},   // Shift-F2, whose scan code is "U"
        {"xterm", "\x1b[15;2~", {E(0x58)}},  // Shift-F5
        {"xterm", "\x1b[23;2~", {E(0x87)}},  // Shift-F11
        {"xterm", "\x1b[1;5P", {E(0x5E)}},   // Ctrl-F1
        {"xterm", "\x1b[24;5~", {E(0x8A)}},  // Ctrl-F12
        {"xterm", "\x1b[1;3R", {E(0x6A)}},   // Alt-F3
        {"xterm", "\x1b[21;3~", {E(0x71)}},  // Alt-F10
        {"xterm", "\x1b[24;3~", {E(0x8C)}},  // Alt-F12
        {"xterm", "\x1b[1;6P", {}},          // Ctrl-Shift-F1: no PC key
        {"xterm", "\x1b[1;4P", {}},          // Alt-Shift-F1: no PC key
        {"xterm", "\x1bOA", {E(0x48)}},
        {"xterm", "\x1b[B", {E(0x50)}},
        {"xterm", "\x1bOD", {E(0x4B)}},
        {"xterm", "\x1b[C", {E(0x4D)}},
        {"xterm", "\x1bOH", {E(0x47)}},
        {"xterm", "\x1b[F", {E(0x4F)}},
        {"xterm", "\x1b[2~", {E(0x52)}},
        {"xterm", "\x1b[3~", {E(0x53)}},
        {"xterm", "\x1b[5~", {E(0x49)}},
        {"xterm", "\x1b[6~", {E(0x51)}},
        {"xterm", "\x1b[Z", {E(0x0F)}},     // Shift-Tab
        {"xterm", "\x1b[1;2A", {E(0x48)}},  // Shift-Up is Up, as on a PC
        {"xterm", "\x1b[1;2D", {E(0x4B)}},
        {"xterm", "\x1b[3;2~", {E(0x53)}},
        {"xterm", "\x1b[1;5D", {E(0x73)}},  // Ctrl-Left
        {"xterm", "\x1b[1;5C", {E(0x74)}},
        {"xterm", "\x1b[1;5A", {E(0x8D)}},
        {"xterm", "\x1b[1;5B", {E(0x91)}},
        {"xterm", "\x1b[1;5H", {E(0x77)}},
        {"xterm", "\x1b[1;5F", {E(0x75)}},
        {"xterm", "\x1b[5;5~", {E(0x84)}},
        {"xterm", "\x1b[6;5~", {E(0x76)}},
        {"xterm", "\x1b[1;6D", {E(0x73)}},  // Ctrl-Shift-Left: Ctrl-Left
        {"xterm", "\x1b[1;3A", {E(0x98)}},  // Alt-Up
        {"xterm", "\x1b[1;3B", {E(0xA0)}},
        {"xterm", "\x1b[1;3D", {E(0x9B)}},
        {"xterm", "\x1b[1;3C", {E(0x9D)}},
        {"xterm", "\x1b[1;7D", {}},                                 // Ctrl-Alt-Left
        {"xterm", "\x1b[1;9A", {}},                                 // Meta-Up
        {"xterm", "\x1bOE", {E(0x4C)}},                             // keypad centre
        {"xterm", "\x1bOM", {P(13)}},                               // keypad Enter
        {"xterm", "\x1bOp\x1bOy\x1bOn", {P('0'), P('9'), P('.')}},  // keypad digits
        {"konsole", "\x1bO5P", {E(0x5E)}},  // Ctrl-F1 as SS3 with a modifier
        {"konsole", "\x1bO2Q", {E(0x55)}},
        // Alt and a letter or digit
        {"any", "\x1bu", {E(0x16)}},
        {"any", "\x1bU", {E(0x16)}},
        {"any", "\x1bh", {E(0x23)}},
        {"any", "\x1bq\x1bp", {E(0x10), E(0x19)}},
        {"any",
         "\x1b"
         "a\x1bl",
         {E(0x1E), E(0x26)}},
        {"any", "\x1bz\x1bm", {E(0x2C), E(0x32)}},
        {"any",
         "\x1b"
         "1\x1b"
         "9\x1b"
         "0",
         {E(0x78), E(0x80), E(0x81)}},
        {"any", "\x1b;x", {P('x')}},         // Alt-; has no PC key
        {"any", "\x1b\x11", {}},             // Alt-Ctrl-Q
        {"any", "\x1b\xc3\xa9x", {P('x')}},  // Alt and a UTF-8 character
        // screen and tmux's own descriptions
        {"screen", "\x1b[1~", {E(0x47)}},
        {"screen", "\x1b[4~", {E(0x4F)}},
        // the Linux console
        {"linux", "\x1b[[A", {E(0x3B)}},
        {"linux", "\x1b[[E", {E(0x3F)}},
        {"linux", "\x1b[[Z", {}},
        {"linux", "\x1b[25~", {E(0x56)}},  // F13 is its Shift-F3
        {"linux", "\x1b[34~", {E(0x5D)}},  // F20 is its Shift-F10
        {"linux", "\x1b[G", {E(0x4C)}},
        // rxvt
        {"rxvt", "\x1b[11~", {E(0x3B)}},
        {"rxvt", "\x1b[7~\x1b[8~", {E(0x47), E(0x4F)}},
        {"rxvt", "\x1b[23$", {E(0x87)}},    // Shift-F11
        {"rxvt", "\x1b[11^", {E(0x5E)}},    // Ctrl-F1
        {"rxvt", "\x1b[24^", {E(0x8A)}},    // Ctrl-F12
        {"rxvt", "\x1b[5^", {E(0x84)}},     // Ctrl-PgUp
        {"rxvt", "\x1b[2$", {E(0x52)}},     // Shift-Insert
        {"rxvt", "\x1b[11@", {}},           // Ctrl-Shift-F1
        {"rxvt", "\x1b[a", {E(0x48)}},      // Shift-Up
        {"rxvt", "\x1bOd", {E(0x73)}},      // Ctrl-Left
        {"rxvt", "\x1b\x1b[A", {E(0x98)}},  // Alt-Up as Escape and Up
        {"rxvt", "\x1b\x1bOP", {E(0x68)}},  // Alt-F1
        {"rxvt", "\x1b\x1b[1;5D", {}},      // Alt-Ctrl-Left
        // plain bytes stay as they are
        {"any", "a;<\r\t", {P('a'), P(';'), P('<'), P(13), P(9)}},
        {"any", "\x7f\b", {P(8), P(8)}},
        {"any", "\x11\x13", {P(17), P(19)}},
        {"any", "\xc3\xa9", {P(0xC3), P(0xA9)}},
        // unknown sequences go whole; what follows still acts
        {"any", "\x1b[99~5", {P('5')}},
        {"any", "\x1b[200~x", {P('x')}},      // paste start
        {"any", "\x1b[?1;2cx", {P('x')}},     // device attributes report
        {"any", "\x1b[<0;10;5Mx", {P('x')}},  // mouse report
        {"any", "\x1b[5;2Rx", {P('x')}},      // cursor position report
        {"any", "\x1b[Ix", {P('x')}},         // focus in
        {"any", "\x1b[1;2;3;4Ax", {P('x')}},
        {"any", "\x1bO1;x", {}},  // 'x' is the final byte of an unknown SS3
        {"any", "\x1b[" + std::string(40, '1') + "~x", {P('x')}},
        {"any", "\x1b[" + std::string(12, '9') + "~x", {P('x')}},
        // a byte that cannot belong ends the sequence and acts itself
        {"any", "\x1b[1;\x11", {P(17)}},
        {"any", "\x1b[1\x1b[A", {E(0x48)}},
        {"any", "\x1bO\r", {P(13)}},
        {"any", "\x1b\x1bx", {P(27), E(0x2D)}},
        // mouse reports: none of their bytes acts (" ;u" would be F1 and "u")
        {"X10 mouse", "\x1b[M ;ux", {P('x')}},
        {"X10 mouse", "\x1b[M#\xff\xffx", {P('x')}},
        {"SGR mouse", "\x1b[<0;59;21M\x1b[<0;59;21mx", {P('x')}},
        {"urxvt mouse", "\x1b[32;59;21Mx", {P('x')}},
        {"8-bit", "\x9bM ;ux", {P('x')}},
        // paste markers go, the pasted text is typed; focus reports go
        {"paste", "\x1b[200~ab\x1b[201~", {P('a'), P('b')}},
        {"focus", "\x1b[Ix\x1b[Oy", {P('x'), P('y')}},
        // the terminal's answers, ended by BEL or ST, or cut by a sequence
        {"OSC", "\x1b]11;rgb:0000/0000/0000\x07x", {P('x')}},
        {"OSC", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\x", {P('x')}},
        {"OSC", "\x1b]0;u;<>\x1b[A", {E(0x48)}},
        {"DCS", "\x1bP1$r0;1m\x1b\\x", {P('x')}},
        {"APC", "\x1b_Gi=1;OK\x1b\\x", {P('x')}},
        {"PM", "\x1b^u\x07x", {P('x')}},
        {"8-bit",
         "\x9d"
         "0;u\x9cx",
         {P('x')}},
        {"8-bit", "\x90u\x1b\\x", {P('x')}},
        {"8-bit",
         "\x9b"
         "A\x8fP",
         {E(0x48), E(0x3B)}},
        {"8-bit", "\x9b?1;2cx", {P('x')}},
        // inside a UTF-8 character those bytes are the character's
        {"any", "\xc4\x9b\xc5\x9dx", {P(0xC4), P(0x9B), P(0xC5), P(0x9D), P('x')}},
        // a NUL is Ctrl-@, 0 and scan code 3: the byte after it is a key
        {"any", std::string("\0u", 2), {E(0x03), P('u')}},
        {"any", std::string("\x1b[\0u", 4), {E(0x03), P('u')}},
    };
    for (const auto& c : cases) {
        for (const bool split : {false, true}) {
            KeyDecoder d;
            EXPECT_EQ(decode(d, c.bytes, split), c.keys)
                << c.terminal << " " << testing::PrintToString(c.bytes)
                << (split ? " byte by byte" : "");
        }
    }
}

TEST(KeyDecoder, EscapeAloneIsEscapeOnlyOnceTheDelayIsOut) {
    KeyDecoder d;
    Keys keys;
    d.feed(uint8_t{27}, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(d.pending());
    d.time_out(keys);
    EXPECT_EQ(keys, (Keys{P(27)}));
    EXPECT_FALSE(d.pending());

    // Escape, the delay, then "u": two keys; Escape and "u" at once: Alt-U.
    keys.clear();
    d.feed("u\x1b", keys);
    d.time_out(keys);
    d.feed("u", keys);
    d.feed("\x1bu", keys);
    EXPECT_EQ(keys, (Keys{P('u'), P(27), P('u'), E(0x16)}));

    struct Pending {
        std::string bytes;
        Keys keys;
    };
    const Pending pendings[] = {
        {"\x1b\x1b", {P(27), P(27)}},
        {"\x1bO", {E(0x18)}},  // Alt-O
        {"\x1b[", {}},
        {"\x1b[1;", {}},
        {"\x1b\x1bO", {P(27), E(0x18)}},
        {"\x1b\x1b[1", {P(27)}},
        {"\x1b\xe2\x82", {}},
    };
    for (const auto& p : pendings) {
        KeyDecoder fresh;
        keys.clear();
        fresh.feed(p.bytes, keys);
        EXPECT_TRUE(keys.empty()) << testing::PrintToString(p.bytes);
        EXPECT_TRUE(fresh.pending()) << testing::PrintToString(p.bytes);
        fresh.time_out(keys);
        EXPECT_EQ(keys, p.keys) << testing::PrintToString(p.bytes);
    }
}

// Bytes as they came: each chunk after a gap of so many milliseconds.
struct Timed {
    std::vector<std::pair<int, std::string>> chunks;
    Keys keys;
};

TEST(KeyDecoder, ArrivalTimesTellAPausedEscapeFromASlowSequence) {
    const Timed cases[] = {
        // Escape, a pause, then a key: two keys, not Alt and the key.
        {{{0, "\x1b"}, {300, "w"}}, {P(27), P('w')}},
        {{{0, "\x1b"}, {300, "u"}}, {P(27), P('u')}},
        {{{0, "\x1b"}, {300, "\x1bOP"}}, {P(27), E(0x3B)}},
        {{{0, "\x1b\x1b"}, {30, "u"}}, {P(27), P(27), P('u')}},
        {{{0, "\x1b"}, {10, "w"}}, {E(0x11)}},  // typed together: Alt-W
        // Past its introducer a sequence may be split by a slow link...
        {{{0, "\x1b[1;"}, {30, "5D"}}, {E(0x73)}},
        {{{0, "\x1b["}, {400, "21~"}}, {E(0x44)}},
        {{{0, "\x1bO"}, {300, "P"}}, {E(0x3B)}},
        {{{0, "\x1b[M"}, {200, " ;"}, {200, "u"}, {0, "x"}}, {P('x')}},
        {{{0, "\x1b]0;title"}, {300, "\x07u"}}, {P('u')}},
        // ...but one that never ends goes whole, and what follows acts.
        {{{0, "\x1b[1;"}, {600, "5D"}}, {P('5'), P('D')}},
        {{{0, "\x1b]0;title"}, {600, "u"}}, {P('u')}},
        {{{0, "\x1b[M ;"}, {600, "u"}}, {P('u')}},
        {{{0, "\x1b[" + std::string(40, '1')}, {600, "~u"}}, {P('~'), P('u')}},
    };
    for (const auto& c : cases) {
        KeyDecoder d;
        Keys keys;
        KeyDecoder::Time at{};
        std::string said;
        for (const auto& [gap, bytes] : c.chunks) {
            at += std::chrono::milliseconds(gap);
            d.feed(bytes, at, keys);
            said += "+" + std::to_string(gap) + " " + testing::PrintToString(bytes) + " ";
        }
        d.expire(at + std::chrono::seconds(1), keys);
        EXPECT_FALSE(d.pending()) << said;
        EXPECT_EQ(keys, c.keys) << said;
    }
}

TEST(KeyDecoder, ALoneEscapeIsDueSoonerThanAStartedSequence) {
    const KeyDecoder::Time t0{std::chrono::seconds(7)};
    KeyDecoder d;
    Keys keys;
    EXPECT_EQ(d.due(), std::nullopt);
    d.feed("\x1b", t0, keys);
    EXPECT_EQ(d.due(), t0 + std::chrono::milliseconds(KeyDecoder::escape_delay_ms));
    d.expire(t0 + std::chrono::milliseconds(KeyDecoder::escape_delay_ms - 1), keys);
    EXPECT_TRUE(keys.empty());
    d.feed("[", t0 + std::chrono::milliseconds(5), keys);
    EXPECT_EQ(d.due(), t0 + std::chrono::milliseconds(5 + KeyDecoder::sequence_delay_ms));
    d.expire(t0 + std::chrono::milliseconds(5 + KeyDecoder::sequence_delay_ms), keys);
    EXPECT_FALSE(d.pending());
    EXPECT_TRUE(keys.empty());
}

TEST(KeyDecoder, SequenceSplitAcrossReadsIsStillOneKey) {
    KeyDecoder d;
    Keys keys;
    d.feed("9\x1b[1", keys);
    d.feed(";5", keys);
    EXPECT_TRUE(d.pending());
    d.feed("D0\x1b", keys);
    d.feed("[15;2~", keys);
    EXPECT_EQ(keys, (Keys{P('9'), E(0x73), P('0'), E(0x58)}));
    EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, TaughtSequencesFillInWhereTheCommonFormsKnowNoKey) {
    KeyDecoder d;
    d.teach(
        "\x1b"
        "A",
        E(0x48));                  // a VT52's Up, which reads as Alt-A otherwise
    d.teach("\x1b[M", E(0x3B));    // a console's F1 as CSI M, not a mouse report
    d.teach("\x1b\t", E(0x0F));    // the Linux console's Shift-Tab
    d.teach("\x1b[25~", E(0x54));  // known already: Shift-F3 stays
    d.teach("x", E(0x3B));         // not a sequence: ignored
    Keys keys;
    d.feed(
        "\x1b"
        "A\x1b[M\x1b\t\x1b[25~\x1b"
        "Bx",
        keys);
    EXPECT_EQ(keys, (Keys{E(0x48), E(0x3B), E(0x0F), E(0x56), E(0x30), P('x')}));

    // A VT52's F1 is ESC P, which otherwise begins a device-control string.
    KeyDecoder vt52;
    vt52.teach("\x1bP", E(0x3B));
    keys.clear();
    vt52.feed("\x1bPx", keys);
    EXPECT_EQ(keys, (Keys{E(0x3B), P('x')}));
}

constexpr PcKey V(uint8_t code) {
    return pasted_key(code);
}

// Asked to read pastes, the decoder gives the text between the markers as
// pasted text (characters, tabs, line ends as Enter) and never a key: no
// Escape, Ctrl-Q or sequence in it acts, however the bytes arrive.
TEST(KeyDecoder, TextBetweenPasteMarkersIsPastedTextAndNeverAKey) {
    const Case cases[] = {
        {"paste", "\x1b[200~ab\x1b[201~x", {V('a'), V('b'), P('x')}},
        {"paste", "\x1b[200~;\x1bOP\x11u\x7f\b\x1b[201~", {V(';'), V('O'), V('P'), V('u')}},
        {"paste",
         "\x1b[200~a\r\nb\nc\td\x1b[201~",
         {V('a'), V(13), V('b'), V(13), V('c'), V(9), V('d')}},
        // what looks like the end marker for a while is text
        {"paste", "\x1b[200~\x1b[20x\x1b\x1b[201~", {V('['), V('2'), V('0'), V('x')}},
        {"paste", "\x1b[200~\xc3\xa9\x1b[201~", {V(0xC3), V(0xA9)}},
        {"paste",
         "\x9b"
         "200~D\x1b[201~\x1b[21~",
         {V('D'), E(0x44)}},
        {"empty", "\x1b[200~\x1b[201~u", {P('u')}},
        {"no paste", "\x1b[201~u", {P('u')}},
    };
    for (const Case& c : cases) {
        for (const bool byte_by_byte : {false, true}) {
            SCOPED_TRACE(std::string(c.terminal) + (byte_by_byte ? ", byte by byte" : ""));
            KeyDecoder d;
            d.read_pastes(true);
            EXPECT_EQ(decode(d, c.bytes, byte_by_byte), c.keys);
        }
    }
}

// A paste whose end marker is lost ends once nothing came for the delay of a
// sequence; keys typed after it act.
TEST(KeyDecoder, APasteThatNeverEndsIsOverAfterTheSequenceDelay) {
    KeyDecoder d;
    d.read_pastes(true);
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    Keys keys;
    d.feed("\x1b[200~ab", t0, keys);
    ASSERT_TRUE(d.due().has_value());
    EXPECT_EQ(*d.due(), t0 + std::chrono::milliseconds(KeyDecoder::sequence_delay_ms));
    d.feed("c", t0 + std::chrono::milliseconds(KeyDecoder::sequence_delay_ms - 1), keys);
    d.feed("u", t0 + std::chrono::milliseconds(3 * KeyDecoder::sequence_delay_ms), keys);
    EXPECT_EQ(keys, (Keys{V('a'), V('b'), V('c'), P('u')}));
    EXPECT_FALSE(d.pending());
}

// Pasted text is judged by what reads it: after the keys before it are
// read, typed where pastes are wanted (up to its first line end, the rest
// judged again), dropped whole where not; keys after it go on.
TEST(KeyDecoder, PastedTextIsHandedOnOnlyWhereItIsWanted) {
    const auto bytes = [](const std::deque<uint8_t>& keys) {
        return std::string(keys.begin(), keys.end());
    };
    Keys decoded{P('x'), E(0x43), V('a'), V('b'), P('u')};
    std::deque<uint8_t> keys;
    hand_on_keys(decoded, false, keys);
    EXPECT_EQ(bytes(keys), std::string("x\0C", 3)) << "F9, then the paste waits";
    EXPECT_EQ(decoded, (Keys{V('a'), V('b'), P('u')}));
    keys.clear();
    hand_on_keys(decoded, false, keys);
    EXPECT_EQ(bytes(keys), "u") << "the paste dropped whole";
    EXPECT_TRUE(decoded.empty());

    decoded = {V('n'), V(13), V('j'), V('D'), P('J')};
    keys.clear();
    hand_on_keys(decoded, true, keys);
    EXPECT_EQ(bytes(keys), "n\r") << "typed, up to its line end";
    keys.clear();
    hand_on_keys(decoded, false, keys);
    EXPECT_EQ(bytes(keys), "J") << "the rest of it dropped where it is not wanted";

    decoded = {V('1'), V('2')};
    keys.clear();
    hand_on_keys(decoded, true, keys);
    EXPECT_EQ(bytes(keys), "12");
    EXPECT_TRUE(decoded.empty());
}

}  // namespace
}  // namespace zrn
