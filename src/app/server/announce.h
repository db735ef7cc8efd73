// The server made known on the network: DNS-SD over mDNS through the
// machine's avahi daemon, as _scpi-raw._tcp with the TXT records the LXI
// convention gives an instrument.  The avahi client runs on a thread of its
// own (avahi's threaded poll), so that the event loop never waits for the
// daemon; a daemon that is not there, or goes away, is waited for and the
// service registered again when it comes (back).  Where the program was
// built without libavahi-client, starting says so and does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zrn::server {

inline constexpr const char* announce_type = "_scpi-raw._tcp";

// What is announced.
struct Announced {
    std::string name;  // the service's name, as browsers show it
    uint16_t port = 0;
    // The interface and family of the address listened on, where it is one
    // address and not every one (0.0.0.0, [::]): the service is announced
    // there alone, where it can be reached.  -1: every interface.
    int interface = -1;
    int family = 0;  // AF_INET, AF_INET6, or 0 for both
    std::string manufacturer;
    std::string model;
    std::string serial;
    std::string version;
};

// The service name a user recognises: the model, what drives the chip and
// the machine ("ZRN5130 synthesizer (simulated port) on bench-3"), at most
// the 63 bytes a DNS label takes.
std::string announced_name(const std::string& link, const std::string& host);

// What is announced for a server bound to `bound` ("10.0.0.5:5025",
// "[fe80::1]:5025", "0.0.0.0:5025"), with the name and records left empty.
Announced announced_at(const std::string& bound);

class Announcement {
  public:
    // note: says one line on standard error; called from the avahi thread,
    // so it must write the line whole on its own.
    explicit Announcement(void (*note)(const std::string&));
    ~Announcement();
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;

    // Starts announcing; false (and a note said) where this build cannot.
    bool start(const Announced& what);

    struct Avahi;

  private:
    std::unique_ptr<Avahi> avahi_;
    void (*note_)(const std::string&);
};

// A note written whole to standard error with one write(2), safe from any
// thread ("zrn5130 serve: TEXT\n").
void note_from_thread(const std::string& text);

}  // namespace zrn::server
