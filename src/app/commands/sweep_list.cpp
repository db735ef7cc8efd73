/*
 * Reads a sweep's hop list and turns it into hops in whole millihertz. The text is taken in whole
 * by read_list and then cut into lines and cells by parse_hops, which uses millihertz_of for the
 * frequency, the same conversion the range options go through. The first bad line ends the parse
 * with a message naming the list and the line, so a caller gets either all hops or none.
 */
#include "app/commands/sweep_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/commands/command.h"
#include "app/commands/settings_io.h"
#include "core/exact.h"
#include "core/printable.h"
#include "platform/files/regular_file.h"

namespace zrn::commands {

// The sign is taken off first and put back on the result, so the limit applies to the size alone.
// "-0.5" with 9 decimals gives -500000000.
std::optional<int64_t> millihertz_of(std::string_view text, int decimals) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    constexpr int64_t largest = 1'000'000'000'000'000;  // a million MHz
    const auto value = parse_scaled(text, decimals, largest);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

Result<std::string> read_list(const CliContext& c, std::string_view name) {
    constexpr std::size_t max_bytes = std::size_t{64} << 20;
    // The 64 MiB limit below applies to files only; standard input is read with no such bound
    // here.
    if (name == standard_stream) return read_standard_input(c, SIZE_MAX);
    const std::string shown = shown_name(name);
    auto opened = open_regular_file(file_path(c, name), O_RDONLY);
    if (!opened) return Failure{shown + ": cannot be opened: " + opened.error().reason()};
    const UniqueFd fd = std::move(*opened);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        // A signal that interrupts the read is no error, so the read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failure{shown + ": cannot be read: " + FileProblem{errno}.reason()};
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each append, so the text passes the limit by at most one buffer.
        if (text.size() > max_bytes) return Failure{shown + ": longer than 64 MiB"};
    }
    return text;
}

Result<std::vector<Hop>> parse_hops(std::string_view text, const std::string& shown) {
    std::vector<Hop> hops;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line end takes all the text left; otherwise the line end goes too,
        // so the loop always moves on.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before empty lines are skipped, so the number matches the line in the list.
        ++number;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        std::vector<std::string_view> cells;
        const auto apart = [](char ch) {
            return ch == ' ' || ch == '\t' || ch == ',' || ch == '\r';
        };
        // A run of separators counts as one, so "902.5, 20" gives two cells and a leading blank
        // gives no empty one.
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && apart(line[i]))
                ++i;
            const std::size_t from = i;
            while (i < line.size() && !apart(line[i]))
                ++i;
            if (i > from) cells.push_back(line.substr(from, i - from));
        }
        if (cells.empty()) continue;
        const std::string where = format("%s line %zu: ", shown.c_str(), number);
        if (cells.size() > 2)
            return Failure{where + "a frequency in MHz and a dwell in ms at most"};
        Hop hop;
        hop.line = number;
        const auto wanted = millihertz_of(cells[0], 9);
        // millihertz_of accepts a minus sign and zero, so both are refused here.
        if (!wanted || *wanted <= 0)
            return Failure{where +
                           "needs a frequency in MHz above 0 with at most 9 decimals, "
                           "not " +
                           printable(cells[0])};
        hop.wanted = *wanted;
        if (cells.size() == 2) {
            hop.dwell_ms = parse_ms(cells[1]);
            if (!hop.dwell_ms)
                return Failure{where + "needs a dwell in whole ms, not " + printable(cells[1])};
        }
        // Checked before the hop is added, so a list of exactly max_channels hops still passes.
        if (hops.size() >= static_cast<std::size_t>(max_channels))
            return Failure{where +
                           format("more than %lld hops", static_cast<long long>(max_channels))};
        hops.push_back(hop);
    }
    if (hops.empty()) return Failure{shown + ": no hops"};
    return hops;
}

}  // namespace zrn::commands
