// Text helpers of the links' wiring parsers and messages.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/lines.h"
#include "core/result.h"

namespace zrn {

// Text from parts, appended one after the other.
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    ((out += parts), ...);
    return out;
}

// Where a link's wiring names its lines, as given: nothing where a role is
// not named.
template <class T>
using NamedLines = std::array<std::optional<T>, line_roles.size()>;

// "clock=V,data=V,strobe=V,lock=V": any of the roles, in any order, each at
// most once, each value read by value (nothing when it is no such value),
// or why the list is no such text.  form is the link's whole syntax and
// wants what a value must be ("a line number"), for the messages.
template <class T, class ReadValue>
Result<NamedLines<T>> parse_line_list(std::string_view list, std::string_view form,
                                      std::string_view wants, ReadValue value) {
    NamedLines<T> named;
    bool more = true;
    while (more) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        more = comma != std::string_view::npos;
        if (more) list.remove_prefix(comma + 1);
        const std::size_t equals = item.find('=');
        const auto at = std::find(line_roles.begin(), line_roles.end(), item.substr(0, equals));
        if (at == line_roles.end() || equals == std::string_view::npos)
            return Failure{cat("\"", item, "\" names no line of the link: write ", form)};
        const std::string_view given = item.substr(equals + 1);
        const std::optional<T> read = value(given);
        if (!read) return Failure{cat("the ", *at, " line needs ", wants, ", not \"", given, "\"")};
        auto& slot = named[static_cast<std::size_t>(at - line_roles.begin())];
        if (slot) return Failure{cat("the ", *at, " line is given twice")};
        slot = read;
    }
    return named;
}

// The role before i that is wired where role i is, if any.
template <class T>
std::optional<std::size_t> shared_with(const std::array<T, line_roles.size()>& where,
                                       std::size_t i) {
    for (std::size_t j = 0; j < i; ++j) {
        if (where[j] == where[i]) return j;
    }
    return std::nullopt;
}

}  // namespace zrn
