// The link's four lines, named once: the three the program drives (clock,
// data, strobe, as bits of a printer port's data register) and the one it
// reads (lock detect, a bit of the status register).  Every link maps these
// roles onto its own pins; the wire protocol and the screens speak of them
// by these names alone.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zrn {

namespace line {
inline constexpr uint8_t clock = 0x01;
inline constexpr uint8_t data = 0x02;
inline constexpr uint8_t strobe = 0x04;
inline constexpr uint8_t lock = 0x40;  // status register
// The three the program drives.
inline constexpr uint8_t outputs = clock | data | strobe;
}  // namespace line

// The roles in the order a link's wiring lists them ("clock=...,data=...,
// strobe=...,lock=...").
inline constexpr std::array<std::string_view, 4> line_roles{"clock", "data", "strobe", "lock"};

// Where each role is wired on a link: a line offset, a pin number; where
// it is wired when nothing else is said.
template <class T, T clock_at = T{}, T data_at = T{}, T strobe_at = T{}, T lock_at = T{}>
struct LineRoles {
    T clock = clock_at;
    T data = data_at;
    T strobe = strobe_at;
    T lock = lock_at;
    bool operator==(const LineRoles&) const = default;
    // In the order of line_roles.
    std::array<T, 4> in_order() const { return {clock, data, strobe, lock}; }
    static LineRoles from(const std::array<T, 4>& a) { return {a[0], a[1], a[2], a[3]}; }
};

}  // namespace zrn
