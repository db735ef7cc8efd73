// The watch on lock detect after a transfer, on a clock that counts how it
// waits: the readings and the lock time, a line that cannot be read, the
// three ways it waits (polled, on the line's events, for the end of a line
// nothing can move), and the same answer whether it is driven to its end or
// stepped as the server's event loop steps it.
#include "app/synth/lock_watch.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace zrn::synth {
namespace {

// A line that rises at a set time (never without one), may tell of that on
// a descriptor, and may fail from a given reading on.  It records the
// clock's time of every reading.
class FakeLine final : public LockLine {
  public:
    explicit FakeLine(const Clock& clock) : clock_(clock) {}
    Result<bool> read() override {
        read_at.push_back(clock_.now_us());
        if (fail_from && read_at.size() >= *fail_from) return Failure{"the status lines went away"};
        return rises_us && clock_.now_us() >= *rises_us;
    }
    int event_fd() override { return fd; }
    void take_events() override { ++events_taken; }
    bool still() override { return is_still; }

    std::optional<int64_t> rises_us;
    std::optional<std::size_t> fail_from;  // the reading, counted from 1, that fails first
    int fd = -1;
    bool is_still = false;
    int events_taken = 0;
    std::vector<int64_t> read_at;

  private:
    const Clock& clock_;
};

// A virtual clock that tells sleeps from spins and, watching descriptors,
// ends a sleep on the line's descriptor when the line rises.
class CountingClock final : public VirtualClock {
  public:
    void wait_milliseconds(int ms) override { ++spins, VirtualClock::wait_milliseconds(ms); }
    void wait_microseconds(int64_t us) override { ++spins, VirtualClock::wait_microseconds(us); }
    void busy_wait(int counts) override { ++spins, VirtualClock::busy_wait(counts); }
    bool sleep_until_us(int64_t until_us, int fd) override {
        ++sleeps;
        const bool told =
            fd >= 0 && fd == line->fd && line->rises_us && *line->rises_us <= until_us;
        move_to(told ? *line->rises_us : until_us);
        return told;
    }
    bool watches_descriptors() const override { return true; }
    void move_to(int64_t us) { advance_us(std::max<int64_t>(us - now_us(), 0)); }

    FakeLine* line = nullptr;
    int sleeps = 0;
    int spins = 0;
};

// The last word's strobe rose at 0; its pause and the lines going low took
// 10 ms, so the watch begins there and runs to 1200 ms after it.
constexpr int64_t strobe_us = 0;
constexpr int64_t start_us = 10'000;
constexpr int64_t end_us = start_us + 1'200'000;

enum class Way { polled, events, still };

struct Watched {
    std::optional<int64_t> lock_us;
    std::optional<std::string> failure;
    std::vector<int64_t> read_at;
    int sleeps = 0;
    int spins = 0;
};

// One watch of a line rising at rises_us, waited for the given way, either
// driven to its end or stepped from outside as the event loop does.
Watched watch(Way way, std::optional<int64_t> rises_us, bool stepped,
              std::optional<std::size_t> fail_from = std::nullopt) {
    CountingClock clock;
    FakeLine line(clock);
    clock.line = &line;
    clock.move_to(start_us);
    line.rises_us = rises_us;
    line.fail_from = fail_from;
    line.fd = way == Way::events ? 7 : -1;
    line.is_still = way == Way::still;
    LockWatch w(line);
    w.start(clock, strobe_us, end_us);
    if (!stepped) {
        w.run_to_end();
    } else {
        // The event loop: a timer at the due time, the descriptor in epoll.
        while (const auto due = w.next_due_us()) {
            const int fd = w.event_fd();
            if (fd >= 0 && rises_us && *rises_us <= *due) {
                clock.move_to(*rises_us);
                w.note_event();
            } else {
                clock.move_to(*due);
            }
            w.step();
            w.step();  // a pass with nothing due reads nothing
        }
    }
    EXPECT_FALSE(w.running());
    return {w.lock_us(), w.failure(), line.read_at, clock.sleeps, clock.spins};
}

TEST(LockWatch, ReadsEveryTenthOfAMillisecondFromTheFirstReadingUntilHigh) {
    const Watched w = watch(Way::polled, int64_t{20'049}, false);
    ASSERT_EQ(w.read_at.size(), 102u);
    for (std::size_t i = 0; i < w.read_at.size(); ++i)
        EXPECT_EQ(w.read_at[i], start_us + static_cast<int64_t>(i) * 100) << i;
    // From the strobe to the reading that saw it high, stamped as it began.
    EXPECT_EQ(w.lock_us, 20'100);
    EXPECT_EQ(w.failure, std::nullopt);

    // A line that never rises is read to the end of the watch, the end
    // included, and gives no lock time.
    const Watched never = watch(Way::polled, std::nullopt, false);
    EXPECT_EQ(never.lock_us, std::nullopt);
    EXPECT_EQ(never.read_at.back(), end_us);
    EXPECT_EQ(never.read_at.size(), 12'001u);
}

TEST(LockWatch, TheLockTimeIsShownInTenthsOfAMillisecondRoundedHalfUp) {
    const struct {
        int64_t us;
        int64_t tenths;
        const char* text;
    } cases[] = {{0, 0, "0.0"},
                 {49, 0, "0.0"},
                 {50, 1, "0.1"},
                 {20'049, 200, "20.0"},
                 {20'050, 201, "20.1"},
                 {20'100, 201, "20.1"},
                 {999'950, 10'000, "1000.0"},
                 {-30, 0, "0.0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(lock_tenths(c.us), c.tenths) << c.us;
        EXPECT_EQ(lock_ms_text(c.us), c.text) << c.us;
    }
}

TEST(LockWatch, ALineThatCannotBeReadIsNoAnswerNotUnlocked) {
    for (const bool stepped : {false, true}) {
        SCOPED_TRACE(stepped ? "stepped" : "driven");
        const Watched w = watch(Way::polled, std::nullopt, stepped, 3);
        EXPECT_EQ(w.failure, "the status lines went away");
        EXPECT_EQ(w.lock_us, std::nullopt);
        EXPECT_EQ(w.read_at.size(), 3u) << "the watch ends at the failing reading";
    }
}

// Driven to its end or stepped as the event loop steps it, a watch gives
// the same answer.  Told of the line's changes it reads at once, 0.1 ms
// after the reading before at the soonest: the change's own time, never
// later than a poll would have seen it.  A line nothing can move is read at
// the start and at the end alone.
TEST(LockWatch, DrivenOrSteppedPolledOrToldTheAnswerIsTheSame) {
    const struct {
        std::optional<int64_t> rises;
        std::optional<int64_t> polled, told;
    } cases[] = {
        {start_us, start_us, start_us},
        {20'000, 20'000, 20'000},
        {20'049, 20'100, 20'049},
        {20'001, 20'100, 20'001},
        {start_us + 30, start_us + 100, start_us + 100},
        {end_us, end_us, end_us},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const Way way : {Way::polled, Way::events}) {
            for (const bool stepped : {false, true}) {
                SCOPED_TRACE(std::to_string(c.rises.value_or(-1)) +
                             (stepped ? " stepped" : " driven") +
                             (way == Way::events ? " told" : " polled"));
                const Watched w = watch(way, c.rises, stepped);
                EXPECT_EQ(w.lock_us, way == Way::events ? c.told : c.polled);
                if (way == Way::events) {
                    EXPECT_LE(w.read_at.size(), 3u);
                }
            }
        }
    }
    const Watched still = watch(Way::still, std::nullopt, false);
    EXPECT_EQ(still.read_at, (std::vector<int64_t>{start_us, end_us}));
    EXPECT_EQ(still.lock_us, std::nullopt);
}

// Driven to its end, the watch sleeps between readings: no wait that spins.
TEST(LockWatch, TheDrivenWatchSleepsAndNeverSpins) {
    const Watched polled = watch(Way::polled, std::nullopt, false);
    EXPECT_EQ(polled.spins, 0);
    EXPECT_EQ(polled.sleeps, 12'000) << "one sleep between two readings";
    const Watched told = watch(Way::events, int64_t{20'049}, false);
    EXPECT_EQ(told.spins, 0);
    EXPECT_EQ(told.sleeps, 1) << "one until the line told of its change";
    EXPECT_EQ(told.lock_us, 20'049);
}

// On a clock that cannot wait for a descriptor, a line with events is
// polled: its events could never end a sleep.
TEST(LockWatch, AClockThatCannotWatchDescriptorsPolls) {
    VirtualClock clock;
    FakeLine line(clock);
    line.fd = 7;
    line.rises_us = 5'050;
    LockWatch w(line);
    w.start(clock, std::nullopt, 1'000'000);
    EXPECT_EQ(w.event_fd(), -1);
    w.run_to_end();
    EXPECT_EQ(line.read_at.size(), 52u);
    EXPECT_EQ(w.lock_us(), 0) << "no strobe: the lock counts from the reading";
}

// The machine's clock sleeps to the time asked, or less when the
// descriptor turns readable first.
TEST(LockWatch, TheMachinesClockEndsASleepOnTheDescriptor) {
    RealClock clock;
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    int64_t start = clock.now_us();
    EXPECT_FALSE(clock.sleep_until_us(start + 2'000, fd));
    EXPECT_GE(clock.now_us(), start + 2'000);
    const uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    start = clock.now_us();
    EXPECT_TRUE(clock.sleep_until_us(start + 10'000'000, fd));
    EXPECT_LT(clock.now_us() - start, 5'000'000) << "ended by the descriptor, not the time";
    ::close(fd);
}

}  // namespace
}  // namespace zrn::synth
