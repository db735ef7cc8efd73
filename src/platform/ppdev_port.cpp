#include "platform/ppdev_port.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/fatal_signals.h"

namespace zrn {
namespace {

// How long a port that another program holds is waited for, and how often
// that wait looks for a termination signal.
constexpr std::chrono::milliseconds claim_wait{1000};
constexpr std::chrono::milliseconds claim_tick{10};

// The signals the program ends on.  They are blocked and read from a
// signalfd (see SignalWatch), so they cannot interrupt a claim themselves.
constexpr std::array termination_signals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};

bool termination_pending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    return std::any_of(termination_signals.begin(), termination_signals.end(),
                       [&](int signo) { return sigismember(&pending, signo) == 1; });
}

sigset_t alarm_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    return set;
}

// Its only work is to be there: a handled signal makes a sleeping PPCLAIM
// return with EINTR.
void interrupt_claim(int) {}

// A timer that sends SIGALRM to this thread every tick while it lives, so
// that a PPCLAIM sleeping on a held port comes back.  SIGALRM is let through
// only during the claim itself; before and after, it is blocked and the
// signal's old handling stands.
class ClaimTimer {
  public:
    ClaimTimer() {
        const sigset_t alarm = alarm_only();
        pthread_sigmask(SIG_BLOCK, &alarm, &old_mask_);
        claim_mask_ = old_mask_;
        sigdelset(&claim_mask_, SIGALRM);
        struct sigaction action {};
        action.sa_handler = interrupt_claim;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the claim must come back
        sigaction(SIGALRM, &action, &old_action_);

        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
#ifdef sigev_notify_thread_id
        event.sigev_notify_thread_id = gettid();
#else
        event._sigev_un._tid = gettid();  // older C libraries name it only so
#endif
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            error_ = errno;
            return;
        }
        created_ = true;
        itimerspec every{};
        every.it_interval.tv_nsec =
            std::chrono::duration_cast<std::chrono::nanoseconds>(claim_tick).count();
        every.it_value = every.it_interval;
        if (timer_settime(timer_, 0, &every, nullptr) != 0) error_ = errno;
    }

    ~ClaimTimer() {
        if (created_) timer_delete(timer_);
        // A tick that came after the last try is taken here, so that it never
        // reaches the old handling (which, by default, ends the program).
        const sigset_t alarm = alarm_only();
        const timespec now{};
        while (sigtimedwait(&alarm, nullptr, &now) == SIGALRM) {
        }
        sigaction(SIGALRM, &old_action_, nullptr);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }

    ClaimTimer(const ClaimTimer&) = delete;
    ClaimTimer& operator=(const ClaimTimer&) = delete;

    // Why the timer could not be set up; 0 when it runs.
    int error() const {
        return error_;
    }

    // PPCLAIM on fd, with the ticks let through.
    int claim(int fd) {
        pthread_sigmask(SIG_SETMASK, &claim_mask_, nullptr);
        const int result = ioctl(fd, PPCLAIM);
        const int err = errno;
        const sigset_t alarm = alarm_only();
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        errno = err;
        return result;
    }

  private:
    sigset_t old_mask_{};
    sigset_t claim_mask_{};
    struct sigaction old_action_ {};
    timer_t timer_{};
    bool created_ = false;
    int error_ = 0;
};

enum class Claim { claimed, held, interrupted, failed };

// Claims the port behind fd.  PPCLAIM sleeps for as long as another program
// holds the port, so the timer interrupts it every tick: between tries a
// pending termination signal ends the wait, leaving the signal to the
// program's normal way out, and after claim_wait the port counts as held.
Claim claim(int fd, int& error) {
    ClaimTimer timer;
    if (timer.error() != 0) {
        error = timer.error();
        return Claim::failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + claim_wait;
    for (;;) {
        if (termination_pending()) return Claim::interrupted;
        if (timer.claim(fd) == 0) return Claim::claimed;
        if (errno != EINTR) {
            error = errno;
            return Claim::failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) return Claim::held;
    }
}

// The control register's interrupt enable (PARPORT_CONTROL_INTEN, which
// the C library's copy of <linux/parport.h> leaves out).
constexpr unsigned char interrupt_enable = 0x10;

// The kernel gave the port an IRQ: its irq file holds a number, not -1 (or
// "none"), and is there at all.
bool has_irq(const std::string& irq_file) {
    std::ifstream in(irq_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    long irq = -1;
    const auto [after, ec] = std::from_chars(begin, end, irq);
    if (ec != std::errc() || irq < 0) return false;
    return after == end || *after == '\n' || *after == ' ' || *after == '\t';
}

}  // namespace

void InterruptEdge::observe(bool high, unsigned interrupts) {
    const int level = high ? 1 : 0;
    if (level_ >= 0 && level != level_ && edge_ != Edge::none) {
        const Edge change = high ? Edge::rising : Edge::falling;
        if (change == edge_) {
            if (interrupts > 0) {
                misses_ = 0;
            } else if (++misses_ >= 2) {
                edge_ = edge_ == Edge::rising ? Edge::falling : Edge::none;
                misses_ = 0;
            }
        }
    }
    level_ = level;
}

bool InterruptEdge::next_change_signalled() const {
    switch (edge_) {
        case Edge::rising:
            return level_ == 0;
        case Edge::falling:
            return level_ == 1;
        case Edge::none:
            return false;
    }
    return false;
}

std::array<uint16_t, 3> present_port_table(const std::array<std::optional<uint32_t>, 3>& kernel) {
    std::array<uint16_t, 3> table{};
    auto is_standard = [](uint32_t a) {
        return std::find(standard_port_addresses.begin(), standard_port_addresses.end(), a) !=
               standard_port_addresses.end();
    };
    for (std::size_t i = 0; i < 3; ++i) {
        if (kernel[i] && is_standard(*kernel[i])) table[i] = static_cast<uint16_t>(*kernel[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!kernel[i] || is_standard(*kernel[i])) continue;
        for (uint16_t candidate : standard_port_addresses) {
            if (std::find(table.begin(), table.end(), candidate) == table.end()) {
                table[i] = candidate;
                break;
            }
        }
    }
    return table;
}

PpdevPort::PpdevPort(std::string proc_dir, std::string device_prefix) {
    std::array<std::optional<uint32_t>, 3> kernel;
    for (std::size_t i = 0; i < 3; ++i) {
        std::ifstream in(proc_dir + "/parport" + std::to_string(i) + "/base-addr");
        unsigned long base = 0;
        if (in >> base && base != 0 && base <= 0xFFFFFFFFul)
            kernel[i] = static_cast<uint32_t>(base);
    }
    const auto table = present_port_table(kernel);
    for (std::size_t i = 0; i < 3; ++i) {
        entries_[i].address = table[i];
        entries_[i].device = device_prefix + std::to_string(i);
        entries_[i].irq_file = proc_dir + "/parport" + std::to_string(i) + "/irq";
    }
}

PpdevPort::~PpdevPort() {
    release();
}

PpdevPort::Entry* PpdevPort::entry_for(uint16_t address) {
    if (address == 0) return nullptr;
    for (Entry& e : entries_) {
        if (e.address == address) return &e;
    }
    return nullptr;
}

// The port at address, opened and claimed on first use.  The program uses
// one port at a time, so a port it used before is let go first.
PpdevPort::Entry* PpdevPort::use(uint16_t address) {
    Entry* wanted = entry_for(address);
    for (Entry& e : entries_) {
        if (&e != wanted) close_entry(e);
    }
    if (wanted == nullptr || !open_entry(*wanted)) return nullptr;
    return wanted;
}

bool PpdevPort::open_entry(Entry& e) {
    if (e.fd >= 0) return true;
    if (e.failed) return false;
    const int fd = open(e.device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        give_up(e, e.device + " cannot be opened: " + std::strerror(err) +
                       (err == EACCES || err == EPERM ? " (is your user in group lp?)" : ""));
        return false;
    }
    int err = 0;
    switch (claim(fd, err)) {
        case Claim::claimed: {
            e.fd = fd;
            // The enable's slot comes first, so that a fault turns the
            // interrupt off before the lines go low, as close_entry does.
            enable_interrupts(e);
            const unsigned char zero = 0;
            e.fatal_slot = fatal::add_line_reset(fd, PPWDATA, &zero, sizeof zero);
            return true;
        }
        case Claim::held:
            close(fd);
            give_up(e, e.device + " is in use by another program");
            return false;
        case Claim::failed:
            close(fd);
            give_up(e, e.device + " cannot be claimed: " + std::strerror(err));
            return false;
        case Claim::interrupted:
            // Not the port's fault: the program is on its way out.
            close(fd);
            return false;
    }
    return false;
}

// Lets a port that failed go, not to be tried again until failures are
// forgotten; the first reason is the one reported.
void PpdevPort::give_up(Entry& e, std::string reason) {
    close_entry(e);
    e.failed = true;
    if (!error_) error_ = std::move(reason);
}

// On a port just claimed, where the kernel gave it an IRQ: the interrupt
// enable set, the other control lines written back as they were read.  The
// descriptor is handed out only when both calls worked; a port without
// interrupts is polled, which is no failure.
void PpdevPort::enable_interrupts(Entry& e) {
    e.edge.restart();
    e.counted = 0;
    // An IRQ that was found never to fire is left alone from then on.
    if (e.edge.edge() == InterruptEdge::Edge::none || !has_irq(e.irq_file)) return;
    unsigned char control = 0;
    if (ioctl(e.fd, PPRCONTROL, &control) != 0) return;
    e.control = static_cast<uint8_t>(control & ~interrupt_enable);
    unsigned char enabled = e.control | interrupt_enable;
    // Whatever came of the write, the bit is cleared again on the way out.
    e.interrupts_on = true;
    e.control_slot = fatal::add_line_reset(e.fd, PPWCONTROL, &e.control, sizeof e.control);
    if (ioctl(e.fd, PPWCONTROL, &enabled) != 0) return;
    e.events = true;
}

// PPCLRIRQ: the interrupts counted since the last call, now cleared.  A
// count that cannot be cleared would keep the descriptor readable, so the
// port is polled from then on.
unsigned PpdevPort::clear_interrupts(Entry& e) {
    if (!e.events) return 0;
    int count = 0;
    if (ioctl(e.fd, PPCLRIRQ, &count) != 0) {
        e.events = false;
        return 0;
    }
    return count > 0 ? static_cast<unsigned>(count) : 0;
}

// Turns interrupts off, drives the lines of an open port low, releases it
// and closes it.
void PpdevPort::close_entry(Entry& e) {
    if (e.fd < 0) return;
    fatal::remove_line_reset(e.fatal_slot);
    e.fatal_slot = -1;
    if (e.interrupts_on) {
        fatal::remove_line_reset(e.control_slot);
        e.control_slot = -1;
        unsigned char control = e.control;
        ioctl(e.fd, PPWCONTROL, &control);
        e.interrupts_on = false;
    }
    e.events = false;
    unsigned char zero = 0;
    ioctl(e.fd, PPWDATA, &zero);
    ioctl(e.fd, PPRELEASE);
    close(e.fd);
    e.fd = -1;
}

void PpdevPort::write_io_byte(uint16_t address, uint8_t value) {
    Entry* e = use(address);
    if (e == nullptr) return;
    if (ioctl(e->fd, PPWDATA, &value) != 0) {
        const int err = errno;
        give_up(*e, e->device + ": writing the data lines failed: " + std::strerror(err));
    }
}

uint8_t PpdevPort::read_io_byte(uint16_t address) {
    Entry* e = use(static_cast<uint16_t>(address - 1));
    if (e == nullptr) return 0;
    // The count is cleared before the line is read, never after: an edge
    // between the two stays counted and wakes the next wait.
    e->counted += clear_interrupts(*e);
    unsigned char status = 0;
    if (ioctl(e->fd, PPRSTATUS, &status) != 0) {
        const int err = errno;
        give_up(*e, e->device + ": reading the status lines failed: " + std::strerror(err));
        return 0;
    }
    if (e->events) {
        e->edge.observe((status & line::lock) != 0, e->counted);
        // An IRQ that never fires is polled like a port without one.
        if (e->edge.edge() == InterruptEdge::Edge::none) e->events = false;
    }
    e->counted = 0;
    return status;
}

uint16_t PpdevPort::read_bios_word(uint16_t offset) {
    for (std::size_t i = 0; i < port_table_offsets.size(); ++i) {
        if (port_table_offsets[i] == offset) return entries_[i].address;
    }
    return 0;
}

std::optional<std::string> PpdevPort::take_error() {
    auto e = std::move(error_);
    error_.reset();
    return e;
}

void PpdevPort::forget_failures() {
    for (Entry& e : entries_)
        e.failed = false;
}

bool PpdevPort::failed(uint16_t address) {
    const Entry* e = entry_for(address);
    return e != nullptr && e->failed;
}

void PpdevPort::release() {
    for (Entry& e : entries_)
        close_entry(e);
}

int PpdevPort::lock_event_fd(uint16_t address) {
    const Entry* e = address == 0 ? nullptr : entry_for(static_cast<uint16_t>(address - 1));
    if (e == nullptr || !e->events || !e->edge.next_change_signalled()) return -1;
    return e->fd;
}

void PpdevPort::take_lock_events(uint16_t address) {
    Entry* e = address == 0 ? nullptr : entry_for(static_cast<uint16_t>(address - 1));
    if (e != nullptr && e->fd >= 0) e->counted += clear_interrupts(*e);
}

}  // namespace zrn
