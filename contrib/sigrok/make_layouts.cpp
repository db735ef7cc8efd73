// Writes the word layouts of the program's one layout table as the Python
// module the sigrok decoder reads (layouts.py), so that the decoder's fields
// are the program's.  The build compares its output with the module that is
// checked in; run it with the module's path as its argument to write it anew.
#include <cstdio>
#include <string>

#include "core/word_layout.h"

namespace {

std::string layout_text(zrn::WordKind kind, int mode, int pr) {
    std::string out;
    for (const zrn::LayoutEntry& e : zrn::word_layout(kind, mode, pr).entries) {
        std::string kind_name = "fixed";
        std::string label = "None";
        if (e.kind != zrn::LayoutEntry::Kind::fixed) {
            kind_name = e.kind == zrn::LayoutEntry::Kind::bits ? "bits" : "flag";
            // Appended piece by piece: GCC 12 warns falsely about "'" + string at -O3.
            label = "'";
            label += zrn::field_label(e.field);
            label += '\'';
        }
        char line[128];
        std::snprintf(line, sizeof line, "        ('%s', %d, %d, %s, %u),\n", kind_name.c_str(),
                      e.lo, e.width, label.c_str(), static_cast<unsigned>(e.value));
        out += line;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string text =
        "# The word layouts of zrn5130, written by make_layouts from the program's\n"
        "# own layout table: do not edit by hand.\n"
        "#\n"
        "# LAYOUTS[(mode, word, pr)] lists a word's entries from the highest down as\n"
        "# (kind, lowest entry, width, field label, fixed value); kind is 'bits' (the\n"
        "# field's bits, lowest entry first), 'flag' (one entry) or 'fixed' (constant\n"
        "# bits).  mode is 'SA7025' or 'EPM'; pr is the SA7025 prescaler case (1 or\n"
        "# 2), which only the A words depend on, and 0 for the others.\n"
        "\n"
        "LAYOUTS = {\n";
    const char* modes[] = {"SA7025", "EPM"};
    for (int mode : {0, 1}) {
        for (zrn::WordKind kind : zrn::all_word_kinds) {
            const bool a_word = kind == zrn::WordKind::a0 || kind == zrn::WordKind::a1;
            for (int pr : {0, 1, 2}) {
                if ((pr == 0) == (a_word && mode == 0)) continue;
                text += "    ('";
                text += modes[mode];
                text += "', '";
                text += zrn::word_name(kind);
                text += "', ";
                text += std::to_string(pr);
                text += "): [\n";
                text += layout_text(kind, mode, pr == 0 ? 1 : pr);
                text += "    ],\n";
            }
        }
    }
    text += "}\n";
    std::FILE* out = argc > 1 ? std::fopen(argv[1], "w") : stdout;
    if (out == nullptr || std::fputs(text.c_str(), out) < 0 || std::fflush(out) != 0) {
        std::perror("make_layouts");
        return 2;
    }
    if (out != stdout) std::fclose(out);
    return 0;
}
