// Fuzz target for reading settings files.
//
// Each input is read by the codec and, as "init.cfg" in a scratch directory,
// by the start-up load on a virtual console.  Beyond crashes and undefined
// behaviour it checks that
//  - only the 28 saved settings change, and exactly as many lines are taken
//    as the text has (at most 28);
//  - the load from the file gives the same settings as the codec;
//  - saving what was loaded and loading that again gives the same file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "core/settings_file.h"
#include "harness.h"
#include "ui/ui.h"

namespace {

using zrn::State;
using zrn::test::mark_unsaved;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "settings reader fuzz: %s\n", what);
    std::abort();
}

bool unsaved_unchanged(const State& s) {
    State expected;
    mark_unsaved(expected);
    return s.pll1pdfreq == expected.pll1pdfreq && s.pll1chspfreq == expected.pll1chspfreq &&
           s.pll2pdfreq == expected.pll2pdfreq && s.devlock == expected.devlock &&
           s.dlngflag == expected.dlngflag && s.sendflag == expected.sendflag &&
           s.map == expected.map && s.outword == expected.outword && s.x == expected.x &&
           s.crntwin == expected.crntwin && s.y_lowerrange == expected.y_lowerrange &&
           s.y_upperrange == expected.y_upperrange && s.returnx == expected.returnx &&
           s.returny == expected.returny && s.thisone == expected.thisone &&
           s.bye == expected.bye && s.string == expected.string;
}

int lines_in(std::string_view text) {
    const auto ends = std::count(text.begin(), text.end(), '\n');
    const bool unended = !text.empty() && text.back() != '\n';
    return static_cast<int>(
        std::min<std::ptrdiff_t>(ends + (unended ? 1 : 0), zrn::settings_lines));
}

// The start-up load of text as init.cfg.
State load_through_fileread(std::string_view text, std::string& message_row) {
    zrn::test::VirtualProgram vp;
    vp.files.put("init.cfg", std::string(text));
    mark_unsaved(vp.p.s);
    vp.p.s.initflag = 1;
    zrn::fileread(vp.p);
    vp.p.s.initflag = 0;
    message_row = vp.text(1, 10, 80);
    return vp.p.s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    State s;
    mark_unsaved(s);
    const int lines = zrn::load_settings(text, s);
    if (lines != lines_in(text)) fail("wrong number of lines taken");
    if (!unsaved_unchanged(s)) fail("a variable outside the file changed");

    std::string message_row;
    const State from_file = load_through_fileread(text, message_row);
    if (zrn::settings_text(from_file) != zrn::settings_text(s))
        fail("file load differs from codec");
    if (!unsaved_unchanged(from_file)) fail("the file load changed a variable outside the file");
    const bool says_short = message_row.rfind("Only ", 0) == 0;
    if (says_short != (lines < zrn::settings_lines)) fail("short-file message wrong");

    const std::string saved = zrn::settings_text(s);
    State again;
    if (zrn::load_settings(saved, again) != zrn::settings_lines) fail("saved file is short");
    if (again.pll1n != s.pll1n || again.pll1nm1 != s.pll1nm1 || again.port != s.port ||
        again.devt != s.devt || again.pll1cn != s.pll1cn) {
        fail("an integer did not survive saving");
    }
    // Infinities are written as "inf", which reads back as 0.
    if (std::isfinite(s.pll1vcofreq) && std::isfinite(s.pll2vcofreq) &&
        std::isfinite(s.devreffreq) && zrn::settings_text(again) != saved) {
        fail("saving a loaded file is not stable");
    }
    return 0;
}
