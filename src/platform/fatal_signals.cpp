#include "platform/fatal_signals.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zrn {
namespace {

constexpr std::array<int, 5> fatal_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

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

// Everything the handler may touch.  Plain copies only, so nothing it reads
// can have been freed.
struct Registry {
    TerminalSlot terminal;
    std::array<LineSlot, 8> lines;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The lines first: a crash should leave the hardware quiet even if the
// terminal is gone.
void run_resets() {
    Registry& r = registry();
    for (LineSlot& slot : r.lines) {
        const int fd = slot.fd.load(std::memory_order_acquire);
        if (fd < 0) continue;
        std::array<unsigned char, 64> arg = slot.arg;  // the ioctl may write into it
        ::ioctl(fd, slot.request, arg.data());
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

}  // namespace fatal

namespace {

struct Dispositions {
    std::array<struct sigaction, fatal_signals.size()> previous{};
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
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (std::size_t i = 0; i < fatal_signals.size(); ++i)
        ::sigaction(fatal_signals[i], &action, &d.previous[i]);
}

FatalSignalGuard::~FatalSignalGuard() {
    Dispositions& d = dispositions();
    for (std::size_t i = 0; i < fatal_signals.size(); ++i)
        ::sigaction(fatal_signals[i], &d.previous[i], nullptr);
    if (d.stack.installed) ::sigaltstack(&d.stack.previous, nullptr);
    d.stack.installed = false;
}

}  // namespace zrn
