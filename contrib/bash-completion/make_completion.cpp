// Writes the part of the bash completion (contrib/bash-completion/zrn5130)
// that lists the commands and their options, from the command table and the
// option tables the parser reads, so that the completion offers what the
// program takes.  With a file's path it puts the lists into that file between
// their two marker lines; without, it prints them.  The build compares the
// file that is checked in with what this writes.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command.h"
#include "app/options.h"

namespace {

using zrn::OptionTable;
using zrn::Takes;

constexpr std::string_view begin_marker = "# >>> written by make_completion";
constexpr std::string_view end_marker = "# <<< written by make_completion";

std::string joined(const std::vector<std::string_view>& names) {
    std::string out;
    for (const std::string_view n : names) {
        if (!out.empty()) out += ' ';
        out += n;
    }
    return out;
}

// The case entry of one command ("" the program): its options, sorted, with
// --help (which every level takes) and --version last; those that take a
// value; those whose value is a file name.
std::string entry(std::string_view command, const OptionTable& table) {
    std::vector<std::string_view> options, valued, files;
    for (const zrn::OptionRow& row : table.rows) {
        if (row.name.empty() || std::ranges::find(options, row.name) != options.end()) continue;
        options.push_back(row.name);
        if (row.takes != Takes::nothing) valued.push_back(row.name);
        if (row.takes == Takes::file_name) files.push_back(row.name);
    }
    const auto last = [](std::string_view name) { return name == "--help" || name == "--version"; };
    std::erase_if(options, last);
    std::ranges::sort(options);
    options.push_back("--help");
    if (table.level == zrn::Level::program) options.push_back("--version");
    std::string label = command.empty() ? std::string("\"\"") : std::string(command);
    return "        " + label + ") options=\"" + joined(options) + "\"\n            valued=\"" +
           joined(valued) + "\" files=\"" + joined(files) + "\" ;;\n";
}

std::string lists() {
    std::vector<std::string_view> names;
    for (const zrn::commands::CommandEntry& e : zrn::commands::command_table())
        names.push_back(e.name);
    std::string pattern;
    for (const std::string_view n : names)
        pattern += (pattern.empty() ? "" : " | ") + std::string(n);
    std::string text = std::string(begin_marker) +
                       " from the program's tables: do not edit by hand.\n"
                       "_zrn5130_commands=\"" +
                       joined(names) +
                       "\"\n"
                       "\n"
                       "# Whether the word names a command.\n"
                       "_zrn5130_is_command()\n"
                       "{\n"
                       "    case $1 in\n"
                       "        " +
                       pattern +
                       ") return 0 ;;\n"
                       "    esac\n"
                       "    return 1\n"
                       "}\n"
                       "\n"
                       "# Sets options, valued (those that take a value) and files (those whose\n"
                       "# value is a file name) for the command $1, or for the program itself.\n"
                       "_zrn5130_options()\n"
                       "{\n"
                       "    case $1 in\n";
    text += entry("", zrn::program_options());
    for (const zrn::commands::CommandEntry& e : zrn::commands::command_table())
        text += entry(e.name, e.options);
    text += "    esac\n}\n";
    text += end_marker;
    text += '\n';
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string written = lists();
    if (argc < 2) return std::fputs(written.c_str(), stdout) < 0 ? 2 : 0;
    std::string text;
    {
        std::ifstream in(argv[1], std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.eof() && !in) {
            std::perror(argv[1]);
            return 2;
        }
    }
    const std::size_t from = text.find(begin_marker);
    const std::size_t end = text.find(end_marker);
    if (from == std::string::npos || end == std::string::npos || end < from) {
        std::fprintf(stderr, "make_completion: %s has no lines marked for the lists\n", argv[1]);
        return 2;
    }
    const std::size_t to = text.find('\n', end);
    text.replace(from, (to == std::string::npos ? text.size() : to + 1) - from, written);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) {
        std::perror(argv[1]);
        return 2;
    }
    return 0;
}
