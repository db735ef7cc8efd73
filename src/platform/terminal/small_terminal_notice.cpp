// The notice that stands in for the screen while the terminal is too small.
#include <curses.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/terminal/terminal.h"

namespace zrn {
namespace {

// Breaks text into lines at most width wide, at blanks; a '\x01' is a blank
// not to break at unless what it joins is wider than a line.  A word wider
// than a line is cut.
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> out;
    if (width < 1) return out;
    const auto w = static_cast<std::size_t>(width);
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string unit = text.substr(start, end - start);
        start = end + 1;
        if (unit.size() > w) {
            std::replace(unit.begin(), unit.end(), '\x01', ' ');
            std::size_t from = 0;
            for (std::size_t blank = unit.find(' '); blank != std::string::npos;
                 blank = unit.find(' ', from)) {
                words.push_back(unit.substr(from, blank - from));
                from = blank + 1;
            }
            unit = unit.substr(from);
        } else {
            std::replace(unit.begin(), unit.end(), '\x01', ' ');
        }
        if (!unit.empty()) words.push_back(unit);
    }
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty() && line.size() + 1 + word.size() <= w) {
            line += ' ' + word;
            continue;
        }
        if (!line.empty()) out.push_back(line);
        line.clear();
        std::size_t at = 0;
        while (word.size() - at > w) {
            out.push_back(word.substr(at, w));
            at += w;
        }
        line = word.substr(at);
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace

std::vector<std::string> small_terminal_notice(int width, int height, bool size_known) {
    // The command, and the way out, each stay on one line where the width
    // allows.  Ctrl-Q is the one key that still acts while the notice stands.
    const auto unbroken = [](std::string words) {
        std::replace(words.begin(), words.end(), ' ', '\x01');
        return words;
    };
    // Appended piece by piece: g++ 12 for arm64 sees a false overlap in
    // `"literal" + std::string&&` at -O3 (-Wrestrict).
    std::string text;
    if (size_known) {
        text.append("Please enlarge the terminal to 80 x 25 (it is ")
            .append(std::to_string(width))
            .append(" x ")
            .append(std::to_string(height))
            .append("). ")
            .append(unbroken("Ctrl-Q quits."));
    } else {
        text.append("The size of this terminal is unknown. Set it to 80 x 25 with: ")
            .append(unbroken("stty rows 25 cols 80"))
            .append(" (Ctrl-Q quits).");
    }
    std::vector<std::string> notice = wrap(text, width);
    if (height >= 0 && notice.size() > static_cast<std::size_t>(height)) {
        notice.resize(static_cast<std::size_t>(height));
    }
    return notice;
}

void TerminalConsole::show_notice() {
    erase();
    // Light grey on black: plain attributes would take pair 0, black on black.
    attrset(attributes(Cell{' ', 7, 0}));
    const auto notice = small_terminal_notice(COLS, LINES, size_known_);
    for (std::size_t i = 0; i < notice.size(); ++i) {
        mvaddnstr(static_cast<int>(i), 0, notice[i].c_str(), COLS);
    }
    attrset(A_NORMAL);
    curs_set(0);
    refresh();
}

}  // namespace zrn
