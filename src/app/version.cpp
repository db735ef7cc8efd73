#include "app/version.h"

// The build gives the version, from the one place it is written.
#ifndef ZRN_VERSION
#error "ZRN_VERSION is defined by the build (the project version in CMakeLists.txt)"
#endif

namespace zrn {

std::string_view program_version() {
    return ZRN_VERSION;
}

std::string version_text() {
    return "zrn5130 " + std::string(program_version()) +
           "\n"
           "Copyright (C) 2026-2027 The zrn5130 developers\n"
           "License GPLv2+: GNU GPL version 2 or later "
           "<https://gnu.org/licenses/old-licenses/gpl-2.0.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace zrn
