// zrn5130 links on the machine's parallel ports: the ports the kernel
// lists, the address a settings file reaches each at, who may open them,
// and what to do on a machine without any.  Nothing is opened or claimed.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/commands/json.h"
#include "fake_ppdev.h"
#include "harness.h"
#include "platform/clock.h"
#include "platform/links/ppdev/ppdev_port.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the command line in-process against a scratch directory, with output and errors kept in
// strings for the tests to compare.
class LinksCommand : public ::testing::Test {
  protected:
    int run(std::vector<std::string_view> args, const LinkPlaces& places) {
        // Both streams are emptied first, so what a test reads afterwards comes from its latest
        // run alone.
        out.str("");
        err.str("");
        VirtualClock clock;
        CliContext context{out, err, clock, {}, scratch.path()};
        context.link_places = places;
        return run_cli(args, context);
    }
    LinkPlaces places_of(const fake::EmulatedPorts& machine) const {
        // The GPIO directory exists only if a test creates it. The listing test does and the JSON
        // test does not, and both expect to be told of no GPIO chips.
        return {machine.proc_dir(), machine.device_prefix(), (scratch.path() / "nogpio").string()};
    }
    TempDir scratch;
    std::ostringstream out, err;
};

TEST_F(LinksCommand, ListsEachPortWithTheAddressThatReachesItAndClaimsNothing) {
    fake::EmulatedPorts machine(scratch.path(), {0x378, 0xE010});
    fs::create_directories(scratch.path() / "nogpio");
    ASSERT_EQ(run({"links"}, places_of(machine)), 0) << err.str();
    const std::string dev = machine.device_prefix();
    // The first port sits at 0x378 and is shown by that address alone. The second sits at 0xE010,
    // so the settings reach it as 0x278 and the kernel's address follows in brackets.
    EXPECT_NE(out.str().find("parallel port:\n"
                             "  --link ppdev\n"
                             "      parport0 (" + dev + "0), port 0x378 in the settings: usable\n"
                             "  --link ppdev\n"
                             "      parport1 (" + dev + "1), port 0x278 in the settings (at "
                             "0xE010): usable\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("GPIO lines: none, no GPIO chips in "), std::string::npos);
    EXPECT_NE(out.str().find("simulated port:\n  --link sim\n"), std::string::npos);
    EXPECT_EQ(err.str(), "");
    // Looked at, never opened: the emulation logs every call on a device.
    EXPECT_TRUE(machine.device(0).openers().empty());
    // An empty list of openers on both devices shows that "usable" was found without opening
    // either.
    EXPECT_TRUE(machine.device(1).openers().empty());
}

TEST_F(LinksCommand, JsonHasAnObjectPerLinkAndWhyAKindHasNone) {
    fake::EmulatedPorts machine(scratch.path(), {0x3BC});
    ASSERT_EQ(run({"links", "--json"}, places_of(machine)), 0) << err.str();
    const auto doc = commands::Json::parse(out.str());
    const auto& links = doc.at("links");
    // The port and the simulated link make two. The assertion guards the indexing below.
    ASSERT_GE(links.size(), 2u);
    EXPECT_EQ(links[0].at("kind"), "ppdev");
    EXPECT_EQ(links[0].at("link"), "ppdev");
    EXPECT_EQ(links[0].at("number"), 0);
    EXPECT_EQ(links[0].at("address"), "0x3BC");
    EXPECT_EQ(links[0].at("kernel_address"), "0x3BC");
    EXPECT_EQ(links[0].at("device_present"), true);
    EXPECT_EQ(links[0].at("may_open"), true);
    // The group is the one to join for access; this port may be opened already, so the field is
    // null.
    EXPECT_TRUE(links[0].at("group").is_null());
    EXPECT_EQ(links.back().at("link"), "sim");
    // A kind without links has no object in the list; its reason stands under "none", keyed by the
    // kind.
    EXPECT_TRUE(doc.at("none").at("gpio").get<std::string>().starts_with("no GPIO chips in "));
}

TEST_F(LinksCommand, AMachineWithoutParallelPortsSaysWhatToLoad) {
    fs::create_directories(scratch.path() / "proc");
    // One empty directory serves as both the kernel's port list and the GPIO directory, so neither
    // search finds anything.
    ASSERT_EQ(run({"links"}, {(scratch.path() / "proc").string(), "/nonexistent/parport",
                              (scratch.path() / "proc").string()}),
              0);
    EXPECT_TRUE(out.str().starts_with(
        "parallel port: none, no parallel port (load the kernel modules parport_pc and ppdev: "
        "sudo modprobe parport_pc ppdev)\n"))
        << out.str();
}

TEST_F(LinksCommand, ABadArgumentIsAUsageError) {
    const LinkPlaces places;
    EXPECT_EQ(run({"links", "init.cfg"}, places), 2);
    EXPECT_EQ(err.str(), "zrn5130 links: takes no file name. Try 'zrn5130 links --help'.\n");
    EXPECT_EQ(run({"links", "--jsn"}, places), 2);
    // As run() empties the streams, this speaks for the "--jsn" run only.
    EXPECT_EQ(out.str(), "");
}

// A port whose device refuses the user names the group to join (none where
// the group may not use it either), and one whose device node is missing
// (ppdev not loaded) says so.  Root may open
// anything, so the look is taken by an unprivileged child.
TEST(PpdevPortsPresent, SaysWhoMayOpenEachPortAndTheGroupToJoin) {
    TempDir dir;
    fake::PortFiles machine(dir.path(), {0x378, 0x278, 0x3BC});
    // Port 1 loses its device node but stays in the kernel's list, so it must be reported as
    // missing and not left out.
    fs::remove(machine.device_prefix() + "1");
    const std::string device = machine.device_prefix() + "0";
    // Without a group lp the test uses its own effective group. The lookups may reuse one static
    // record, so the id and the name are copied out before anything else can overwrite them.
    const struct group* lp = ::getgrnam("lp");
    const gid_t gid = lp != nullptr ? lp->gr_gid : ::getegid();
    const struct group* named = ::getgrgid(gid);
    ASSERT_NE(named, nullptr);
    const std::string group = named->gr_name;
    // The child may run under another user id and must still be able to pass through this
    // directory, or every node would look missing to it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    // Port 2 is open to its owner alone: no group can be named for it, and only the owner may open
    // it.
    ASSERT_EQ(::chmod((machine.device_prefix() + "2").c_str(), 0600), 0);
    // As root, port 0 goes to the chosen group, which the child will not belong to. Any other user
    // stays the owner in the child too, so only mode 0 can refuse them.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(device.c_str(), 0, gid), 0);
    } else {
        ASSERT_EQ(::chmod(device.c_str(), 0), 0);
    }

    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through the pipe and its exit status, and leaves by _exit so that the
    // objects copied from the parent are not destroyed a second time.
    if (child == 0) {
        ::close(answer[0]);
        // The order matters: after setuid the process may no longer change its groups. The
        // supplementary groups go as well, since one of them could still grant access.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                                 ::setuid(65534) != 0))
            ::_exit(3);
        std::string said;
        for (const PpdevPresent& p :
             ppdev_ports_present(machine.proc_dir(), machine.device_prefix())) {
            // Each port makes one line, with the settings address in decimal: 0x378 is 888, 0x278
            // is 632 and 0x3BC is 956. An empty group leaves a trailing space.
            said += std::to_string(p.number) + " " + std::to_string(p.shown) + " " +
                    (p.device_exists ? "exists" : "missing") + " " +
                    (p.may_open ? "may" : "may-not") + " " + p.group + "\n";
        }
        const bool written = ::write(answer[1], said.data(), said.size()) ==
                             static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(answer[1]);
    std::string said;
    char buffer[256];
    // The read returns 0 once no write end is left, which is why the parent closes its own first.
    // Reading before waiting also means the child cannot hang on a full pipe.
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 3 means the privileges could not be dropped, 4 that the answer was not written
    // whole. The raw status is printed, so on Linux code 3 shows as 768.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (::geteuid() == 0) {
        // Only port 0 names a group, as its mode 0660 lets members write; port 2 at 0600 names
        // none.
        EXPECT_EQ(said, "0 888 exists may-not " + group +
                            "\n1 632 missing may-not \n2 956 exists may-not \n");
    } else {  // the owner's own devices: one closed to everyone, one to all but them
        EXPECT_EQ(said, "0 888 exists may-not \n1 632 missing may-not \n2 956 exists may \n");
    }
}

}  // namespace
}  // namespace zrn
