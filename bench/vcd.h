// The edges of one wire of a trace the program wrote, for the figures that
// time the wire itself.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// Rising and falling edges, in the trace's time (the program's clock, in
// microseconds).
struct Edges {
    std::vector<int64_t> rises, falls;
};

inline Edges wire_edges(const std::filesystem::path& vcd, const std::string& wire_name) {
    std::ifstream in(vcd);
    Edges e;
    std::string id;
    int64_t now = 0;
    int level = 0;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("$var", 0) == 0) {
            // $var wire 1 ID NAME $end
            std::istringstream words(l);
            std::string var, wire, width, ident, name;
            words >> var >> wire >> width >> ident >> name;
            if (name == wire_name) id = ident;
        } else if (!l.empty() && l[0] == '#') {
            now = std::atoll(l.c_str() + 1);
        } else if (!id.empty() && !l.empty() && (l[0] == '0' || l[0] == '1') &&
                   l.substr(1) == id) {
            const int v = l[0] - '0';
            if (v == 1 && level == 0) e.rises.push_back(now);
            if (v == 0 && level == 1) e.falls.push_back(now);
            level = v;
        }
    }
    return e;
}

}  // namespace bench
