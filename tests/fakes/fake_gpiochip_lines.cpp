// The emulated GPIO chip's line requests: the lines they hold, the values
// set and read on them, the edges of their inputs and the board behind the
// lines.  See fake_gpiochip.h.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_gpiochip_emulation.h"

namespace zrn::fake::chip {
namespace {

// An input's level: what a test drives it at, else the board's lock output
// on its lock line, else low.
int input_level(const GpioChipCells& c, uint32_t offset, Board* board) {
    const GpioLineCell& line = c.line[offset];
    if (line.driven >= 0) return line.driven != 0 ? 1 : 0;
    // No board exists before the first request on the chip, and an unwired lock line is -1, so
    // both are ruled out before the offset is compared.
    if (board != nullptr && c.board[3] >= 0 && offset == static_cast<uint32_t>(c.board[3])) {
        // The lock output depends on the time it is asked for, so two looks can differ with no
        // setting of values in between.
        const int64_t now_us = monotonic_us();
        return (board->sim.status(now_us) & line::lock) != 0 ? 1 : 0;
    }
    return 0;
}

// The flags in the shared cell decide the direction. An output reads back the level last set, even
// if a test drives that line; a line without the output flag goes through input_level.
int level_of(const GpioChipCells& c, uint32_t offset, Board* board) {
    const GpioLineCell& line = c.line[offset];
    if ((line.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) return line.level;
    return input_level(c, offset, board);
}

// Only looks a board up; request_lines is what makes one. The registry must be locked by the
// caller.
Board* board_of(const std::string& state) {
    const auto& boards = registry().boards;
    const auto it = boards.find(state);
    return it == boards.end() ? nullptr : it->second.get();
}

// Writes an event for every edge of r's watched lines since the last look.
// Called with the registry locked.
void emit_edges(Request& r) {
    const GpioChipCells c = read_chip_cells(r.state);
    Board* board = board_of(r.state);
    for (std::size_t i = 0; i < r.offsets.size(); ++i) {
        const uint64_t edges =
            r.flags[i] & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING);
        if (edges == 0) continue;
        const int now = input_level(c, r.offsets[i], board);
        // Looks are compared with looks, so a pulse that comes and goes between two of them leaves
        // no event.
        if (now == r.last[i]) continue;
        // The level is noted even when its edge is not wanted. With falling edges only, a line
        // going 0, 1, 0 stores the 1 silently and then reports the fall; without the store, the
        // fall would compare 0 with 0 and be lost.
        r.last[i] = now;
        const uint64_t wanted =
            now != 0 ? GPIO_V2_LINE_FLAG_EDGE_RISING : GPIO_V2_LINE_FLAG_EDGE_FALLING;
        if ((edges & wanted) == 0) continue;
        gpio_v2_line_event event{};
        event.timestamp_ns = static_cast<uint64_t>(monotonic_ns());
        event.id = now != 0 ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
        event.offset = r.offsets[i];
        // seqno counts over the whole request and line_seqno over one line, both from 1. After two
        // events on one line, the first on another has seqno 3 and line_seqno 1. A dropped event
        // has used its numbers, so the reader sees a gap.
        event.seqno = ++r.seqno;
        event.line_seqno = ++r.line_seqno[i];
        // A full pipe drops the event, as the kernel's full buffer does.
        [[maybe_unused]] const ssize_t written = ::write(r.events_in, &event, sizeof event);
    }
}

// Looks at the watched lines every millisecond until the request goes.
void watch(Request* r) {
    for (;;) {
        // The nap comes before the lock is taken, so that calls on the chip are not held up while
        // the watcher sleeps. The stop flag is read under the same lock.
        const timespec nap{0, 1'000'000};
        ::nanosleep(&nap, nullptr);
        const std::lock_guard lock(registry().mutex);
        if (r->stop) return;
        emit_edges(*r);
    }
}

constexpr uint64_t valid_flags =
    GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT |
    GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING | GPIO_V2_LINE_FLAG_OPEN_DRAIN |
    GPIO_V2_LINE_FLAG_OPEN_SOURCE | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
    GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED |
    GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;

// Refuses unknown bits, input together with output, and edges without the input flag. Flags of 0
// pass.
bool flags_go_together(uint64_t flags) {
    const bool in = (flags & GPIO_V2_LINE_FLAG_INPUT) != 0;
    const bool out = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
    const bool edges =
        (flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING)) != 0;
    return (flags & ~valid_flags) == 0 && !(in && out) && (!edges || in);
}

// The flags and initial value of line i of a request, by its attributes.
std::pair<uint64_t, int> line_config(const gpio_v2_line_config& config, std::size_t i) {
    uint64_t flags = config.flags;
    int value = 0;
    for (uint32_t a = 0; a < config.num_attrs; ++a) {
        const gpio_v2_line_config_attribute& attr = config.attrs[a];
        if ((attr.mask >> i & 1u) == 0) continue;
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS) flags = attr.attr.flags;
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
            value = static_cast<int>(attr.attr.values >> i & 1u);
    }
    return {flags, value};
}

std::string offset_list(const gpio_v2_line_request& req) {
    std::string out;
    // The second bound matters because the text is built before the count has been checked; a
    // count of 1000 still reads no further than the array.
    for (uint32_t i = 0; i < req.num_lines && i < GPIO_V2_LINES_MAX; ++i) {
        if (i > 0) out += ',';
        out += std::to_string(req.offsets[i]);
    }
    return out;
}

std::string levels_text(const Request& r, uint64_t mask, const GpioChipCells& c, Board* board) {
    std::string out;
    for (std::size_t i = 0; i < r.offsets.size(); ++i) {
        if ((mask >> i & 1u) == 0) continue;
        out += ' ';
        out += std::to_string(r.offsets[i]);
        out += '=';
        out += std::to_string(level_of(c, r.offsets[i], board));
    }
    return out;
}

// The board sees the levels of its clock, data and strobe lines, as a data
// register byte, whenever values are set.
void feed_board(const std::string& state, const GpioChipCells& c) {
    Board* board = board_of(state);
    // The lock line may be unwired, but without all of the other three the board is fed nothing.
    if (board == nullptr || c.board[0] < 0 || c.board[1] < 0 || c.board[2] < 0) return;
    uint8_t byte = 0;
    // The index in the wiring is the bit in the byte: clock 1, data 2, strobe 4. Clock and strobe
    // high with data low gives 5. Levels come from the cells, so lines outside the current request
    // count too.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto offset = static_cast<uint32_t>(c.board[i]);
        if (offset < chip_max_lines && c.line[offset].level != 0)
            byte = static_cast<uint8_t>(byte | 1u << i);
    }
    board->sim.on_write(byte, monotonic_us());
}

}  // namespace

// Made on first use and never destroyed: descriptors are closed until the
// very end of a process.
Registry& registry() {
    static Registry* const r = [] {
        auto* made = new Registry;
        // Read once, at first use; a later change of the variable has no effect, and an empty
        // value counts as unset.
        if (const char* root = std::getenv("ZRN_FAKE_GPIO_ROOT"); root != nullptr && *root) {
            made->root = root;
        }
        return made;
    }();
    return *r;
}

int fail(const std::string& state, const std::string& call, int error) {
    std::string said = call;
    said += " !";
    said += error_name(error);
    log_call(state, said);
    // Set last, since writing the log may itself change errno.
    errno = error;
    return -1;
}

bool all_zero(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// GPIO_V2_GET_LINE_IOCTL on a chip.  Called with the registry locked.
int request_lines(const std::string& state, gpio_v2_line_request& req) {
    std::string call = "request ";
    call += offset_list(req);
    // These bounds must hold before anything below runs: line_config indexes attrs up to
    // num_attrs, and the loops index offsets up to num_lines.
    if (req.num_lines == 0 || req.num_lines > GPIO_V2_LINES_MAX ||
        !all_zero(req.padding, sizeof req.padding) ||
        !all_zero(req.config.padding, sizeof req.config.padding) ||
        req.config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) {
        return fail(state, call, EINVAL);
    }
    auto r = std::make_unique<Request>();
    r->state = state;
    int error = 0;
    GpioChipCells after{};
    const bool read = with_cells<GpioChipCells>(state, [&](GpioChipCells& c) {
        // All offsets and flags are checked before any line is tested for being held, so a bad
        // line gives EINVAL even when another is busy. It also keeps the cell indexes below within
        // the array.
        for (uint32_t i = 0; i < req.num_lines && error == 0; ++i) {
            const uint32_t offset = req.offsets[i];
            if (offset >= c.lines || offset >= chip_max_lines) error = EINVAL;
            if (error == 0 && !flags_go_together(line_config(req.config, i).first)) error = EINVAL;
        }
        for (uint32_t i = 0; i < req.num_lines && error == 0; ++i) {
            // A line whose holding process has died is not held, so it can be taken over here.
            if (line_held(c.line[req.offsets[i]])) error = EBUSY;
            // No cell is marked yet during this pass, so a line named twice shows up only by
            // comparing offsets: in 17,27,17 the third matches the first.
            for (uint32_t j = 0; j < i && error == 0; ++j) {
                if (req.offsets[j] == req.offsets[i]) error = EBUSY;
            }
        }
        // Nothing has been changed up to here, so a refused request takes none of its lines.
        if (error != 0) return false;
        for (uint32_t i = 0; i < req.num_lines; ++i) {
            const auto [flags, value] = line_config(req.config, i);
            GpioLineCell& line = c.line[req.offsets[i]];
            line.holder = ::getpid();
            line.flags = flags;
            // The consumer name may fill its array with no terminating zero, hence the bounded
            // length.
            copy_name(
                line.consumer,
                req.consumer[0] != '\0'
                    ? std::string_view(req.consumer, strnlen(req.consumer, sizeof req.consumer))
                    : std::string_view("?"));
            if ((flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) line.level = static_cast<int8_t>(value);
            r->offsets.push_back(req.offsets[i]);
            r->flags.push_back(flags);
        }
        after = c;
        return true;
    });
    if (!read) return fail(state, call, EIO);
    if (error != 0) return fail(state, call, error);

    // The board must exist before the starting levels are read below. Later requests on the same
    // chip find it again, with its state.
    auto& board = registry().boards[state];
    if (!board) board = std::make_unique<Board>();
    // The reading end becomes the program's descriptor. The writing end is made non-blocking
    // because emit_edges writes with the registry locked, and a full pipe would otherwise stall
    // every other call.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(state, call, errno);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    r->events_in = ends[1];
    // Starting from the present levels keeps a line that is already high from reporting a rise at
    // the first look.
    for (const uint32_t offset : r->offsets)
        r->last.push_back(input_level(after, offset, board.get()));
    r->line_seqno.assign(r->offsets.size(), 0);
    // The plain pointer stays good when the unique_ptr moves into the map, as the object itself
    // does not move. The caller holds the registry lock, so the watcher cannot look at the request
    // before it is registered.
    Request* watched = r.get();
    r->watcher = quiet_thread(watch, watched);
    registry().requests[ends[0]] = std::move(r);
    req.fd = ends[0];
    log_call(state, call);
    return 0;
}

// GPIO_V2_LINE_SET_VALUES_IOCTL and GPIO_V2_LINE_GET_VALUES_IOCTL on a
// request.  Called with the registry locked.
int request_ioctl(Request& r, unsigned long request, void* arg) {
    auto& values = *static_cast<gpio_v2_line_values*>(arg);
    // Keeps only bits that stand for a line: four lines give 16 - 1 = 15. A shift by 64 would be
    // undefined, so 64 lines take 0 - 1, which wraps to all ones.
    const uint64_t mask =
        values.mask & ((r.offsets.size() < 64 ? uint64_t{1} << r.offsets.size() : uint64_t{0}) - 1);
    switch (request) {
        case GPIO_V2_LINE_SET_VALUES_IOCTL: {
            int error = values.mask == 0 ? EINVAL : 0;
            GpioChipCells after{};
            with_cells<GpioChipCells>(r.state, [&](GpioChipCells& c) {
                // Every selected line is checked before any is set, so one input in the mask
                // leaves all levels unchanged.
                for (std::size_t i = 0; i < r.offsets.size() && error == 0; ++i) {
                    if ((mask >> i & 1u) != 0 && (r.flags[i] & GPIO_V2_LINE_FLAG_OUTPUT) == 0)
                        error = EPERM;
                }
                if (error != 0) return false;
                for (std::size_t i = 0; i < r.offsets.size(); ++i) {
                    if ((mask >> i & 1u) != 0)
                        c.line[r.offsets[i]].level = static_cast<int8_t>(values.bits >> i & 1u);
                }
                after = c;
                return true;
            });
            if (error != 0) return fail(r.state, "set", error);
            // The board takes the new levels before emit_edges runs, so a change of its lock line
            // caused by this write is reported at once and not at the watcher's next look.
            feed_board(r.state, after);
            log_call(r.state,
                     std::string("set").append(levels_text(r, mask, after, board_of(r.state))));
            emit_edges(r);
            return 0;
        }
        case GPIO_V2_LINE_GET_VALUES_IOCTL: {
            if (values.mask == 0) return fail(r.state, "get", EINVAL);
            // Edges are queued before the levels are read, so a change noticed here has its event
            // in the pipe by the time the call returns.
            emit_edges(r);
            const GpioChipCells c = read_chip_cells(r.state);
            Board* board = board_of(r.state);
            values.bits = 0;
            for (std::size_t i = 0; i < r.offsets.size(); ++i) {
                if ((mask >> i & 1u) != 0 && level_of(c, r.offsets[i], board) != 0)
                    values.bits |= uint64_t{1} << i;
            }
            log_call(r.state, std::string("get").append(levels_text(r, mask, c, board)));
            return 0;
        }
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "ioctl 0x%lX", request);
            return fail(r.state, text, ENOTTY);
        }
    }
}

// The levels stay as they were, as the kernel leaves them.
void end_request(std::unique_ptr<Request> r) {
    // The stop flag must be set before this call, or the join never ends. The registry must not be
    // locked by the caller either, as the watcher needs the lock to see the flag.
    if (r->watcher.joinable()) r->watcher.join();
    // Closed only after the join, since the watcher may write to it until then.
    real_close()(r->events_in);
    with_cells<GpioChipCells>(r->state, [&](GpioChipCells& c) {
        for (const uint32_t offset : r->offsets) {
            GpioLineCell& line = c.line[offset];
            // A line that a test has meanwhile given to another consumer has holder -1 and is left
            // to it.
            if (line.holder != ::getpid()) continue;
            line.holder = 0;
            line.flags = 0;
            std::memset(line.consumer, 0, sizeof line.consumer);
        }
        return true;
    });
    log_call(r->state, "release");
}

}  // namespace zrn::fake::chip
