// What every link owes the program, whatever drives its lines: one table of
// cases, run against each driver on its emulated device (the ppdev port, the
// GPIO chip, the FTDI adapter, the simulated board), beside each driver's
// own tests.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>

#include "harness.h"
#include "platform/fatal_signals.h"
#include "platform/port.h"

namespace zrn::test {

// One link on its emulated device.
class ContractLink {
  public:
    virtual ~ContractLink() = default;
    // A new port table over the device, as the program makes it.
    virtual std::unique_ptr<PortIo> make_port() = 0;
    // The outputs the device sees now, as line::clock, data and strobe.
    virtual uint8_t outputs() = 0;
    // The device drives its lock line.
    virtual void set_lock(bool high) = 0;
    // The device cannot be had from now on (it is gone, or refused); false
    // where the link cannot fail.
    virtual bool make_unusable() = 0;
    // The device tells of the lock line's changes on a descriptor; where
    // not, the line is polled.
    virtual bool tells_lock_changes() const = 0;
    // The lines live outside the process, so a fault can leave them high.
    virtual bool outlives_the_process() const { return true; }
};

inline constexpr uint16_t contract_base = 0x378;
inline constexpr uint16_t contract_status = contract_base + 1;
inline constexpr uint8_t all_outputs = line::clock | line::data | line::strobe;

inline bool contract_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n == 1 && (p.revents & POLLIN) != 0;
}

struct ContractCase {
    const char* name;
    void (*run)(ContractLink& link);
};

inline const ContractCase link_contract[] = {
    {"writes reach only the table address",
     [](ContractLink& link) {
         auto port = link.make_port();
         EXPECT_EQ(port->read_bios_word(8), contract_base);
         EXPECT_EQ(port->read_bios_word(10), 0);
         EXPECT_EQ(port->read_bios_word(12), 0);
         port->write_io_byte(contract_base, all_outputs);
         EXPECT_EQ(link.outputs(), all_outputs);
         port->write_io_byte(contract_base, line::data);
         EXPECT_EQ(link.outputs(), line::data);
         port->write_io_byte(contract_base, 0);
         for (const uint16_t elsewhere :
              {uint16_t{0}, uint16_t{1}, contract_status, uint16_t{0x278}, uint16_t{0x3BC}}) {
             port->write_io_byte(elsewhere, all_outputs);
             EXPECT_EQ(link.outputs(), 0) << elsewhere;
         }
         EXPECT_EQ(port->take_error(), std::nullopt);
     }},
    {"a failure is said once and not tried again until forgotten",
     [](ContractLink& link) {
         auto port = link.make_port();
         if (!link.make_unusable()) return;  // nothing behind it can fail
         port->write_io_byte(contract_base, line::clock);
         const auto said = port->take_error();
         ASSERT_TRUE(said.has_value());
         EXPECT_FALSE(said->empty());
         EXPECT_TRUE(port->failed(contract_base));
         EXPECT_TRUE(port->lock_line_still(contract_status));
         EXPECT_EQ(port->read_io_byte(contract_status), 0);
         port->write_io_byte(contract_base, line::clock);
         EXPECT_EQ(port->take_error(), std::nullopt) << "said once";
         EXPECT_FALSE(port->failed(0x278));
         port->forget_failures();
         EXPECT_FALSE(port->failed(contract_base));
         port->write_io_byte(contract_base, line::clock);
         EXPECT_EQ(port->take_error(), said) << "tried again";
     }},
    {"the lines are left low on release",
     [](ContractLink& link) {
         auto port = link.make_port();
         port->write_io_byte(contract_base, all_outputs);
         ASSERT_EQ(link.outputs(), all_outputs);
         port->release();
         EXPECT_EQ(link.outputs(), 0);
         // Used again after a release, the lines are taken again.
         port->write_io_byte(contract_base, line::strobe);
         EXPECT_EQ(link.outputs(), line::strobe);
         port.reset();
         EXPECT_EQ(link.outputs(), 0) << "on the way out";
     }},
    {"the lines are left low on a turn away",
     [](ContractLink& link) {
         for (const uint16_t other : {uint16_t{0x278}, uint16_t{0}}) {
             auto port = link.make_port();
             port->write_io_byte(contract_base, all_outputs);
             ASSERT_EQ(link.outputs(), all_outputs);
             port->write_io_byte(other, all_outputs);
             EXPECT_EQ(link.outputs(), 0) << other;
             EXPECT_EQ(port->take_error(), std::nullopt);
         }
     }},
    {"the lines are left low on a fault",
     [](ContractLink& link) {
         if (!link.outlives_the_process()) return;  // the lines die with it
         const pid_t child = fork_to_fault();
         ASSERT_GE(child, 0);
         if (child == 0) {
             const FatalSignalGuard guard;
             auto port = link.make_port();
             port->write_io_byte(contract_base, all_outputs);
             if (link.outputs() != all_outputs) ::_exit(3);
             ::raise(SIGSEGV);
             ::_exit(0);  // not reached
         }
         int wstatus = 0;
         ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
         ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit " << WEXITSTATUS(wstatus);
         EXPECT_EQ(WTERMSIG(wstatus), SIGSEGV);
         EXPECT_EQ(link.outputs(), 0);
     }},
    {"the lock line is read, and waited on where the device tells of it",
     [](ContractLink& link) {
         auto port = link.make_port();
         link.set_lock(false);
         EXPECT_EQ(port->read_io_byte(contract_status) & line::lock, 0);
         link.set_lock(true);
         EXPECT_EQ(port->read_io_byte(contract_status) & line::lock, line::lock);
         for (const uint16_t elsewhere : {uint16_t{0}, uint16_t{1}, uint16_t{0x279}})
             EXPECT_EQ(port->read_io_byte(elsewhere), 0) << elsewhere;
         EXPECT_TRUE(port->lock_line_still(0x279));
         EXPECT_EQ(port->lock_event_fd(0x279), -1);

         link.set_lock(false);
         EXPECT_EQ(port->read_io_byte(contract_status) & line::lock, 0);
         EXPECT_FALSE(port->lock_line_still(contract_status));
         const int fd = port->lock_event_fd(contract_status);
         if (!link.tells_lock_changes()) {
             EXPECT_EQ(fd, -1) << "polled";
             return;
         }
         ASSERT_GE(fd, 0);
         port->take_lock_events(contract_status);
         link.set_lock(true);
         EXPECT_TRUE(contract_readable(fd, 5000)) << "the rise is told";
         port->take_lock_events(contract_status);
         EXPECT_EQ(port->read_io_byte(contract_status) & line::lock, line::lock);
     }},
};

// Runs every case, each on a link fresh from make.
inline void run_link_contract(const std::function<std::unique_ptr<ContractLink>()>& make) {
    for (const ContractCase& c : link_contract) {
        SCOPED_TRACE(c.name);
        auto link = make();
        c.run(*link);
    }
}

}  // namespace zrn::test
