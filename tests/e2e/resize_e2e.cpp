// Shrinking the terminal below 80 x 25 and back, on the screens a person
// works with: the notice shows, nothing crashes, the screen comes back whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tmux_session.h"

namespace {

// A failed ASSERT in here returns from this helper only, so the calling test goes on to its next
// key; the trace names the screen that failed.
void shrink_and_restore(e2e::TmuxSession& t, const char* where) {
    SCOPED_TRACE(where);
    // The reference has to be a finished frame, since one caught half drawn could differ from the
    // restored screen.
    ASSERT_TRUE(t.wait_settled()) << t.capture().dump();
    const auto before = t.capture();
    t.resize(60, 20);
    ASSERT_TRUE(t.wait_for("Please enlarge the terminal to 80 x 25 (it is 60 x 20).", 5000))
        << t.capture().dump();
    t.resize(80, 25);
    // Redrawing after the resize takes time, so each poll captures afresh and compares with the
    // frame taken before shrinking.
    EXPECT_TRUE(e2e::wait_until([&] { return before.same_as(t.capture()); }, 2000))
        << "before:\n"
        << before.dump() << "after:\n"
        << t.capture().dump();
}

TEST(Resize, NoticeWhileSmallAndEveryScreenComesBackIntact) {
    e2e::TmuxSession t(std::string(ZRN_BINARY) + " --simulate", 80, 25, ZRN_EXAMPLES);
    ASSERT_TRUE(t.wait_for_at(72, 23, "Unlocked", 20000)) << t.capture().dump();
    shrink_and_restore(t, "working screen");

    t.keys({"F4"});  // the device editor
    ASSERT_TRUE(t.wait_for("ARROW & TAB KEYS", 5000)) << t.capture().dump();
    shrink_and_restore(t, "editor");
    // Leave the editor and wait for the main screen's key line, so that F5 is not sent while the
    // editor still shows.
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for(" F8:LOAD FILE", 5000)) << t.capture().dump();

    t.keys({"F5"});
    ASSERT_TRUE(t.wait_for("ESC:RETURN TO MAIN MENU", 5000)) << t.capture().dump();
    shrink_and_restore(t, "bit map");
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for(" F8:LOAD FILE", 5000)) << t.capture().dump();

    t.keys({"C-q"});
    // The exit status is read only once the program has ended; a failed wait stops the test first.
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

}  // namespace
