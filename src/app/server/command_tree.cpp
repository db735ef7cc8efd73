/*
 * Turns command patterns into rows of nodes once, then looks up parsed headers among them. The
 * constructor makes one row for each pattern at the same index, and find hands the rows in that
 * order to match_from, which backtracks over optional nodes and gathers the suffixes. The first
 * row that fits wins, so the order of the patterns matters where two could spell the same header.
 */
#include "app/server/command_tree.h"

namespace zrn::server {
namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Tries to match header[h..] against nodes[n..]; collects suffixes on the way.
bool match_from(std::span<const TreeNode> nodes, std::size_t n, std::span<const Mnemonic> header,
                std::size_t h, std::vector<long>& suffixes) {
    if (n == nodes.size()) return h == header.size();
    const TreeNode& node = nodes[n];
    const std::size_t mark = suffixes.size();
    if (h < header.size()) {
        const Mnemonic& m = header[h];
        const bool named = m.name == node.short_form || m.name == node.long_form;
        // A node without # still takes the suffix 1: FREQ1 is FREQ, while FREQ2 does not match.
        if (named && (node.takes_suffix || !m.suffix || *m.suffix == 1)) {
            if (node.takes_suffix) suffixes.push_back(m.suffix.value_or(1));
            if (match_from(nodes, n + 1, header, h + 1, suffixes)) return true;
            // Takes back the suffix pushed above, so that the next attempt starts from the same
            // list.
            suffixes.resize(mark);
        }
    }
    // Left out, the node uses up no mnemonic: for "[SOURce#]:FREQuency" and the header FREQ,
    // suffix 1 is recorded and FREQ is then tried against the second node.
    if (node.optional) {
        if (node.takes_suffix) suffixes.push_back(1);
        if (match_from(nodes, n + 1, header, h, suffixes)) return true;
        suffixes.resize(mark);
    }
    return false;
}

}  // namespace

std::vector<TreeNode> compile_pattern(std::string_view pattern) {
    std::vector<TreeNode> nodes;
    std::size_t i = 0;
    while (i < pattern.size()) {
        TreeNode node;
        if (pattern[i] == '[') {
            node.optional = true;
            ++i;
        }
        if (i < pattern.size() && pattern[i] == ':') ++i;
        while (i < pattern.size() && pattern[i] != ':' && pattern[i] != '[' && pattern[i] != ']' &&
               pattern[i] != '#') {
            const char c = pattern[i++];
            if (c >= 'A' && c <= 'Z') node.short_form += c;
            node.long_form += upper(c);
        }
        if (i < pattern.size() && pattern[i] == '#') {
            node.takes_suffix = true;
            ++i;
        }
        if (node.optional) {
            // A bracket holds exactly one node, so "[A:B]" gives no nodes.
            if (i >= pattern.size() || pattern[i] != ']') return {};
            ++i;
        }
        // This also ends the loop on a stray ']', which nothing above steps over.
        if (node.long_form.empty()) return {};
        nodes.push_back(std::move(node));
    }
    return nodes;
}

CommandTree::CommandTree(std::span<const std::string_view> patterns) {
    for (std::string_view p : patterns) {
        Row row;
        if (!p.empty() && p.front() == '*') {
            row.common = true;
            TreeNode node;
            for (char c : p.substr(1))
                node.long_form += upper(c);
            node.short_form = node.long_form;
            row.nodes.push_back(std::move(node));
        } else {
            row.nodes = compile_pattern(p);
        }
        // A malformed pattern keeps its empty row, so that later indexes still agree with the
        // caller's list.
        rows_.push_back(std::move(row));
    }
}

std::optional<CommandTree::Found> CommandTree::find(bool common,
                                                    std::span<const Mnemonic> header) const {
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const Row& row = rows_[r];
        // An empty row has to be skipped: match_from would take it as matching an empty header.
        if (row.common != common || row.nodes.empty()) continue;
        std::vector<long> suffixes;
        if (match_from(row.nodes, 0, header, 0, suffixes)) return Found{r, std::move(suffixes)};
    }
    return std::nullopt;
}

}  // namespace zrn::server
