#include "platform/fatal_signals.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/signals.h"

namespace zrn {
namespace {

// The signals a fault raises; the handler also takes every ending signal
// that no SignalWatch holds back.
constexpr std::array<int, 7> fault_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                           SIGABRT, SIGSYS, SIGTRAP};

// Every signal the handler is installed for.
sigset_t handled_signals() {
    sigset_t set = ending_signals();
    for (const int signo : fault_signals)
        sigaddset(&set, signo);
    return set;
}

struct TerminalSlot {
    std::atomic<int> fd{-1};  // published last, after the copies below
    termios modes{};
    std::array<char, 255> reset{};
    std::size_t reset_len = 0;
};

struct LineSlot {
    std::atomic<int> fd{-1};
    unsigned long request = 0;
    std::array<unsigned char, 64> arg{};
};

// How a trace ends after the fault (see set_pending_closing).
struct Closing {
    int64_t origin_ns = 0;
    int64_t after_us = 0;
    std::array<char, 32> low{};
    std::size_t low_len = 0;
    bool open = false;
};

struct OutputSlot {
    std::atomic<int> fd{-1};
    std::atomic<std::size_t> length{0};  // published after the bytes it covers
    std::array<char, fatal::pending_output_size> bytes{};
    // Two, so that the one the handler may read is never half written:
    // closing is the index of the one that stands, -1 for none.
    std::array<Closing, 2> closings{};
    std::atomic<int> closing{-1};
};

struct RemovalSlot {
    std::atomic<bool> used{false};
    std::array<char, 4096> path{};  // terminated
};

// Everything the handler may touch.  Plain copies only, so nothing it reads
// can have been freed.
struct Registry {
    TerminalSlot terminal;
    std::array<LineSlot, 8> lines;
    std::array<OutputSlot, 2> outputs;
    std::array<RemovalSlot, 4> removals;
};

Registry& registry() {
    static Registry r;
    return r;
}

// write(2) of all of text, going on after an interrupted or short write.
int write_out(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t done = ::write(fd, text, length);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        if (done == 0) return EIO;
        text += done;
        length -= static_cast<std::size_t>(done);
    }
    return 0;
}

// "#" and v in decimal and a line end at out, which has room for 22 bytes;
// the length.  For the handler: no library call.
std::size_t put_time(char* out, int64_t v) {
    char digits[20];
    std::size_t n = 0;
    uint64_t u = v < 0 ? 0 : static_cast<uint64_t>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    std::size_t at = 0;
    out[at++] = '#';
    while (n > 0)
        out[at++] = digits[--n];
    out[at++] = '\n';
    return at;
}

// The end of a trace, written from the handler: the fall of the lines that
// stood high and a closing time, stamped with the time now.
void write_closing(int fd, const Closing& c) {
    if (c.low_len == 0 && !c.open) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t now_us = (int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec - c.origin_ns) / 1000;
    // After the last change: a time stamp of its own.
    int64_t at = now_us > c.after_us ? now_us : c.after_us + 1;
    std::array<char, 2 * 22 + 32> text{};
    std::size_t length = 0;
    if (c.low_len > 0) {
        length = put_time(text.data(), at++);
        std::memcpy(text.data() + length, c.low.data(), c.low_len);
        length += c.low_len;
    }
    length += put_time(text.data() + length, at);
    write_out(fd, text.data(), length);
}

// The lines first: a crash should leave the hardware quiet even if the
// terminal is gone.  Then the files: the trace gets what reached the wire,
// and no temporary file stays.
void run_resets() {
    Registry& r = registry();
    for (LineSlot& slot : r.lines) {
        const int fd = slot.fd.load(std::memory_order_acquire);
        if (fd < 0) continue;
        std::array<unsigned char, 64> arg = slot.arg;  // the ioctl may write into it
        ::ioctl(fd, slot.request, arg.data());
    }
    for (OutputSlot& slot : r.outputs) {
        const int fd = slot.fd.load(std::memory_order_acquire);
        if (fd < 0) continue;
        const std::size_t length = slot.length.exchange(0, std::memory_order_acq_rel);
        write_out(fd, slot.bytes.data(), length);
        const int closing = slot.closing.exchange(-1, std::memory_order_acq_rel);
        if (closing >= 0) write_closing(fd, slot.closings[static_cast<std::size_t>(closing)]);
    }
    for (RemovalSlot& slot : r.removals) {
        if (slot.used.exchange(false, std::memory_order_acq_rel)) ::unlink(slot.path.data());
    }
    const int fd = r.terminal.fd.load(std::memory_order_acquire);
    if (fd >= 0) {
        if (r.terminal.reset_len > 0) {
            [[maybe_unused]] const ssize_t done =
                ::write(fd, r.terminal.reset.data(), r.terminal.reset_len);
        }
        ::tcsetattr(fd, TCSANOW, &r.terminal.modes);
    }
}

void on_fatal_signal(int signo) {
    const int saved_errno = errno;
    run_resets();
    // SA_RESETHAND has put back the default action.  A fault comes back when
    // the instruction runs again; a sent or raised signal is raised anew, and
    // is delivered as soon as the handler returns.
    ::raise(signo);
    errno = saved_errno;
}

// Room for the handler when the fault is a stack overflow.
struct AltStack {
    std::vector<char> memory;
    stack_t previous{};
    bool installed = false;
};

}  // namespace

namespace fatal {

void set_terminal(int fd, const termios& modes, std::string_view reset) {
    TerminalSlot& t = registry().terminal;
    t.fd.store(-1, std::memory_order_release);
    t.modes = modes;
    t.reset_len = std::min(reset.size(), t.reset.size());
    std::memcpy(t.reset.data(), reset.data(), t.reset_len);
    t.fd.store(fd, std::memory_order_release);
}

void clear_terminal() {
    registry().terminal.fd.store(-1, std::memory_order_release);
}

int add_line_reset(int fd, unsigned long request, const void* arg, std::size_t len) {
    auto& lines = registry().lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LineSlot& slot = lines[i];
        if (slot.fd.load(std::memory_order_acquire) >= 0) continue;
        slot.request = request;
        slot.arg.fill(0);
        std::memcpy(slot.arg.data(), arg, std::min(len, slot.arg.size()));
        slot.fd.store(fd, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void remove_line_reset(int slot) {
    auto& lines = registry().lines;
    if (slot < 0 || static_cast<std::size_t>(slot) >= lines.size()) return;
    lines[static_cast<std::size_t>(slot)].fd.store(-1, std::memory_order_release);
}

int add_pending_output(int fd) {
    auto& outputs = registry().outputs;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        OutputSlot& slot = outputs[i];
        if (slot.fd.load(std::memory_order_acquire) >= 0) continue;
        slot.length.store(0, std::memory_order_release);
        slot.closing.store(-1, std::memory_order_release);
        slot.fd.store(fd, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

bool append_pending(int slot, std::string_view text) {
    auto& outputs = registry().outputs;
    if (slot < 0 || static_cast<std::size_t>(slot) >= outputs.size()) return false;
    OutputSlot& o = outputs[static_cast<std::size_t>(slot)];
    const std::size_t length = o.length.load(std::memory_order_acquire);
    if (text.size() > o.bytes.size() - length) return false;
    std::memcpy(o.bytes.data() + length, text.data(), text.size());
    // The handler, which may run between any two instructions here, sees
    // the new bytes only once they are all in.
    std::atomic_signal_fence(std::memory_order_release);
    o.length.store(length + text.size(), std::memory_order_release);
    return true;
}

int write_pending(int slot) {
    auto& outputs = registry().outputs;
    if (slot < 0 || static_cast<std::size_t>(slot) >= outputs.size()) return 0;
    OutputSlot& o = outputs[static_cast<std::size_t>(slot)];
    const int fd = o.fd.load(std::memory_order_acquire);
    if (fd < 0) return 0;
    // Were the handler to run between the write and the emptying, the same
    // bytes would go out twice: the signals it takes from outside wait.
    const sigset_t ending = ending_signals();
    sigset_t before;
    const bool held = ::pthread_sigmask(SIG_BLOCK, &ending, &before) == 0;
    const int error = write_out(fd, o.bytes.data(), o.length.load(std::memory_order_acquire));
    o.length.store(0, std::memory_order_release);
    if (held) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return error;
}

void set_pending_closing(int slot, int64_t origin_ns, int64_t after_us, std::string_view low,
                         bool open) {
    auto& outputs = registry().outputs;
    if (slot < 0 || static_cast<std::size_t>(slot) >= outputs.size()) return;
    OutputSlot& o = outputs[static_cast<std::size_t>(slot)];
    const int standing = o.closing.load(std::memory_order_acquire);
    const int next = standing == 0 ? 1 : 0;
    Closing& c = o.closings[static_cast<std::size_t>(next)];
    c.origin_ns = origin_ns;
    c.after_us = after_us;
    c.low_len = std::min(low.size(), c.low.size() - 1);
    std::memcpy(c.low.data(), low.data(), c.low_len);
    c.open = open;
    std::atomic_signal_fence(std::memory_order_release);
    o.closing.store(next, std::memory_order_release);
}

void remove_pending_output(int slot) {
    auto& outputs = registry().outputs;
    if (slot < 0 || static_cast<std::size_t>(slot) >= outputs.size()) return;
    OutputSlot& o = outputs[static_cast<std::size_t>(slot)];
    o.fd.store(-1, std::memory_order_release);
    o.length.store(0, std::memory_order_release);
}

int add_file_removal(std::string_view path) {
    auto& removals = registry().removals;
    if (path.size() >= removals[0].path.size() || path.find('\0') != std::string_view::npos)
        return -1;
    for (std::size_t i = 0; i < removals.size(); ++i) {
        RemovalSlot& slot = removals[i];
        if (slot.used.load(std::memory_order_acquire)) continue;
        std::memcpy(slot.path.data(), path.data(), path.size());
        slot.path[path.size()] = '\0';
        slot.used.store(true, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void remove_file_removal(int slot) {
    auto& removals = registry().removals;
    if (slot < 0 || static_cast<std::size_t>(slot) >= removals.size()) return;
    removals[static_cast<std::size_t>(slot)].used.store(false, std::memory_order_release);
}

}  // namespace fatal

namespace {

struct Dispositions {
    std::array<struct sigaction, NSIG> previous{};
    AltStack stack;
};

Dispositions& dispositions() {
    static Dispositions d;
    return d;
}

}  // namespace

FatalSignalGuard::FatalSignalGuard() {
    Dispositions& d = dispositions();
    d.stack.memory.resize(static_cast<std::size_t>(std::max<long>(SIGSTKSZ, 64 * 1024)));
    stack_t alt{};
    alt.ss_sp = d.stack.memory.data();
    alt.ss_size = d.stack.memory.size();
    d.stack.installed = ::sigaltstack(&alt, &d.stack.previous) == 0;

    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // One handler at a time: a second signal waits for the first to end.
    const sigset_t handled = handled_signals();
    action.sa_mask = handled;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int signo = 1; signo < NSIG; ++signo) {
        if (sigismember(&handled, signo) != 1) continue;
        struct sigaction& previous = d.previous[static_cast<std::size_t>(signo)];
        ::sigaction(signo, nullptr, &previous);
        // A signal the program was started with ignored (nohup) stays so.
        const bool fault = std::find(fault_signals.begin(), fault_signals.end(), signo) !=
                           fault_signals.end();
        if (!fault && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signo, &action, nullptr);
    }
}

FatalSignalGuard::~FatalSignalGuard() {
    Dispositions& d = dispositions();
    const sigset_t handled = handled_signals();
    for (int signo = 1; signo < NSIG; ++signo) {
        if (sigismember(&handled, signo) == 1)
            ::sigaction(signo, &d.previous[static_cast<std::size_t>(signo)], nullptr);
    }
    if (d.stack.installed) ::sigaltstack(&d.stack.previous, nullptr);
    d.stack.installed = false;
}

}  // namespace zrn
