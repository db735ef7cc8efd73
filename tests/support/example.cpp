/*
 * Gives tests the example init.cfg as raw bytes, as a parsed State, with chosen lines replaced, or
 * as a copy on disk. All of these start from example_init_cfg, which reads the file again on each
 * call and throws when the text comes back empty.
 */
#include "support/example.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "core/settings_file.h"
#include "support/files.h"

namespace zrn::test {

std::string example_init_cfg() {
    const auto file = std::filesystem::path(ZRN_EXAMPLES) / "init.cfg";
    std::string text = read_file(file);
    if (text.empty()) throw std::runtime_error("the example " + file.string() + " cannot be read");
    return text;
}

State example_settings() {
    State s;
    if (load_settings(example_init_cfg(), s) != settings_lines)
        throw std::runtime_error("the example init.cfg lacks settings lines");
    return s;
}

std::string example_with_lines(const std::map<int, std::string>& lines) {
    for (const auto& [number, ignored] : lines) {
        if (number < 1 || number > settings_lines)
            throw std::runtime_error("a settings file has no line " + std::to_string(number));
    }
    std::istringstream in(example_init_cfg());
    std::string text;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        const auto replaced = lines.find(++number);
        // getline drops the LF but leaves the CR in line, so an untouched line needs only its LF
        // back, while a replacement needs its CR too: "5" goes out as "5" CR LF.
        text += replaced == lines.end() ? line : replaced->second + "\r";
        text += '\n';
    }
    if (number != settings_lines)
        throw std::runtime_error("the example init.cfg lacks settings lines");
    return text;
}

std::filesystem::path put_example(const std::filesystem::path& dir, const std::string& name) {
    const auto file = dir / name;
    write_file(file, example_init_cfg());
    return file;
}

}  // namespace zrn::test
