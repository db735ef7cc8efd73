// The greeting and the four key-help bars on the virtual console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// Keeps a copy of the screen each time the console shows it, with the time.
class FrameRecorder final : public ConsoleBackend {
  public:
    explicit FrameRecorder(const Clock& clock) : clock_(clock) {}
    struct Frame {
        int64_t time_us;
        Grid grid;
    };
    std::vector<Frame> frames;
    void present(const Grid& grid, const CursorState&) override {
        frames.push_back(Frame{clock_.now_us(), grid});
    }
    bool wait_input(std::deque<uint8_t>&, int) override { return false; }

  private:
    const Clock& clock_;
};

TEST(Greeting, BoxGrowsFromTheCentreInThirtyFourFramesOfEightMs) {
    VirtualClock clock;
    FrameRecorder recorder(clock);
    Console con(recorder, clock);
    SimulatedPort port(clock);
    MemorySettingsStore files;
    Program p(con, port, clock, files);
    greet(p);

    ASSERT_EQ(recorder.frames.size(), 35u);  // 34 box frames, then the title page
    for (int x = 0; x <= 33; ++x) {
        SCOPED_TRACE("frame " + std::to_string(x));
        const auto& f = recorder.frames[static_cast<std::size_t>(x)];
        EXPECT_EQ(f.time_us, int64_t{x} * 8000);
        const int left = 40 - x, right = 41 + x, top = 12 - x / 3, bottom = 13 + x / 3;
        int blue = 0;
        for (int r = 1; r <= 25; ++r) {
            for (int c = 1; c <= 80; ++c)
                blue += f.grid.at(c, r).bg == 1 ? 1 : 0;
        }
        // Every earlier frame lies inside this one, so the blue cells are
        // exactly this frame's box.
        EXPECT_EQ(blue, (right - left + 1) * (bottom - top + 1));
        EXPECT_EQ(f.grid.at(left, top).bg, 1);
        EXPECT_EQ(f.grid.at(right, bottom).bg, 1);
    }
    EXPECT_EQ(recorder.frames.front().grid.at(40, 12).bg, 1);
    EXPECT_EQ(recorder.frames.front().grid.at(41, 13).bg, 1);
    const Grid& last_box = recorder.frames[33].grid;
    EXPECT_EQ(last_box.at(7, 1).bg, 1);
    EXPECT_EQ(last_box.at(74, 24).bg, 1);
    EXPECT_EQ(last_box.at(6, 1).bg, 0);
    EXPECT_EQ(last_box.at(7, 25).bg, 0);

    // The title page stands for 3000 ms after the last frame's 8 ms.
    EXPECT_EQ(recorder.frames.back().time_us, 34 * 8000);
    EXPECT_EQ(clock.now_us(), (34 * 8 + 3000) * 1000);
    EXPECT_FALSE(con.cursor_visible());
}

TEST(Greeting, TitlePage) {
    test::VirtualProgram v;
    greet(v.p);
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c)
            ASSERT_EQ(v.bg(c, r), 6) << c << "," << r;
    }
    EXPECT_EQ(v.text(14, 13, 50), "ZRN5130 FRACTIONAL-N PHASE-LOCKED LOOP SYNTHESIZER");
    EXPECT_EQ(v.text(1, 13, 13), std::string(13, ' '));
    EXPECT_EQ(v.fg(14, 13), 14);
    EXPECT_EQ(v.text(1, 25, 27), "Last Revision:3 March 1997 ");
    EXPECT_EQ(v.fg(1, 25), 14);
    // Maker line at column 25 of row 10, the line under it at column 34.
    EXPECT_EQ(v.text(1, 10, 24), std::string(24, ' '));
    EXPECT_NE(v.text(25, 10, 1), " ");
    EXPECT_EQ(v.fg(25, 10), 14);
    EXPECT_EQ(v.text(1, 11, 33), std::string(33, ' '));
    EXPECT_NE(v.text(34, 11, 1), " ");
    EXPECT_EQ(v.row(12), std::string(80, ' '));
}

// A bar row as its pieces: text and the text colour it is printed in.
struct Piece {
    std::string text;
    int colour;
};
using Pieces = std::vector<Piece>;

constexpr int red = 4, black = 0;

struct BarCase {
    const char* name;
    void (*draw)(Program&);
    Pieces row24;  // empty: row 24 blank light grey
    Pieces row25;
    bool hides_cursor;
};

// Checks one screen row against its pieces; the rest of the row is blank.
void expect_row(const test::VirtualProgram& v, int row, const Pieces& pieces) {
    int column = 1;
    for (const Piece& piece : pieces) {
        EXPECT_EQ(v.text(column, row, static_cast<int>(piece.text.size())), piece.text)
            << "row " << row << " column " << column;
        for (std::size_t i = 0; i < piece.text.size(); ++i) {
            const int c = column + static_cast<int>(i);
            EXPECT_EQ(v.fg(c, row), piece.colour) << "row " << row << " column " << c;
        }
        column += static_cast<int>(piece.text.size());
    }
    EXPECT_EQ(v.text(column, row, 81 - column),
              std::string(static_cast<std::size_t>(81 - column), ' '))
        << "row " << row;
    for (int c = 1; c <= 80; ++c)
        EXPECT_EQ(v.bg(c, row), 7) << "row " << row << " column " << c;
}

TEST(HelpBars, TextsColoursAndRows) {
    const std::vector<BarCase> cases{
        {"help1menu",
         help1menu,
         {{" F1-F2", red},
          {":EDIT PLL #1-#2", black},
          {"     F4", red},
          {":EDIT DEVICE", black},
          {"      F5", red},
          {":VIEW BIT MAP", black},
          {"    F7", red},
          {":SELECT PORT", black}},
         {{" F8", red},
          {":LOAD FILE", black},
          {"        F9", red},
          {":SAVE FILE", black},
          {"         F10", red},
          {":SEND TO DEVICE", black},
          {"         CTL-Q", red},
          {":QUIT", black}},
         true},
        {"help2men",
         help2men,
         {{" ARROW & TAB KEYS", red},
          {"-CURSOR POS         ", black},
          {"ENTER", red},
          {"-TO MOD FIELD           ", black},
          {"ESC", red},
          {"-MAIN MENU", black}},
         {},
         true},
        {"help3men",
         help3men,
         {},
         {{"ENTER NEW DATA AND PRESS '", black}, {"ENTER", red}, {"'", black}},
         false},
    };
    for (const BarCase& bar : cases) {
        SCOPED_TRACE(bar.name);
        test::VirtualProgram v;
        // Something to cover on both rows, and a visible cursor.
        v.con.set_background_colour(1);
        v.con.set_text_colour(14);
        v.con.clear_window();
        for (int r = 1; r <= 25; ++r)
            v.con.print("%s\n\r", std::string(79, 'x').c_str());
        v.con.set_cursor_shape(CursorShape::normal);

        bar.draw(v.p);
        expect_row(v, 24, bar.row24);
        expect_row(v, 25, bar.row25);
        EXPECT_EQ(v.con.cursor_visible(), !bar.hides_cursor);
        EXPECT_EQ(v.con.window_top(), 24);
        EXPECT_EQ(v.con.window_bottom(), 25);
        // Row 23 is not the bar's.
        EXPECT_EQ(v.bg(1, 23), 1);
    }
}

TEST(HelpBars, BitMapBarCoversRowTwentyFiveOnly) {
    test::VirtualProgram v;
    v.con.set_background_colour(1);
    v.con.set_text_colour(15);
    v.con.clear_window();
    v.con.move_cursor(1, 24);
    v.con.print("   | 23 22 21");
    v.con.set_cursor_shape(CursorShape::normal);

    help4men(v.p);
    expect_row(v, 25, {{"ESC", red}, {":RETURN TO MAIN MENU", black}});
    EXPECT_EQ(v.text(1, 24, 13), "   | 23 22 21");
    EXPECT_EQ(v.fg(5, 24), 15);
    for (int c = 1; c <= 80; ++c)
        EXPECT_EQ(v.bg(c, 24), 1) << c;
    EXPECT_TRUE(v.con.cursor_visible());
    EXPECT_EQ(v.con.window_top(), 25);
}

}  // namespace
}  // namespace zrn
