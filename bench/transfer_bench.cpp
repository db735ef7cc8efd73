// How long sending D, C, B, A takes on the real clock, against its floor.
//
// Each 24-bit word is 74 waits of 1 ms and a strobe pause of pll1strobe
// busy-wait counts (100 here, 0.1 ms), so the four words cannot take less
// than 4 x 74.1 ms.  Prints the ratio of the time taken to that floor for a
// few runs; on an idle machine it should stay under 1.03.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <vector>

#include "core/words.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/sim_board.h"
#include "platform/sim_port.h"
#include "ui/program.h"
#include "ui/ui.h"

namespace {

// A console that shows nothing and has no keys.
class NoTerminal final : public zrn::ConsoleBackend {
  public:
    void present(const zrn::Grid&, const zrn::CursorState&) override {}
    bool wait_input(std::deque<uint8_t>&, int) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    if (argc > 1) runs = std::max(1, std::atoi(argv[1]));

    zrn::RealClock clock;
    NoTerminal terminal;
    zrn::Console con(terminal, clock);
    zrn::SimBoard board;
    zrn::SimulatedPort port(clock);
    port.attach(&board);
    zrn::Program p(con, port, clock);

    // Mode SA7025, 900 MHz from a 200 kHz phase detector, 80 MHz auxiliary.
    zrn::State& s = p.s;
    s.port = zrn::SimulatedPort::base;
    s.devmode = 0, s.devlong = 0, s.pll1strobe = 100;
    s.devnr = 50, s.devem = 1, s.devea = 1, s.pll1pr = 1, s.pll1nm1 = 48, s.pll1nm2 = 20;
    s.pll1cn = 128, s.pll2na = 400, s.pll2pa = 1;
    zrn::assemble_words(s);

    const double floor_ms = 4 * (74.0 + 0.1);
    std::vector<double> ratios;
    std::printf("run  time (ms)  floor (ms)  ratio\n");
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int word : {3, 2, 1, 0})
            zrn::shortword(p, word);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        const double ratio = took.count() / floor_ms;
        ratios.push_back(ratio);
        std::printf("%3d  %9.3f  %10.1f  %.4f\n", run + 1, took.count(), floor_ms, ratio);
        port.clear_writes();
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio %.4f, best %.4f, worst %.4f\n", ratios[ratios.size() / 2],
                ratios.front(), ratios.back());
    std::printf("simulated board: %s\n",
                board.locked(clock.now_us() + 20'000) ? "locked" : "unlocked");
    return 0;
}
