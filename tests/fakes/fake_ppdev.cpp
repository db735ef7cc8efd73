// The emulated ppdev device: the interposed open, ioctl and close, and the
// test-side helpers.  See fake_ppdev.h.

// The definitions of open and the others below stand in for the C library's
// own, so its inline checking wrappers must stay out of the way.
#undef _FORTIFY_SOURCE
#include "fake_ppdev.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "interpose.h"
#include "sim/sim_board.h"

namespace zrn::fake {
namespace {

// A descriptor open on an emulated device.  The program's descriptor is an
// eventfd that stands for the interrupt count; the device's cells are read
// and written through a descriptor of the state file kept here.
struct Opened {
    std::string state;  // the device's state file
    std::string id;     // the opener, as logged
    int state_fd = -1;  // on the state file, for its cells and the claim's lock
    bool claimed = false;
    // A claim on this descriptor was interrupted while it waited.  The
    // kernel has left the descriptor's device on the port's wait list, and
    // queues it a second time on the next claim, which corrupts the list:
    // the port is claimed again only through a descriptor opened anew.
    bool claim_interrupted = false;
    unsigned interrupts = 0;  // counted and not yet cleared
    int level = -1;           // nAck when last looked at, while claimed
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::string> devices;  // path opened -> state file
    std::string root;                            // ZRN_FAKE_PPDEV_ROOT, when preloaded
    std::map<int, Opened> opened;                // by descriptor
    // The boards wired to devices, by state file, made on their first write.
    std::map<std::string, std::unique_ptr<SimBoard>> boards;
    int serial = 0;
    int changes = -1;  // inotify on the open devices' state files, once watching
};

void lock_for_fork();
void unlock_after_fork();
void unlock_in_child();

// Made on first use and never destroyed: descriptors are closed until the
// very end of a process.  A fork waits for the registry to be free, so
// that the child gets it whole; the child has no watcher.
Registry& registry() {
    static Registry* const r = [] {
        auto* made = new Registry;
        pthread_atfork(lock_for_fork, unlock_after_fork, unlock_in_child);
        if (const char* root = std::getenv("ZRN_FAKE_PPDEV_ROOT"); root != nullptr && *root) {
            made->root = root;
            for (int i = 0; i < 3; ++i) {
                const std::string device = "/dev/parport" + std::to_string(i);
                made->devices[device] = made->root + device;
            }
        }
        return made;
    }();
    return *r;
}

void lock_for_fork() {
    registry().mutex.lock();
}

void unlock_after_fork() {
    registry().mutex.unlock();
}

void unlock_in_child() {
    Registry& r = registry();
    if (r.changes >= 0) real_close()(r.changes);
    r.changes = -1;
    r.mutex.unlock();
}

void log_call(const Opened& o, const std::string& call) {
    append_line(o.state + ".log", o.id + " " + call);
}

uint8_t read_cell(int fd, long at) {
    unsigned char value = 0;
    if (::pread(fd, &value, 1, at) != 1) return 0;
    return value;
}

std::optional<Opened> find(int fd) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    const auto it = r.opened.find(fd);
    if (it == r.opened.end()) return std::nullopt;
    return it->second;
}

// Runs work(registry, the opener behind fd) with the registry locked; the
// opener is null once fd has been closed.
template <class Work>
auto locked(int fd, Work&& work) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    const auto it = r.opened.find(fd);
    return work(r, it == r.opened.end() ? nullptr : &it->second);
}

// The board behind a device, when one is wired to it; made on first use.
// Called with the registry locked.
SimBoard* board_of(Registry& r, const Opened& o) {
    if (read_cell(o.state_fd, cell::board) == 0) return nullptr;
    std::unique_ptr<SimBoard>& board = r.boards[o.state];
    if (!board) board = std::make_unique<SimBoard>();
    return board.get();
}

// Puts what the board has decoded next to the state file, whole: a reader
// in another process sees the last description or the one before.
void describe_board(const std::string& state, const SimBoard& board) {
    const std::string text = board.describe();
    const std::string done = state + ".board";
    const std::string fresh = done + ".new";
    const int fd = real_open()(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    real_close()(fd);
    if (whole) std::rename(fresh.c_str(), done.c_str());
}

// The data lines change: the board behind them, if any, takes the write.
// Called with the registry locked.
void drive_board(Registry& r, const Opened& o, uint8_t value) {
    SimBoard* board = board_of(r, o);
    if (board == nullptr) return;
    const int words = board->words_latched() + board->words_rejected();
    board->on_write(value, monotonic_us());
    if (board->words_latched() + board->words_rejected() != words) describe_board(o.state, *board);
}

// The input pins at their status-register bits: nAck from the board when
// one is wired to the port, as set by the test otherwise.  Called with the
// registry locked.
uint8_t input_pins(Registry& r, const Opened& o) {
    const uint8_t pins = read_cell(o.state_fd, cell::pins);
    SimBoard* board = board_of(r, o);
    if (board == nullptr) return pins;
    const uint8_t lock_line = board->status(monotonic_us()) & line::lock;
    return static_cast<uint8_t>((pins & ~nack_pin) | (lock_line != 0 ? nack_pin : 0));
}

// Looks at nAck for the opener behind fd, while it holds the claim: an edge
// the port interrupts on, with the enable set, is counted, and the
// descriptor turns readable.  A removed port interrupts no more.  Called
// with the registry locked.
void look_at_line(Registry& r, int fd, Opened& o) {
    if (!o.claimed) return;
    const bool vanished = read_cell(o.state_fd, cell::vanished) != 0;
    const int level = !vanished && (input_pins(r, o) & nack_pin) != 0 ? 1 : 0;
    const int before = o.level;
    o.level = level;
    if (before < 0 || level == before || vanished) return;
    if ((read_cell(o.state_fd, cell::control) & interrupt_enable) == 0) return;
    const auto irq = static_cast<Irq>(read_cell(o.state_fd, cell::irq));
    if (irq != (level != 0 ? Irq::rising : Irq::falling)) return;
    ++o.interrupts;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

// A board behind a claimed port is settling: its lock line will change with
// no call to tell of it.  Called with the registry locked.
bool settling(Registry& r) {
    const int64_t now = monotonic_us();
    for (const auto& [fd, o] : r.opened) {
        if (!o.claimed) continue;
        const auto it = r.boards.find(o.state);
        if (it == r.boards.end()) continue;
        SimBoard& board = *it->second;
        if (board.decoded().lockable && !board.locked(now)) return true;
    }
    return false;
}

// The watcher: looks at every claimed port's line whenever a state file
// changes, and every millisecond while a board settles; otherwise it sleeps.
void watch(int changes) {
    Registry& r = registry();
    for (;;) {
        bool busy = false;
        {
            const std::lock_guard lock(r.mutex);
            for (auto& [fd, o] : r.opened)
                look_at_line(r, fd, o);
            busy = settling(r);
        }
        pollfd ready{changes, POLLIN, 0};
        ::poll(&ready, 1, busy ? 1 : -1);
        alignas(inotify_event) char events[4096];
        while (::read(changes, events, sizeof events) > 0) {
        }
    }
}

// Starts the watcher, once in a process.  Called with the registry locked.
void start_watching(Registry& r) {
    if (r.changes >= 0) return;
    r.changes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (r.changes < 0) return;
    for (const auto& [fd, o] : r.opened)
        ::inotify_add_watch(r.changes, o.state.c_str(), IN_MODIFY);
    quiet_thread(watch, r.changes).detach();
}

// A path to read in place of one under /proc/sys/dev/parport, if any.
std::optional<std::string> proc_path(const char* path) {
    const Registry& r = registry();
    if (r.root.empty() || std::strncmp(path, "/proc/sys/dev/parport/", 22) != 0) {
        return std::nullopt;
    }
    return r.root + path;
}

int emulated_open(OpenFn real, const char* path, int flags, int mode) {
    if (path == nullptr) return real(path, flags, mode);
    std::string state;
    Opened o;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        const auto it = r.devices.find(path);
        if (it != r.devices.end()) {
            state = it->second;
            o.id = std::to_string(getpid()) + "." + std::to_string(++r.serial);
        }
    }
    if (state.empty()) {
        if (const auto moved = proc_path(path)) return real(moved->c_str(), flags, mode);
        return real(path, flags, mode);
    }
    o.state = state;
    o.state_fd = real(state.c_str(), O_RDWR | O_CLOEXEC, 0);
    int error = o.state_fd < 0 ? errno : read_cell(o.state_fd, cell::open_error);
    int fd = -1;
    if (error == 0) {
        fd = ::eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) != 0 ? EFD_CLOEXEC : 0));
        if (fd < 0) error = errno;
    }
    if (error != 0) {
        if (o.state_fd >= 0) real_close()(o.state_fd);
        log_call(o, "open !" + error_name(error));
        errno = error;
        return -1;
    }
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        r.opened[fd] = o;
        if (r.changes >= 0) ::inotify_add_watch(r.changes, state.c_str(), IN_MODIFY);
    }
    log_call(o, "open");
    return fd;
}

int fail(const Opened& o, const std::string& call, int error) {
    log_call(o, call + " !" + error_name(error));
    errno = error;
    return -1;
}

// PPCLAIM: sleeps while another opener holds the port, until it lets go or
// a handled signal arrives (EINTR, whatever SA_RESTART says), as the kernel's
// claim does.  Blocked signals do not end the sleep.
int claim(int fd, const Opened& o) {
    if (o.claimed) return fail(o, "claim", EINVAL);
    if (o.claim_interrupted) return fail(o, "claim again after an interrupted claim", EBADFD);
    // A removed port has no device left to register the claim with.
    if (read_cell(o.state_fd, cell::vanished) != 0) return fail(o, "claim", ENXIO);
    for (;;) {
        if (::flock(o.state_fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK) return fail(o, "claim", errno);
        const timespec nap{0, 2'000'000};
        if (::nanosleep(&nap, nullptr) != 0) {
            locked(fd, [](Registry&, Opened* live) {
                if (live != nullptr) live->claim_interrupted = true;
            });
            return fail(o, "claim", EINTR);
        }
    }
    locked(fd, [&](Registry& r, Opened* live) {
        if (live == nullptr) return;
        live->claimed = true;
        live->level = -1;
        // parport_pc restores the claimant's control register, with the
        // interrupt enable set when the port has an IRQ (ppdev asks for
        // interrupts).
        if (static_cast<Irq>(read_cell(o.state_fd, cell::irq)) != Irq::none) {
            const uint8_t control = read_cell(o.state_fd, cell::control) | interrupt_enable;
            if (::pwrite(o.state_fd, &control, 1, cell::control) == 1) start_watching(r);
        }
        look_at_line(r, fd, *live);  // where the line stands as the claim begins
    });
    log_call(o, "claim");
    return 0;
}

int emulated_ioctl(int fd, const Opened& o, unsigned long request, void* arg) {
    char text[32];
    switch (request) {
        case PPCLAIM:
            return claim(fd, o);
        case PPRELEASE:
            if (!o.claimed) return fail(o, "release", EINVAL);
            ::flock(o.state_fd, LOCK_UN);
            locked(fd, [](Registry&, Opened* live) {
                if (live != nullptr) live->claimed = false;
            });
            log_call(o, "release");
            return 0;
        case PPWDATA: {
            const auto value = *static_cast<const unsigned char*>(arg);
            std::snprintf(text, sizeof text, "write 0x%02X", value);
            if (!o.claimed) return fail(o, text, EINVAL);
            // A removed port's writes go nowhere, and say nothing of it.
            if (read_cell(o.state_fd, cell::vanished) != 0) {
                log_call(o, text);
                return 0;
            }
            if (const int error = read_cell(o.state_fd, cell::write_error))
                return fail(o, text, error);
            if (::pwrite(o.state_fd, &value, 1, cell::data) != 1) return fail(o, text, EIO);
            locked(fd, [&](Registry& r, Opened* live) {
                drive_board(r, o, value);
                if (live != nullptr) look_at_line(r, fd, *live);  // a word may unlock the board
            });
            log_call(o, text);
            return 0;
        }
        case PPRSTATUS: {
            if (!o.claimed) return fail(o, "status", EINVAL);
            // A removed port reads as no register at all.
            const bool vanished = read_cell(o.state_fd, cell::vanished) != 0;
            if (const int error = vanished ? 0 : read_cell(o.state_fd, cell::status_error)) {
                return fail(o, "status", error);
            }
            // An edge is counted before the read that sees it, as the
            // interrupt comes within microseconds of the edge.
            const uint8_t pins = locked(fd, [&](Registry& r, Opened* live) {
                if (live != nullptr) look_at_line(r, fd, *live);
                return input_pins(r, o);
            });
            const auto status = vanished ? uint8_t{0} : static_cast<uint8_t>(pins ^ busy_pin);
            *static_cast<unsigned char*>(arg) = status;
            std::snprintf(text, sizeof text, "status 0x%02X", status);
            log_call(o, text);
            return 0;
        }
        case PPRCONTROL: {
            if (!o.claimed) return fail(o, "read control", EINVAL);
            const bool vanished = read_cell(o.state_fd, cell::vanished) != 0;
            // Only the four control lines read back, as parport_pc gives them.
            const uint8_t control =
                vanished ? 0 : read_cell(o.state_fd, cell::control) & control_lines;
            *static_cast<unsigned char*>(arg) = control;
            std::snprintf(text, sizeof text, "read control 0x%02X", control);
            log_call(o, text);
            return 0;
        }
        case PPWCONTROL: {
            const auto value = *static_cast<const unsigned char*>(arg);
            std::snprintf(text, sizeof text, "control 0x%02X", value);
            if (!o.claimed) return fail(o, text, EINVAL);
            if (read_cell(o.state_fd, cell::vanished) != 0) {
                log_call(o, text);
                return 0;
            }
            const bool written = locked(fd, [&](Registry& r, Opened* live) {
                // Edges until now count under the enable as it was.
                if (live != nullptr) look_at_line(r, fd, *live);
                // Only the four control lines are written; the interrupt
                // enable stays as the claim set it.
                const uint8_t control = static_cast<uint8_t>(
                    (read_cell(o.state_fd, cell::control) & ~control_lines) |
                    (value & control_lines));
                return ::pwrite(o.state_fd, &control, 1, cell::control) == 1;
            });
            if (!written) return fail(o, text, EIO);
            log_call(o, text);
            return 0;
        }
        case PPCLRIRQ: {
            if (!o.claimed) return fail(o, "clear irq", EINVAL);
            const unsigned count = locked(fd, [&](Registry& r, Opened* live) {
                if (live == nullptr) return 0u;
                look_at_line(r, fd, *live);
                const unsigned n = live->interrupts;
                live->interrupts = 0;
                uint64_t signalled = 0;
                [[maybe_unused]] const ssize_t got = ::read(fd, &signalled, sizeof signalled);
                return n;
            });
            *static_cast<int*>(arg) = static_cast<int>(count);
            log_call(o, "clear irq " + std::to_string(count));
            return 0;
        }
        default:
            std::snprintf(text, sizeof text, "ioctl 0x%lX", request);
            return fail(o, text, ENOTTY);
    }
}

}  // namespace

PpdevDevice::PpdevDevice(std::string path) : PpdevFile(std::move(path)) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.devices[this->path()] = this->path();
}

PpdevDevice::~PpdevDevice() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.devices.erase(path());
    r.boards.erase(path());
}

Holder::Holder(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(path + ": the holder cannot open it");
    if (::ioctl(fd_, PPCLAIM) != 0) {
        ::close(fd_);
        throw std::runtime_error(path + ": the holder cannot claim it");
    }
}

Holder::~Holder() {
    {
        const std::lock_guard lock(mutex_);
        going_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
    let_go();
}

void Holder::let_go() {
    const std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
    fd_ = -1;
}

void Holder::let_go_after(std::chrono::milliseconds wait) {
    timer_ = std::thread([this, wait] {
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, wait, [this] { return going_; });
        }
        let_go();
    });
}

}  // namespace zrn::fake

using zrn::fake::emulated_ioctl;
using zrn::fake::emulated_open;
using zrn::fake::find;
using zrn::fake::ioctl_argument;
using zrn::fake::open_mode;

extern "C" {

ZRN_FAKE_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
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

ZRN_FAKE_EXPORT int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list args;
    va_start(args, request);
    void* arg = ioctl_argument(args);
    va_end(args);
    if (const auto o = find(fd)) return emulated_ioctl(fd, *o, request, arg);
    return zrn::fake::real_ioctl()(fd, request, arg);
}

ZRN_FAKE_EXPORT int close(int fd) {
    std::optional<zrn::fake::Opened> o;
    {
        zrn::fake::Registry& r = zrn::fake::registry();
        const std::lock_guard lock(r.mutex);
        const auto it = r.opened.find(fd);
        if (it != r.opened.end()) {
            o = it->second;
            r.opened.erase(it);
        }
    }
    // The kernel gives up a claim on close; the lines stay as they were.
    if (o) {
        zrn::fake::log_call(*o, "close");
        zrn::fake::real_close()(o->state_fd);
    }
    return zrn::fake::real_close()(fd);
}

#ifdef ZRN_FAKE_PRELOAD
// The printer-port table of /proc, read by the program through the C++
// streams, which open with fopen.
using FopenFn = FILE* (*)(const char*, const char*);

ZRN_FAKE_EXPORT FILE* fopen(const char* path, const char* mode) {
    static const auto real = zrn::fake::next_definition<FopenFn>("fopen");
    const auto moved = path != nullptr ? zrn::fake::proc_path(path) : std::nullopt;
    return real(moved ? moved->c_str() : path, mode);
}

ZRN_FAKE_EXPORT FILE* fopen64(const char* path, const char* mode) {
    static const auto real = zrn::fake::next_definition<FopenFn>("fopen64");
    const auto moved = path != nullptr ? zrn::fake::proc_path(path) : std::nullopt;
    return real(moved ? moved->c_str() : path, mode);
}

// A device's owner, group and mode, as the program looks at them for its
// hint, are those of its state file.
using StatFn = int (*)(const char*, struct stat*);

ZRN_FAKE_EXPORT int stat(const char* path, struct stat* info) __THROW {
    static const auto real = zrn::fake::next_definition<StatFn>("stat");
    const std::string& root = zrn::fake::registry().root;
    if (!root.empty() && std::strncmp(path, "/dev/parport", 12) == 0)
        return real((root + path).c_str(), info);
    return real(path, info);
}
#endif

}  // extern "C"
