#include "app/commands/sweep_row.h"

#include <string_view>
#include <variant>

#include "app/commands/command.h"
#include "app/synth/lock_watch.h"
#include "core/exact.h"

namespace zrn::commands {

using synth::lock_ms_text;

namespace {

// Millihertz as MHz with six decimals, or more where a finer step needs them.
std::string mhz_cell(int64_t millihertz) {
    std::string text = decimal_text(Ratio{millihertz, 1}, 9, 9);
    while (text.size() > 7 && text.back() == '0' && text[text.size() - 7] != '.')
        text.pop_back();
    return text;
}

// Millihertz as a ratio, in a unit of per_unit millihertz.
double ratio_value(const Ratio& millihertz, double per_unit) {
    return static_cast<double>(millihertz.num) / static_cast<double>(millihertz.den) / per_unit;
}

// A cell: empty, yes or no, a whole number, or a decimal as the CSV shows it
// and, where the CSV rounds it, the value at full precision for the JSON
// (otherwise the JSON number is read from the text).
struct Decimal {
    std::string text;
    std::optional<double> exact{};
};
// A cell that the JSON leaves out and the CSV leaves empty: the lock of a
// channel that was not sent.
struct Unasked {};
using Cell = std::variant<std::monostate, bool, int64_t, Decimal, Unasked>;

// Calls put(name, cell) for each column of the row, in the header's order.
template <class Put>
void row_cells(const SweepRow& r, SweepColumns k, Put put) {
    const auto& c = r.counts;
    const auto count = [&](int64_t SweepCounts::*field) { return c ? Cell{(*c).*field} : Cell{}; };
    put("wanted_mhz", Cell{Decimal{mhz_cell(r.wanted)}});
    if (k.sa7025) {
        put("nm1", count(&SweepCounts::nm1));
        put("nm2", count(&SweepCounts::nm2));
        put("nm3", count(&SweepCounts::nm3));
    } else {
        put("n", count(&SweepCounts::n));
    }
    put("nf", count(&SweepCounts::nf));
    const bool read_back = c && c->programmed_mhz;
    put("programmed_mhz",
        read_back ? Cell{Decimal{format("%.6f", *c->programmed_mhz), *c->programmed_mhz}} : Cell{});
    put("error_hz", read_back ? Cell{Decimal{format("%.3f", c->error_hz), c->error_hz}} : Cell{});
    put("fits", c ? Cell{c->fits} : Cell{});
    put("solved", Cell{r.solved});
    if (k.sending) {
        put("locked", r.locked ? Cell{*r.locked} : Cell{Unasked{}});
        put("lock_ms", r.lock_us ? Cell{Decimal{lock_ms_text(*r.lock_us)}} : Cell{});
    }
    const auto& n = r.nearest;
    put("nearest_mhz",
        n ? Cell{Decimal{decimal_text(n->achieved, 9, 6), ratio_value(n->achieved, 1e9)}} : Cell{});
    put("nearest_error_hz",
        n ? Cell{Decimal{decimal_text(n->error, 3, 3), ratio_value(n->error, 1e3)}} : Cell{});
}

}  // namespace

std::string csv_header(SweepColumns k) {
    std::string line;
    row_cells(SweepRow{}, k, [&](std::string_view name, const Cell&) {
        if (!line.empty()) line += ',';
        line += name;
    });
    return line;
}

std::string csv_row(const SweepRow& r, SweepColumns k) {
    std::string line;
    bool first = true;
    row_cells(r, k, [&](std::string_view, const Cell& cell) {
        if (!first) line += ',';
        first = false;
        if (const auto* yes = std::get_if<bool>(&cell)) {
            line += *yes ? "yes" : "no";
        } else if (const auto* whole = std::get_if<int64_t>(&cell)) {
            line += std::to_string(*whole);
        } else if (const auto* decimal = std::get_if<Decimal>(&cell)) {
            line += decimal->text;
        }
    });
    return line;
}

Json json_row(const SweepRow& r, SweepColumns k) {
    Json object = Json::object();
    row_cells(r, k, [&](std::string_view name, const Cell& cell) {
        if (std::holds_alternative<Unasked>(cell)) return;
        Json& value = object[std::string(name)];
        if (const auto* yes = std::get_if<bool>(&cell)) {
            value = *yes;
        } else if (const auto* whole = std::get_if<int64_t>(&cell)) {
            value = *whole;
        } else if (const auto* decimal = std::get_if<Decimal>(&cell)) {
            value = decimal->exact ? *decimal->exact : std::stod(decimal->text);
        } else {
            value = nullptr;
        }
    });
    return object;
}

}  // namespace zrn::commands
