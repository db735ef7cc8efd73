#include "support/example.h"

#include <stdexcept>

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

std::filesystem::path put_example(const std::filesystem::path& dir, const std::string& name) {
    const auto file = dir / name;
    write_file(file, example_init_cfg());
    return file;
}

}  // namespace zrn::test
