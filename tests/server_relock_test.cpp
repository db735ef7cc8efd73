// Relock in the instrument, on the virtual clock: the settle, the retries
// and their backoff, the giving up, the log, and the commands that win.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/server/instrument.h"
#include "server_fixture.h"
#include "support/example.h"
#include "support/scratch.h"

namespace {

using zrn::server::Instrument;
using zrn::server::test_support::RecordingLink;

// Plays a lock loss and the instrument's answer to it in virtual time, with no waiting and no
// hardware. Commands go in through ask(); run_until() then moves the clock from one due step to
// the next, and the link answers from its lock flag and the strobe of its last send. A test first
// gets a lock with locked_on(), then clears link_.lock to make the line fall, runs on, and judges
// by three records: the link's sends and their times, the notes, and the answer to LOCK:LOG?.
class Relock : public ::testing::Test {
  protected:
    Relock() : link_(clock_), instrument_(zrn::test::example_settings(), dir_.path(), link_) {
        instrument_.set_clock(&clock_);
        instrument_.set_notes([this](const std::string& text) { notes_.push_back(text); });
        client_ = instrument_.add_client();
    }
    std::string ask(const std::string& line) { return instrument_.execute(client_, line); }
    // As the event loop runs it: every step due until `until`, and the line
    // read every 100 ms between transfers.
    void run_until(int64_t until) {
        while (clock_.now_us() < until) {
            int64_t next = std::min(clock_.now_us() + zrn::server::lock_poll_us, until);
            if (const auto due = instrument_.next_due_us()) next = std::min(next, *due);
            // A step already overdue gives a negative difference; the clamp runs it now instead of
            // turning the clock back. The loop then ends only because run_due moves the due time
            // on.
            clock_.advance_us(std::max<int64_t>(next - clock_.now_us(), 0));
            instrument_.run_due(clock_.now_us());
            // While a watch runs, the due steps do the reading, so the slow poll keeps out of it.
            if (!instrument_.watching_lock()) instrument_.read_lock_line();
        }
    }
    void locked_on(const std::string& line) {
        ask(line);
        // 100 ms is well past the link's settle of 20.049 ms. link_.lock must be true here, or the
        // assertion fails; it then leaves this helper only, and the test goes on.
        run_until(clock_.now_us() + 100'000);
        ASSERT_EQ(ask("LOCK?"), "1\n");
    }
    std::string log() { return ask("LOCK:LOG?"); }
    // An absolute time on the clock, n ms from now, as run_until() wants it, not a duration.
    int64_t ms(int64_t n) { return clock_.now_us() + n * 1000; }

    zrn::test::TempDir dir_{"zrn-relock-test"};
    // The order of these members matters: the link keeps a reference to the clock and the
    // instrument is built on the link, so each must be declared after what it uses.
    zrn::VirtualClock clock_;
    RecordingLink link_;
    Instrument instrument_;
    Instrument::ClientId client_ = 0;
    std::vector<std::string> notes_;
};

TEST_F(Relock, IsOffUntilAskedAndTakesOnOffOneOrZero) {
    EXPECT_EQ(ask("LOCK:AUTO?"), "0\n");
    EXPECT_EQ(log(), "\"\"\n");
    locked_on("FREQ 900.125 MHZ");
    link_.lock = false;
    run_until(ms(3000));
    EXPECT_EQ(link_.sends.size(), 1u) << "no relock while it is off";
    EXPECT_EQ(log(), "\"\"\n");
    // The last row leaves relock off, which the refused lines below count on when they expect 0.
    for (const auto& [line, answer] :
         std::vector<std::pair<std::string, std::string>>{{"LOCK:AUTO ON", "1\n"},
                                                          {"LOCK:AUTO 0", "0\n"},
                                                          {"lock:auto 1", "1\n"},
                                                          {"LOCK:AUTO OFF", "0\n"}}) {
        ask(line);
        EXPECT_EQ(ask("LOCK:AUTO?"), answer) << line;
    }
    for (const auto& [line, code] :
         std::vector<std::pair<std::string, std::string>>{{"LOCK:AUTO 2", "-224"},
                                                          {"LOCK:AUTO MAYBE", "-224"},
                                                          {"LOCK:AUTO", "-109"},
                                                          {"LOCK:AUTO ON,OFF", "-108"},
                                                          {"LOCK:AUTO \"ON\"", "-224"}}) {
        ask(line);
        EXPECT_EQ(ask("SYST:ERR?").substr(0, 4), code) << line;
        EXPECT_EQ(ask("LOCK:AUTO?"), "0\n") << line << " changes nothing";
    }
}

TEST_F(Relock, RetriesWithBackoffAndGivesUpAfterFive) {
    instrument_.set_relock(true);
    locked_on("FREQ 900.125 MHZ");
    link_.lock = false;
    const int64_t falls = clock_.now_us();
    // The retries are over long before this: at most 150 ms to the first, five watches of 1200 ms
    // and 1500 ms of backoff make about 7.65 s. The rest of the 20 s shows that no sixth follows.
    run_until(ms(20'000));
    // One send for FREQ and five retries, so sent_at[0] is the command's and sent_at[1] the first
    // retry's.
    ASSERT_EQ(link_.sends.size(), 6u) << log();
    for (std::size_t i = 1; i < link_.sends.size(); ++i)
        EXPECT_EQ(link_.sends[i], zrn::server::InstrumentLink::Words::sequence)
            << "D, C, B, A each time";
    // Seen at the next reading (100 ms at most), sent 50 ms later; then a
    // 1200 ms watch and 100, 200, 400, 800 ms of backoff before each next.
    const int64_t first = link_.sent_at[1] - falls;
    EXPECT_GE(first, 50'000);
    EXPECT_LE(first, 150'000);
    const int64_t gaps[] = {100'000, 200'000, 400'000, 800'000};
    for (std::size_t i = 0; i < 4; ++i) {
        const int64_t gap = link_.sent_at[i + 2] - link_.sent_at[i + 1];
        // For i = 0, retries 1 and 2 lie 1300 to 1301 ms apart; the last 1 ms is slack for the
        // steps of the watch.
        EXPECT_GE(gap, 1'200'000 + gaps[i]) << i;
        EXPECT_LE(gap, 1'200'000 + gaps[i] + 1'000) << i;
    }
    const std::string l = log();
    EXPECT_NE(l.find(" lock lost\",\""), std::string::npos) << l;
    EXPECT_NE(l.find(" retry 5 of 5: D, C, B, A sent\",\""), std::string::npos) << l;
    EXPECT_TRUE(l.ends_with(" gave up after 5 retries\"\n")) << l;
    // One note for the loss, five for the retries and one for giving up.
    EXPECT_EQ(notes_.size(), 7u);
    EXPECT_EQ(notes_.front(), "relock: lock lost");
    EXPECT_EQ(notes_.back(), "relock: gave up after 5 retries");
    EXPECT_EQ(ask("SYST:ERR?"), "0,\"No error\"\n") << "a relock queues no error";
}

TEST_F(Relock, RelocksOnTheRetryThatFindsTheLineBack) {
    instrument_.set_relock(true);
    locked_on("FREQ 900.125 MHZ");
    link_.lock = false;
    // The loss is read at 100 ms and the retry sent at 150 ms, so its watch lasts until about 1350
    // ms and 1000 ms falls inside it.
    run_until(ms(1000));  // the first retry's watch runs
    ASSERT_EQ(link_.sends.size(), 2u);
    link_.lock = true;
    run_until(ms(3000));
    EXPECT_EQ(link_.sends.size(), 2u);
    EXPECT_EQ(ask("LOCK?"), "1\n");
    // The line came back 850 ms into the retry's watch.
    EXPECT_EQ(notes_.back(), "relock: relocked on retry 1, lock time 850.1 ms");
    // Lost again later: a new loss, counted from one.
    link_.lock = false;
    // Long enough for the retry at 150 ms, too short for a second one.
    run_until(ms(500));
    EXPECT_EQ(link_.sends.size(), 3u);
    EXPECT_EQ(notes_.back(), "relock: retry 1 of 5: D, C, B, A sent");
}

TEST_F(Relock, ACommandThatSendsOrAbortWins) {
    instrument_.set_relock(true);
    locked_on("FREQ 900.125 MHZ");
    link_.lock = false;
    // The reading at 100 ms has seen the loss, but the retry is not due until 150 ms, so the
    // command comes in between.
    run_until(ms(120));  // lost, settling
    ASSERT_EQ(link_.sends.size(), 1u);
    ask("FREQ 901 MHZ");
    EXPECT_EQ(notes_.back(), "relock: stopped: a command sent the words");
    // The line is still down, yet the new words have never locked, so there is no fresh loss to
    // retry.
    run_until(ms(5000));
    EXPECT_EQ(link_.sends.size(), 2u) << "the command's words, and no retry: " << log();

    link_.lock = true;
    locked_on("FREQ 900.125 MHZ");
    link_.lock = false;
    run_until(ms(500));  // a retry's watch runs
    // Two sends from the first half, then this FREQ and its first retry.
    ASSERT_EQ(link_.sends.size(), 4u);
    ask("ABOR");
    EXPECT_EQ(notes_.back(), "relock: stopped: ABORt");
    run_until(ms(5000));
    EXPECT_EQ(link_.sends.size(), 4u) << log();
}

TEST_F(Relock, WordsThatNeverLockAreNoLoss) {
    instrument_.set_relock(true);
    // Cleared before the command, so the line never rises; relock needs a lock to lose, even when
    // it is on.
    link_.lock = false;
    ask("FREQ 900.125 MHZ");  // its watch ends unlocked
    run_until(ms(5000));
    EXPECT_EQ(link_.sends.size(), 1u);
    EXPECT_EQ(log(), "\"\"\n");
}

}  // namespace
