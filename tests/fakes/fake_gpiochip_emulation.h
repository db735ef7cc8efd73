// The inside of the emulated GPIO chip, shared by its two files: the line
// requests, their edges and the board behind them (fake_gpiochip_lines.cpp);
// the chip and the interposed calls (fake_gpiochip.cpp).
#pragma once

#include <linux/gpio.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_gpiochip.h"
#include "interpose.h"
#include "sim/sim_board.h"

namespace zrn::fake::chip {

// The board behind a chip's lines, in the process that drives them.
struct Board {
    SimBoard sim;
};

// A line request: its lines, as the program set them up, and the pipe its
// edge events go through.
struct Request {
    std::string state;  // the chip's state file
    std::vector<uint32_t> offsets;
    std::vector<uint64_t> flags;  // per line
    std::vector<int> last;        // per line, the level the last edge left
    int events_in = -1;           // the pipe's writing end
    uint32_t seqno = 0;
    std::vector<uint32_t> line_seqno;
    bool stop = false;
    std::thread watcher;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::string> chips;              // emulated path -> state file
    std::string root;                                      // ZRN_FAKE_GPIO_ROOT, when preloaded
    std::map<int, std::string> chip_fds;                   // open chip -> state file
    std::map<int, std::unique_ptr<Request>> requests;      // by the descriptor given out
    std::map<std::string, std::unique_ptr<Board>> boards;  // by state file
};

Registry& registry();

inline void log_call(const std::string& state, const std::string& call) {
    append_line(state + ".log", call);
}
// Logs a failed call and gives -1 with errno set.
int fail(const std::string& state, const std::string& call, int error);
bool all_zero(const void* bytes, std::size_t size);
// GPIO_V2_GET_LINE_IOCTL on a chip.  Called with the registry locked.
int request_lines(const std::string& state, gpio_v2_line_request& req);
// An ioctl on a request's descriptor.  Called with the registry locked.
int request_ioctl(Request& r, unsigned long request, void* arg);
// The rest of closing a request's descriptor, once it is out of the
// registry: the watcher stops and the lines are free again.
void end_request(std::unique_ptr<Request> r);

}  // namespace zrn::fake::chip
