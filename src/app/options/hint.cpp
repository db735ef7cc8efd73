// The hint at the option an unknown one means.
#include <algorithm>
#include <vector>

#include "app/options/arguments.h"

namespace zrn {
namespace {

// The number of single-character edits, a swap of two neighbours counted
// as one, that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The one name the test picks out, or nothing when none or several do.
template <class Picks>
std::optional<std::string_view> only(const std::vector<std::string_view>& names, Picks picks) {
    std::optional<std::string_view> found;
    for (const std::string_view n : names) {
        if (!picks(n)) continue;
        if (found) return std::nullopt;
        found = n;
    }
    return found;
}

}  // namespace

std::optional<std::string_view> option_hint(std::string_view name,
                                            std::optional<std::string_view> value,
                                            const OptionTable& table) {
    if (!name.starts_with("--")) return std::nullopt;
    // Every name once (a table lists some twice, for their entries), and
    // --help, which every level takes.
    std::vector<std::string_view> names{"--help"};
    std::vector<std::string_view> flags;
    for (const OptionRow& row : table.rows) {
        if (row.name.empty() || std::find(names.begin(), names.end(), row.name) != names.end())
            continue;
        names.push_back(row.name);
        if (row.takes == Takes::nothing) flags.push_back(row.name);
    }
    if (value) {
        if (const auto flag =
                only(flags, [&](std::string_view f) { return f.substr(2) == *value; }))
            return flag;
    }
    if (name.size() > 2) {
        if (const auto begun = only(names, [&](std::string_view n) { return n.starts_with(name); }))
            return begun;
    }
    // The nearest name, if it is near for its length and nearer than any other.
    const std::string_view typed = name.substr(2);
    std::optional<std::string_view> nearest;
    std::size_t best = 0;
    bool tied = false;
    for (const std::string_view n : names) {
        const std::size_t d = edit_distance(typed, n.substr(2));
        if (d > std::max<std::size_t>(1, (n.size() - 2) / 3)) continue;
        if (!nearest || d < best) {
            nearest = n, best = d, tied = false;
        } else if (d == best) {
            tied = true;
        }
    }
    if (tied) return std::nullopt;
    return nearest;
}

}  // namespace zrn
