/*
 * Tells whether an xterm runs under a terminal type with fewer colours than it could have, and
 * asks it what colour one palette entry shows. ask_xterm sends the questions, gathers raw bytes
 * until the last answer is there or time is up, and lets reported_colour pick the colour out. That
 * text has the form set_palette_entry takes, so a colour read here can later be put back. Keys
 * typed meanwhile arrive among the answers, so every byte read is kept in the result's input.
 */
#include "platform/terminal/xterm_palette.h"

#include <curses.h>
#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/files/regular_file.h"

// Last: its capability macros would clash with ordinary names above.
#include <term.h>

namespace zrn {
namespace {

// The colours a terminal type describes; 0 where it is unknown here.
int described_colours(const char* type) {
    int status = 0;
    // Because status is passed, an unknown type comes back as an error; with a null pointer
    // setupterm would print a message and end the program.
    if (setupterm(type, STDOUT_FILENO, &status) != OK) return 0;
    const int colours = tigetnum("colors");
    // cur_term is one global that curses uses too, so this has to run before curses starts.
    del_curterm(cur_term);
    return colours < 0 ? 0 : colours;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether text holds a device attributes answer: CSI ? parameters c.
bool has_attributes_answer(std::string_view text) {
    for (std::size_t at = text.find("\x1b[?"); at != std::string_view::npos;
         at = text.find("\x1b[?", at + 1)) {
        std::size_t i = at + 3;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ';'))
            ++i;
        // An answer cut off before its c, such as ESC [ ? 6 4 ;, does not count yet, and ask_xterm
        // reads on.
        if (i < text.size() && text[i] == 'c') return true;
    }
    return false;
}

}  // namespace

bool xterm_of_fewer_colours() {
    const char* version = std::getenv("XTERM_VERSION");
    const char* term = std::getenv("TERM");
    if (version == nullptr || *version == '\0' || term == nullptr) return false;
    if (!std::string_view(term).starts_with("xterm")) return false;
    const int colours = described_colours(term);
    return colours > 0 && colours < 256 && described_colours(xterm_256_type) >= 256;
}

std::optional<std::string> reported_colour(std::string_view answer, int entry) {
    const std::string start = "\x1b]4;" + std::to_string(entry) + ";";
    const std::size_t at = answer.find(start);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = answer.substr(at + start.size());
    // Ended by BEL or ST, as xterm ends it.
    const std::size_t end = rest.find_first_of("\x07\x1b");
    if (end == std::string_view::npos) return std::nullopt;
    if (rest[end] == '\x1b' && rest.substr(end).substr(0, 2) != "\x1b\\") return std::nullopt;
    rest = rest.substr(0, end);
    if (!rest.starts_with("rgb:")) return std::nullopt;
    int groups = 0;
    int digits = 0;
    for (const char c : rest.substr(4)) {
        if (c == '/') {
            if (digits == 0) return std::nullopt;
            ++groups;
            digits = 0;
        } else if (is_hex(c) && digits < 4) {
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    // Three groups of one to four hex digits pass: rgb:aaaa/5555/0000 ends with groups 2 and
    // digits 4, while rgb:aa/55 ends with groups 1 and is refused.
    if (digits == 0 || groups != 2) return std::nullopt;
    return std::string(rest);
}

std::string set_palette_entry(int entry, std::string_view colour) {
    return "\x1b]4;" + std::to_string(entry) + ";" + std::string(colour) + "\x07";
}

XtermAnswers ask_xterm(int in, int out, int entry, int timeout_ms) {
    XtermAnswers answers;
    termios before{};
    if (tcgetattr(in, &before) != 0) return answers;
    termios quiet = before;
    // Answers end in no newline, so line mode would hold them back, and echo would print them on
    // the screen.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (tcsetattr(in, TCSANOW, &quiet) != 0) return answers;
    // The attributes are asked last: their answer comes after the colour's,
    // so a terminal that keeps its palette to itself costs no wait.
    const bool asked = write_all(out, "\x1b]4;" + std::to_string(entry) + ";?\x07\x1b[c");
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (asked && !has_attributes_answer(answers.input)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd fd{in, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        // A timeout or a signal goes round again; the time left is worked out afresh from the
        // deadline, so signals cannot lengthen the wait.
        if (ready <= 0) continue;
        char buffer[256];
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got <= 0) break;
        answers.input.append(buffer, static_cast<std::size_t>(got));
    }
    tcsetattr(in, TCSANOW, &before);
    answers.answered = has_attributes_answer(answers.input);
    if (answers.answered) answers.colour = reported_colour(answers.input, entry);
    return answers;
}

}  // namespace zrn
