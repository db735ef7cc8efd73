// Fuzz target: printing on the console grid with the formats the program
// uses, arbitrary values, at every window and cursor position.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/terminal/console.h"
#include "sim/virtual_console.h"

namespace {

// Hands out the fuzz input from front to back and does not own it. Once the input has run out each
// further byte reads as 0, so a command cut short still gets all its operands and the loop below
// stops at the next done().
struct Reader {
    const uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    template <typename T>
    T value() {
        T v{};
        // Fills a byte buffer and copies it over, so any bit pattern can come out, for a double
        // also NaN and the infinities. Missing bytes stay 0.
        uint8_t raw[sizeof(T)] = {};
        for (auto& b : raw)
            b = byte();
        std::memcpy(&v, raw, sizeof v);
        return v;
    }
    bool done() const { return pos >= size; }
};

void check_cursor(const zrn::Console& con) {
    // Window edges are inclusive and the cursor counts from 1 inside the window: with edges 10 and
    // 20 the width is 11 and columns 1 to 11 pass.
    const int width = con.window_right() - con.window_left() + 1;
    const int height = con.window_bottom() - con.window_top() + 1;
    if (con.cursor_column() < 1 || con.cursor_column() > width || con.cursor_row() < 1 ||
        con.cursor_row() > height) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    zrn::VirtualClock clock;
    zrn::VirtualConsole backend(clock);
    zrn::Console con(backend, clock);
    Reader in{data, size};
    while (!in.done()) {
        switch (in.byte() % 8) {
            case 0:
                // The remainders run from 0 to 81 and 0 to 26, so zero and a left edge beyond the
                // right one come up too.
                con.set_window(in.byte() % 82, in.byte() % 27, in.byte() % 82, in.byte() % 27);
                break;
            case 1:
                con.move_cursor(in.byte() % 82, in.byte() % 27);
                break;
            case 2:
                con.set_text_colour(in.byte());
                con.set_background_colour(in.byte());
                break;
            case 3: {
                const double d = in.value<double>();
                switch (in.byte() % 3) {
                    case 0:
                        con.print("%-8.3f", d);
                        break;
                    case 1:
                        con.print("%-8.6f", d);
                        break;
                    default:
                        con.print("%f", d);
                        break;
                }
                break;
            }
            case 4: {
                const int32_t v = in.value<int32_t>();
                switch (in.byte() % 7) {
                    case 0:
                        con.print("%d", v);
                        break;
                    case 1:
                        con.print("%-8d", v);
                        break;
                    case 2:
                        con.print("%-7d", v);
                        break;
                    case 3:
                        con.print(" %d ", v);
                        break;
                    case 4:
                        con.print("%x", static_cast<unsigned>(v));
                        break;
                    case 5:
                        con.print("%-8u", static_cast<unsigned>(static_cast<uint16_t>(v)));
                        break;
                    default:
                        // Going through uint32_t first keeps -1 at 4294967295; where unsigned long
                        // has 64 bits, a direct cast would sign-extend it.
                        con.print("%-8lu", static_cast<unsigned long>(static_cast<uint32_t>(v)));
                        break;
                }
                break;
            }
            case 5: {
                std::string text;
                for (int n = in.byte() % 100; n > 0; --n)
                    text += static_cast<char>(in.byte());
                // Up to 99 bytes of any value. A zero byte among them ends the string for %s, so
                // less may be printed than was read.
                con.print("%s", text.c_str());
                con.print("%c", static_cast<int>(in.byte()));
                break;
            }
            case 6:
                con.clear_to_end_of_line();
                break;
            default:
                con.clear_window();
                break;
        }
        // Checked after each command, so an abort points at the command just run.
        check_cursor(con);
    }
    return 0;
}
