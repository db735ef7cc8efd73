// The command tree: each command a pattern in the SCPI manuals' notation,
// "[SOURce#]:FREQuency[:CW]" (capitals the short form, the whole word the
// long form, brackets an optional node, # a node that takes a numeric
// suffix) or "*IDN" for a common command, and a header found among them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/scpi_parser.h"

namespace zrn::server {

struct TreeNode {
    std::string long_form;   // in capitals
    std::string short_form;  // the capitals of the pattern
    bool optional = false;
    bool takes_suffix = false;
};

// The nodes of a pattern; a malformed pattern is a programming error, and
// gives no nodes.
std::vector<TreeNode> compile_pattern(std::string_view pattern);

class CommandTree {
  public:
    explicit CommandTree(std::span<const std::string_view> patterns);

    struct Found {
        std::size_t row = 0;
        // The suffix of each suffix node in the pattern, in order: as given,
        // or 1 for a node left out or given without one.
        std::vector<long> suffixes;
    };

    // The row whose pattern the header spells, if any.  Each mnemonic must
    // be the node's short or long form, whatever the case.
    std::optional<Found> find(bool common, std::span<const Mnemonic> header) const;

  private:
    struct Row {
        bool common = false;
        std::vector<TreeNode> nodes;
    };
    std::vector<Row> rows_;
};

}  // namespace zrn::server
