/*
 * Lays out usage texts: write_usage puts a table's entries between two pieces of prose, and
 * usage_entries gets each option's entry from usage_entry. Everything is built as strings, with no
 * state kept between calls. wrap stands apart from that path: a caller runs it beforehand on help
 * text put together at run time.
 */
#include "app/options/usage.h"

namespace zrn {

std::string usage_entry(std::string_view left, std::string_view text, std::size_t column) {
    std::string out = "  ";
    out += left;
    // With column 15, "--relock" makes 10 characters and gets 5 blanks; "--listen HOST:PORT" makes
    // 20 and gets the two below.
    if (out.size() < column) {
        out.append(column - out.size(), ' ');
    } else {
        out += "  ";
    }
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
        out += text.substr(0, end + 1);
        out.append(column, ' ');
        text.remove_prefix(end + 1);
    }
    out += text;
    out += '\n';
    return out;
}

std::string usage_entries(const OptionTable& table) {
    std::string out;
    for (const OptionRow& row : table.rows) {
        // A named row without help gets no entry.
        if (row.name.empty()) {
            out += row.help;
        } else if (!row.help.empty()) {
            std::string left(row.name);
            if (!row.shown.empty()) left.append(" ").append(row.shown);
            out += usage_entry(left, row.help, table.column);
        }
    }
    return out;
}

std::string write_usage(std::string_view head, const OptionTable& table, std::string_view tail) {
    std::string out(head);
    out += usage_entries(table);
    out += tail;
    return out;
}

std::string wrap(std::string_view text, std::size_t column) {
    const std::size_t room = usage_width > column ? usage_width - column : 1;
    std::string out;
    std::size_t line = 0;  // the length of the line being filled
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
        if (word.empty()) continue;
        // The 1 is the blank before the word; a word longer than room gets a line of its own,
        // unbroken.
        if (line > 0 && line + 1 + word.size() > room) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
    return out;
}

}  // namespace zrn
