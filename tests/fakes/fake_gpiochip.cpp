// The emulated GPIO chip: the chip's descriptor and the interposed open,
// ioctl and close (and, preloaded, opendir).  See fake_gpiochip.h.

// The definitions of open and the others below stand in for the C library's
// own, so its inline checking wrappers must stay out of the way.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "fake_gpiochip_emulation.h"
#include "interpose.h"

namespace zrn::fake::chip {
namespace {

// The state file behind a path the program opens, if it is a chip's.
std::optional<std::string> state_of(const char* path) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    // A path a test registered wins, by exact match. The prefix match comes second and needs a
    // root: with root "/tmp/r", "/dev/gpiochip0" gives "/tmp/r/dev/gpiochip0".
    if (const auto it = r.chips.find(path); it != r.chips.end()) return it->second;
    if (!r.root.empty() && std::strncmp(path, "/dev/gpiochip", 13) == 0) return r.root + path;
    return std::nullopt;
}

// The ioctls on a chip's descriptor.
int chip_ioctl(const std::string& state, unsigned long request, void* arg) {
    switch (request) {
        case GPIO_GET_CHIPINFO_IOCTL: {
            const GpioChipCells c = read_chip_cells(state);
            gpiochip_info info{};
            std::memcpy(info.name, c.name, sizeof info.name);
            std::memcpy(info.label, c.label, sizeof info.label);
            info.lines = c.lines;
            *static_cast<gpiochip_info*>(arg) = info;
            log_call(state, "chipinfo");
            return 0;
        }
        case GPIO_V2_GET_LINEINFO_IOCTL: {
            auto& info = *static_cast<gpio_v2_line_info*>(arg);
            std::string call = "lineinfo ";
            call += std::to_string(info.offset);
            const GpioChipCells c = read_chip_cells(state);
            // Both limits count: the chip's own line count may exceed the cell array, so on a chip
            // set up with 100 lines, offset 70 still fails with EINVAL instead of reading past the
            // 64 cells.
            if (!all_zero(info.padding, sizeof info.padding) || info.offset >= c.lines ||
                info.offset >= chip_max_lines) {
                return fail(state, call, EINVAL);
            }
            const GpioLineCell& line = c.line[info.offset];
            // Kept aside because the next step zeroes the caller's whole struct, the offset with
            // it.
            const uint32_t offset = info.offset;
            info = gpio_v2_line_info{};
            info.offset = offset;
            std::memcpy(info.name, c.line_name[offset], sizeof info.name);
            info.flags = GPIO_V2_LINE_FLAG_INPUT;
            if (line_held(line)) {
                std::memcpy(info.consumer, line.consumer, sizeof info.consumer);
                // A line held through hold() has no stored flags, so it falls back to the input
                // flag set above and reads as USED and INPUT. A line with stored flags reports
                // those plus USED.
                info.flags = GPIO_V2_LINE_FLAG_USED | (line.flags != 0 ? line.flags : info.flags);
            }
            log_call(state, call);
            return 0;
        }
        case GPIO_V2_GET_LINE_IOCTL: {
            // Held across the whole request, so no other thread can open, close or request through
            // the registry halfway.
            const std::lock_guard lock(registry().mutex);
            return request_lines(state, *static_cast<gpio_v2_line_request*>(arg));
        }
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "ioctl 0x%lX", request);
            return fail(state, text, ENOTTY);
        }
    }
}

int emulated_open(OpenFn real, const char* path, int flags, int mode) {
    // Passed on before state_of, which searches with the path as a string and cannot take null.
    if (path == nullptr) return real(path, flags, mode);
    const auto state = state_of(path);
    if (!state) return real(path, flags, mode);
    // A chip that is not there is only that: nothing is logged beside it.
    const int fd = real(state->c_str(), O_RDWR | (flags & O_CLOEXEC), 0);
    if (fd < 0) return -1;
    // The state file did open, so its descriptor is given back first. It never entered chip_fds,
    // so the log shows the failed open and no close.
    if (const int error = read_chip_cells(*state).open_error) {
        real_close()(fd);
        return fail(*state, "open", error);
    }
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        // From here on, ioctl and close on this number are answered as the chip's.
        r.chip_fds[fd] = *state;
    }
    log_call(*state, "open");
    return fd;
}

int emulated_ioctl(int fd, unsigned long request, void* arg) {
    Registry& r = registry();
    std::optional<std::string> chip;
    {
        const std::lock_guard lock(r.mutex);
        // Answered with the mutex still held: emulated_close removes a request under the same
        // mutex, so the request cannot go away during the call.
        if (const auto it = r.requests.find(fd); it != r.requests.end())
            return request_ioctl(*it->second, request, arg);
        if (const auto it = r.chip_fds.find(fd); it != r.chip_fds.end()) chip = it->second;
    }
    // The path was copied out and the mutex released, because chip_ioctl takes that mutex itself
    // for a line request.
    if (chip) return chip_ioctl(*chip, request, arg);
    return real_ioctl()(fd, request, arg);
}

int emulated_close(int fd) {
    Registry& r = registry();
    std::optional<std::string> chip;
    Request* request = nullptr;
    {
        const std::lock_guard lock(r.mutex);
        if (const auto it = r.chip_fds.find(fd); it != r.chip_fds.end()) {
            chip = it->second;
            r.chip_fds.erase(it);
        }
        // The request is only told to stop here and stays in the table, which keeps it alive while
        // its watcher is joined below.
        if (const auto it = r.requests.find(fd); it != r.requests.end()) {
            request = it->second.get();
            request->stop = true;
        }
    }
    if (chip) log_call(*chip, "close");
    if (request != nullptr) {
        // The watcher is let finish before the request goes.
        if (request->watcher.joinable()) request->watcher.join();
        std::unique_ptr<Request> going;
        {
            const std::lock_guard lock(r.mutex);
            // Looked up afresh, since the mutex was free during the join and the table may have
            // changed. Ownership moves out, so end_request runs without the mutex.
            const auto it = r.requests.find(fd);
            going = std::move(it->second);
            r.requests.erase(it);
        }
        end_request(std::move(going));
    }
    // The real close comes last, once the tables have forgotten the number. The kernel may hand it
    // out again at once, and a later erase could then hit the new owner's entry.
    return real_close()(fd);
}

}  // namespace
}  // namespace zrn::fake::chip

namespace zrn::fake {

GpioChipDevice::GpioChipDevice(std::string path, const ChipSetup& setup)
    : GpioChipFile(std::move(path), setup) {
    chip::Registry& r = chip::registry();
    const std::lock_guard lock(r.mutex);
    // The parameter was moved into the base, so the path is read back through this->path(). The
    // base has already made the state file, which is also the path the program opens.
    r.chips[this->path()] = this->path();
}

GpioChipDevice::~GpioChipDevice() {
    chip::Registry& r = chip::registry();
    const std::lock_guard lock(r.mutex);
    // Done in the destructor's body, while the base and its path() still exist.
    r.chips.erase(path());
}

}  // namespace zrn::fake

using zrn::fake::ioctl_argument;
using zrn::fake::open_mode;
using zrn::fake::chip::emulated_open;

extern "C" {

ZRN_FAKE_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    // A caller passes a mode only with flags that can create a file, so the flags decide whether
    // the argument is read.
    const int mode = open_mode(flags, args);
    va_end(args);
    return emulated_open(zrn::fake::real_open(), path, flags, mode);
}

ZRN_FAKE_EXPORT int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int mode = open_mode(flags, args);
    va_end(args);
    return emulated_open(zrn::fake::real_open64(), path, flags, mode);
}

// __THROW matches the C library's own declaration, which a C++ redefinition has to agree with.
ZRN_FAKE_EXPORT int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list args;
    va_start(args, request);
    void* arg = ioctl_argument(args);
    va_end(args);
    return zrn::fake::chip::emulated_ioctl(fd, request, arg);
}

ZRN_FAKE_EXPORT int close(int fd) {
    return zrn::fake::chip::emulated_close(fd);
}

#ifdef ZRN_FAKE_PRELOAD
// The chips are looked for by listing /dev, which the root stands in for.
using OpendirFn = DIR* (*)(const char*);

ZRN_FAKE_EXPORT DIR* opendir(const char* name) {
    static const auto real = zrn::fake::next_definition<OpendirFn>("opendir");
    const std::string& root = zrn::fake::chip::registry().root;
    // Only the directory itself is redirected, in both spellings; "/dev/pts" stays real. The names
    // listed from the root are then opened as "/dev/gpiochipN", which state_of maps to the same
    // root.
    if (!root.empty() && (std::strcmp(name, "/dev") == 0 || std::strcmp(name, "/dev/") == 0)) {
        return real((root + "/dev").c_str());
    }
    return real(name);
}
#endif

}  // extern "C"
