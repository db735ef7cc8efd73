// The program's version, given by the build (the project's version in
// CMakeLists.txt), and what --version prints.
#pragma once

#include <string>
#include <string_view>

namespace zrn {

// "1.1.0": the one version, as --version, *IDN? and the package give it.
std::string_view program_version();

// --version's text, as GNU programs print theirs: the name and version, then
// the copyright and the licence.
std::string version_text();

}  // namespace zrn
