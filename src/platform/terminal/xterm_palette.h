// An xterm started under a terminal type of 8 colours (Debian's xterm says
// TERM=xterm) still reads the 256-colour forms and sets its palette when
// asked.  Found here by asking it, before curses starts, what one palette
// entry shows: the answer proves the terminal is there, and is what that
// entry gets back when the program ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zrn {

struct XtermAnswers {
    bool answered = false;  // the terminal answered: it reads what is asked
    // What the entry asked about shows, as xterm reports a colour
    // ("rgb:afaf/5f5f/0000"); nothing where it keeps its palette to itself.
    std::optional<std::string> colour;
    std::string input;  // every byte read meanwhile, keys typed ahead with the answers
};

// True where TERM names an xterm type of fewer than 256 colours, the
// terminal says it is an xterm (XTERM_VERSION, which xterm sets for its
// children) and the 256-colour type is known here.
bool xterm_of_fewer_colours();

// The terminal type that describes such an xterm whole.
inline constexpr const char* xterm_256_type = "xterm-256color";

// Asks the terminal on in and out for the colour of palette entry and for
// its device attributes, which every xterm answers, and waits for the
// answers for at most timeout_ms.  Echo is off meanwhile.
XtermAnswers ask_xterm(int in, int out, int entry, int timeout_ms);

// The colour of entry in the terminal's answer, where it is one as xterm
// reports it ("rgb:" and three groups of 1-4 hex digits); nothing else is
// taken, since the text is sent back to the terminal.
std::optional<std::string> reported_colour(std::string_view answer, int entry);

// What sets palette entry to colour ("rgb:aa/55/00" or a colour reported).
std::string set_palette_entry(int entry, std::string_view colour);

}  // namespace zrn
