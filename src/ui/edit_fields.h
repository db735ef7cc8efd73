// The value cells of the pane editors: which setting the text typed into a
// cell goes to, converted how, and whether leaving the editor then runs the
// pane's calculation.  Each editor keeps one table of its cells, found by
// the cursor's position (column, row) in the pane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/state.h"

namespace zrn {

// The setting a cell's text is stored in.  Its type is the conversion: a
// 16-bit setting by to_int, a 32-bit one by to_long, a real by to_real.
// std::monostate: the cell holds no setting, and its text is dropped.
using CellSetting =
    std::variant<std::monostate, int16_t State::*, int32_t State::*, double State::*>;

struct EditTarget {
    CellSetting setting;
    bool calculates = false;  // the pane's calculation depends on it
};

struct EditField {
    int column;
    int row;
    EditTarget target;
};

// The entry of a table of cells at (column, row), or nullptr.
template <typename Field, std::size_t N>
const Field* field_at(const Field (&fields)[N], int column, int row) {
    for (const Field& f : fields) {
        if (f.column == column && f.row == row) return &f;
    }
    return nullptr;
}

// The text last typed into a cell.
std::string_view typed_text(const State& s);

// Converts text for the target's setting and stores it there; returns
// whether the pane's calculation depends on it.
bool store_text(State& s, const EditTarget& target, std::string_view text);

}  // namespace zrn
