/*
 * Turns trace text into a Trace in one pass, refusing lines it does not expect. read_lines() feeds
 * whole lines to a Reader, as header until the definitions end and as body after. Changes alter a
 * picture of the port's lines, and each new time first hands the finished picture to the wire
 * decoder, which says when a word is complete. finish() must come last, and once, since it moves
 * the result out. parse() and parse_so_far() differ only in whether an unfinished trace is an
 * error.
 */
#include "support/vcd.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "core/lines.h"
#include "support/files.h"

namespace zrn::test::vcd {
namespace {

[[noreturn]] void refuse(std::size_t number, std::string_view line, const char* why) {
    throw std::runtime_error("trace line " + std::to_string(number) + " '" + std::string(line) +
                             "': " + why);
}

// The data-register bit of the wire with this name; 0 for lock detect,
// which is no data line.
uint8_t data_bit_of(const std::string& name) {
    if (name == line_roles[0]) return line::clock;
    if (name == line_roles[1]) return line::data;
    if (name == line_roles[2]) return line::strobe;
    return 0;
}

class Reader {
  public:
    void header_line(std::size_t number, std::string_view line) {
        if (!line.starts_with('$')) refuse(number, line, "not a definition");
        t_.header.append(line).push_back('\n');
        constexpr std::string_view var = "$var wire 1 ";
        if (line.starts_with(var)) {
            const std::string_view rest = line.substr(var.size());
            const auto space = rest.find(' ');
            if (space != 1 || !rest.ends_with(" $end")) refuse(number, line, "not a wire");
            // The identifier is one character. From "! clock $end" (12 characters) the name is the
            // 12 - 2 - 5 = 5 characters after the identifier and its space: "clock".
            const std::string name(rest.substr(2, rest.size() - 2 - 5));
            if (name.empty() || !t_.names.emplace(rest[0], name).second)
                refuse(number, line, "a wire without a name, or declared twice");
            bits_[rest[0]] = data_bit_of(name);
            lock_id_ = name == line_roles[3] ? rest[0] : lock_id_;
        }
        if (line == "$enddefinitions $end") in_body_ = true;
    }

    void body_line(std::size_t number, std::string_view line) {
        if (line.starts_with('#')) {
            int64_t time = 0;
            const auto [end, error] =
                std::from_chars(line.data() + 1, line.data() + line.size(), time);
            // The number must fill the line: for "#2x0" from_chars stops at the x, and a bare "#"
            // has no digits.
            if (error != std::errc{} || end != line.data() + line.size() || line.size() == 1)
                refuse(number, line, "not a time");
            if (time < now_) refuse(number, line, "a time before the one ahead of it");
            // The changes read so far belong to the old time, so they are fed to the decoder
            // before now_ moves on.
            latch();
            now_ = time;
            timed_ = true;
        } else if (line == "$dumpvars") {
            if (dump_ != Dump::none) refuse(number, line, "initial values given twice");
            dump_ = Dump::open;
        } else if (line == "$end") {
            if (dump_ != Dump::open) refuse(number, line, "an end of nothing");
            dump_ = Dump::closed;
        } else {
            if (line.size() != 2 || (line[0] != '0' && line[0] != '1'))
                refuse(number, line, "not a change of a wire");
            if (!t_.names.contains(line[1])) refuse(number, line, "a change of an undeclared wire");
            if (!timed_) refuse(number, line, "a change before any time");
            change(line[0], line[1]);
        }
    }

    bool in_body() const { return in_body_; }

    Trace finish(bool whole_lines) {
        // No later time follows the last group of changes, so it is fed here.
        latch();
        t_.pending_bits = decoder_.pending();
        t_.lines_at_end = lines_;
        t_.complete = whole_lines && in_body_ && dump_ == Dump::closed;
        return std::move(t_);
    }

  private:
    void change(char level, char id) {
        t_.changes.push_back({now_, level, id});
        const bool high = level == '1';
        const uint8_t bit = bits_[id];
        // Lock detect has bit 0, so its changes leave lines_ as it was.
        lines_ = static_cast<uint8_t>(high ? lines_ | bit : lines_ & ~bit);
        if (bit == line::strobe && high) strobe_rose_ = now_;
        if (bit == line::strobe && !high) {
            t_.last_strobe_fall_us = now_;
            // The word was latched when this later time began, so it is already the last one. A
            // strobe that rises at 70 and falls at 80 gives 10.
            if (!t_.words.empty()) t_.words.back().strobe_high_us = now_ - strobe_rose_;
        }
        if (id == lock_id_ && high) {
            if (t_.lock_rises.empty()) t_.lock_rose_us = now_;
            t_.lock_rises.push_back(now_);
        }
    }

    // The changes under one time are one write of the port.
    void latch() {
        if (const auto w = decoder_.feed(lines_)) t_.words.push_back({w->bits, w->count, now_, 0});
    }

    enum class Dump { none, open, closed };
    Trace t_;
    std::map<char, uint8_t> bits_;
    char lock_id_ = 0;
    wire::Decoder decoder_;
    uint8_t lines_ = 0;
    int64_t now_ = 0, strobe_rose_ = 0;
    bool in_body_ = false, timed_ = false;
    Dump dump_ = Dump::none;
};

Trace read_lines(std::string_view text, bool partial) {
    Reader reader;
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) break;  // cut off in the middle of a line
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++number;
        if (reader.in_body()) {
            reader.body_line(number, line);
        } else {
            reader.header_line(number, line);
        }
    }
    if (!partial && !reader.in_body())
        throw std::runtime_error("the trace's definitions do not end");
    // Text left over is the cut-off line the loop stopped at; it makes the trace incomplete, so
    // parse() refuses it.
    Trace t = reader.finish(text.empty());
    if (!partial && !t.complete) throw std::runtime_error("the trace is not complete");
    return t;
}

}  // namespace

std::map<std::string, char> Trace::levels_at_end() const {
    std::map<std::string, char> levels;
    // Changes are in file order, so the last level of a wire wins. at() finds each identifier of a
    // parsed trace, as body_line() refuses undeclared ones.
    for (const Change& c : changes)
        levels[names.at(c.id)] = c.level;
    return levels;
}

Trace parse(std::string_view text) {
    return read_lines(text, false);
}

Trace parse_so_far(std::string_view text) {
    return read_lines(text, true);
}

Trace read_trace(const std::filesystem::path& file) {
    const std::string text = read_file(file);
    try {
        return parse(text);
    } catch (const std::runtime_error& e) {
        // The file's name is put ahead here because parse() sees only the text and cannot give it.
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

}  // namespace zrn::test::vcd
