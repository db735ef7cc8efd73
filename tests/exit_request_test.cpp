// The ways out of the program pass every handler for errors on their way to
// the top.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "platform/signals.h"
#include "platform/terminal/console.h"

namespace zrn {
namespace {

// What reaches the top when throw_it is run under a handler for errors.
std::string past_an_error_handler(const std::function<void()>& throw_it) {
    try {
        try {
            throw_it();
        } catch (const std::exception& e) {
            return std::string("stopped as an error: ") + e.what();
        }
    } catch (const Terminated& t) {
        return "Terminated " + std::to_string(t.signo);
    } catch (const ExitRequest& e) {
        return e.what();
    }
    return "nothing";
}

TEST(ExitRequest, PassesHandlersForErrors) {
    EXPECT_EQ(past_an_error_handler([] { throw Terminated(15); }), "Terminated 15");
    EXPECT_EQ(past_an_error_handler([] { throw EndOfInput(); }), "end of input");
}

}  // namespace
}  // namespace zrn
