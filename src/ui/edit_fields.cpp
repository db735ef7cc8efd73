/*
 * Carries a pane cell's typed text into a setting: typed_text views the entry buffer in State, and
 * store_text converts that text and writes it through the target's member pointer.
 */
#include "ui/edit_fields.h"

#include <cstring>
#include <type_traits>

#include "core/convert.h"

namespace zrn {

// The view points into s.string, so use it before that buffer changes.
std::string_view typed_text(const State& s) {
    return {s.string.data(), strnlen(s.string.data(), s.string.size())};
}

bool store_text(State& s, const EditTarget& target, std::string_view text) {
    std::visit(
        [&](auto member) {
            using Member = decltype(member);
            // Resolved at compile time, since s.*member would not compile for std::monostate.
            if constexpr (std::is_same_v<Member, int16_t State::*>) {
                s.*member = to_int(text);
            } else if constexpr (std::is_same_v<Member, int32_t State::*>) {
                s.*member = to_long(text);
            } else if constexpr (std::is_same_v<Member, double State::*>) {
                s.*member = to_real(text);
            }
        },
        target.setting);
    return target.calculates;
}

}  // namespace zrn
