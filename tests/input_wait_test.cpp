// The wait set behind the terminal's wait for input.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "platform/terminal/input_wait.h"

namespace zrn {
namespace {

using Clock = InputWait::Clock;
using std::chrono::milliseconds;

struct Event {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~Event() {
        if (fd >= 0) close(fd);
    }
    void signal() const {
        const uint64_t one = 1;
        ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
};

TEST(InputWait, EndsOnAReadableDescriptorOrAtTheDeadlineAndNotBefore) {
    InputWait set;
    Event keys, signals;
    set.watch(keys.fd);
    set.watch(signals.fd);

    const auto asked = Clock::now() + milliseconds(30);
    set.wait(asked);
    EXPECT_GE(Clock::now(), asked);
    EXPECT_FALSE(set.ready(keys.fd));
    EXPECT_FALSE(set.ready(signals.fd));

    signals.signal();
    set.wait(std::nullopt);  // no limit: ends on the readable one
    EXPECT_TRUE(set.ready(signals.fd));
    EXPECT_FALSE(set.ready(keys.fd));
    EXPECT_FALSE(set.ready(-1));
}

TEST(InputWait, TheExtraDescriptorCountsOnlyWhileItIsSet) {
    InputWait set;
    Event keys, lock;
    set.watch(keys.fd);
    lock.signal();

    set.set_extra(lock.fd);
    set.wait(Clock::now() + milliseconds(1000));
    EXPECT_TRUE(set.ready(lock.fd));

    // Still readable, but no longer asked for: the wait runs to its end.
    set.set_extra(-1);
    const auto asked = Clock::now() + milliseconds(30);
    set.wait(asked);
    EXPECT_GE(Clock::now(), asked);
    EXPECT_FALSE(set.ready(lock.fd));
}

TEST(InputWait, AnExtraDescriptorClosedAndItsNumberUsedAgainIsWatched) {
    InputWait set;
    auto first = std::make_unique<Event>();
    const int number = first->fd;
    set.set_extra(number);
    set.wait(Clock::now());  // registered
    first.reset();           // closed: the kernel drops it from the set

    Event second;  // the lowest free number: the same one
    ASSERT_EQ(second.fd, number);
    second.signal();
    set.set_extra(second.fd);
    set.wait(Clock::now() + milliseconds(1000));
    EXPECT_TRUE(set.ready(second.fd));
}

}  // namespace
}  // namespace zrn
