// What the announcement says of the server: its name and where it is
// announced, from the address it is bound to.
#include "app/server/announce.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <string>

namespace {

using zrn::server::announced_at;
using zrn::server::announced_name;

TEST(Announcement, IsNamedForTheBoardAndTheMachineWithinADnsLabel) {
    EXPECT_EQ(announced_name("simulated port", "bench-3"),
              "ZRN5130 synthesizer (simulated port) on bench-3");
    EXPECT_EQ(announced_name("parallel port", ""), "ZRN5130 synthesizer (parallel port)");
    // 63 bytes at most, and a cut never splits a character.
    const std::string host =
        "labor-m\xc3\xbc"
        "nchen-hochfrequenz-messplatz-sieben";
    const std::string name = announced_name("FTDI adapter", host);
    EXPECT_LE(name.size(), 63u);
    EXPECT_EQ(name.rfind("ZRN5130 synthesizer (FTDI adapter) on labor-m", 0), 0u) << name;
    const std::string cut = announced_name("FTDI adapter", std::string(24, 'x') + "\xc3\xbc");
    EXPECT_EQ(cut.size(), 62u) << "the two bytes of the last character go together";
}

TEST(Announcement, GoesWhereTheServerCanBeReached) {
    const int lo = static_cast<int>(if_nametoindex("lo"));
    ASSERT_GT(lo, 0);
    const struct {
        const char* bound;
        int port;
        int family;
        int interface;
    } cases[] = {
        {"0.0.0.0:5025", 5025, 0, -1},  // every address: every interface
        {"[::]:5026", 5026, 0, -1},
        {"127.0.0.1:7", 7, AF_INET, lo},  // one address: its interface alone
        {"[::ffff:127.0.0.1]:9", 9, AF_INET, lo},
        {"192.0.2.200:1", 1, AF_INET, -1},  // held by no interface here
    };
    for (const auto& c : cases) {
        const auto what = announced_at(c.bound);
        EXPECT_EQ(what.port, c.port) << c.bound;
        EXPECT_EQ(what.family, c.family) << c.bound;
        EXPECT_EQ(what.interface, c.interface) << c.bound;
    }
}

}  // namespace
