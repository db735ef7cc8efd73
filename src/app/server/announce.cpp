/*
 * Announces the server with DNS-SD through the avahi daemon. announced_name and announced_at work
 * out the name, port, family and interface, and Announcement::start hands them to an Avahi object
 * with a thread of its own. There callbacks do the rest: on_start connects, on_client publishes
 * once the daemon runs, and on_group reports the outcome. A lost daemon leads back to connect, a
 * name collision to rename and publish. Built without avahi, start only says that nothing is
 * announced.
 */
#include "app/server/announce.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if ZRN_HAVE_AVAHI
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#endif

namespace zrn::server {

// With link "sim" the text around the host takes 29 bytes, so a host name of up to 34 stays whole.
std::string announced_name(const std::string& link, const std::string& host) {
    std::string name = "ZRN5130 synthesizer (" + link + ")";
    if (!host.empty()) name += " on " + host;
    // A DNS label is at most 63 bytes; a cut never splits a UTF-8 sequence.
    if (name.size() > 63) {
        // name[cut] is the first byte dropped. If it continues a sequence, cut moves back to the
        // lead byte: a two-byte character at 62 and 63 is dropped whole and 62 bytes stay.
        std::size_t cut = 63;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

namespace {
// The index of the interface that holds the address, or -1.
int interface_holding(int family, const void* address) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return -1;
    int found = -1;
    for (const ifaddrs* i = all; i != nullptr && found < 0; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != family) continue;
        const void* here =
            family == AF_INET ? static_cast<const void*>(
                                    &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr)
                              : static_cast<const void*>(
                                    &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
        const std::size_t size = family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr);
        if (std::memcmp(here, address, size) == 0)
            found = static_cast<int>(::if_nametoindex(i->ifa_name));
    }
    ::freeifaddrs(all);
    // if_nametoindex gives 0 for a name it cannot find; that ends the loop and becomes -1 too.
    return found > 0 ? found : -1;
}
}  // namespace

// Splits at the last colon, since an IPv6 host has its own: "[::1]:5025" gives host "[::1]" and
// port 5025. For a wildcard address, or a host that cannot be read, only the port is set;
// interface and family stay as Announced starts them.
Announced announced_at(const std::string& bound) {
    Announced what;
    const auto colon = bound.rfind(':');
    if (colon == std::string::npos) return what;
    what.port = static_cast<uint16_t>(std::strtoul(bound.c_str() + colon + 1, nullptr, 10));
    std::string host = bound.substr(0, colon);
    in_addr v4{};
    in6_addr v6{};
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) != 1 ||
            IN6_IS_ADDR_UNSPECIFIED(&v6))
            return what;
        if (IN6_IS_ADDR_V4MAPPED(&v6) == 0) {
            what.family = AF_INET6;
            what.interface = interface_holding(AF_INET6, &v6);
            return what;
        }
        // An IPv4 address mapped into IPv6 is reached as the IPv4 one.
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    } else if (::inet_pton(AF_INET, host.c_str(), &v4) != 1 || v4.s_addr == htonl(INADDR_ANY)) {
        return what;
    }
    what.family = AF_INET;
    what.interface = interface_holding(AF_INET, &v4);
    return what;
}

// Writes straight to the descriptor, past stdio. A short write goes on from where it stopped and
// an interrupted one is repeated; on another error the rest of the note is dropped.
void note_from_thread(const std::string& text) {
    const std::string line = "zrn5130 serve: " + text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

#if ZRN_HAVE_AVAHI

// Everything below runs on the avahi thread, but for the start, before the
// thread runs, and the end, after it has stopped.
struct Announcement::Avahi {
    Announced what;
    void (*note)(const std::string&) = nullptr;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    // Belongs to client and goes with it; null makes publish create a new one.
    AvahiEntryGroup* group = nullptr;
    char* name = nullptr;  // avahi's copy, renamed on a collision
    // These two keep notes from repeating: say_waiting speaks once until on_client sees the daemon
    // running, and on_group once until say_waiting speaks again.
    bool said_waiting = false;
    bool said_announced = false;

    // How long a client that failed (the bus gone too) waits to try again.
    static constexpr unsigned retry_ms = 5000;

    ~Avahi() {
        // The thread stops first, so that no callback meets freed memory; the client goes before
        // the poll it runs on. The null tests serve a start that failed partway and a lost client
        // not yet replaced.
        if (poll != nullptr) avahi_threaded_poll_stop(poll);
        if (client != nullptr) avahi_client_free(client);  // frees the group
        if (poll != nullptr) avahi_threaded_poll_free(poll);
        avahi_free(name);
    }

    const AvahiPoll* api() const { return avahi_threaded_poll_get(poll); }

    void connect() {
        int error = 0;
        // With AVAHI_CLIENT_NO_FAIL a missing daemon still gives a client, in the connecting
        // state; null means another failure, such as no bus, and is tried again after retry_ms.
        client = avahi_client_new(api(), AVAHI_CLIENT_NO_FAIL, &Avahi::on_client, this, &error);
        if (client == nullptr) {
            say_waiting(avahi_strerror(error));
            retry_later();
        }
    }

    void retry_later() {
        timeval when{};
        avahi_elapse_time(&when, retry_ms, 0);
        api()->timeout_new(api(), &when, &Avahi::on_retry, this);
    }

    void say_waiting(const char* why) {
        if (said_waiting) return;
        said_waiting = true;
        said_announced = false;
        note(std::string("no avahi daemon (") + why +
             "): not announced on the network until one runs");
    }

    void publish(AvahiClient* c) {
        // c and not client: on_client can run inside avahi_client_new, before client is set.
        if (group == nullptr) group = avahi_entry_group_new(c, &Avahi::on_group, this);
        if (group == nullptr) {
            note(std::string("cannot announce: ") + avahi_strerror(avahi_client_errno(c)));
            return;
        }
        // An entry already put in stays; to replace it the group is reset first, as rename does.
        if (!avahi_entry_group_is_empty(group)) return;
        // The TXT records of an LXI instrument's DNS-SD entry.
        const std::string records[] = {"txtvers=1", "Manufacturer=" + what.manufacturer,
                                       "Model=" + what.model, "SerialNumber=" + what.serial,
                                       "FirmwareVersion=" + what.version};
        AvahiStringList* txt = nullptr;
        for (const std::string& r : records)
            txt = avahi_string_list_add(txt, r.c_str());
        // With no interface known, -1, the service is announced on all of them.
        const AvahiIfIndex where = what.interface >= 0 ? what.interface : AVAHI_IF_UNSPEC;
        const AvahiProtocol family = what.family == AF_INET    ? AVAHI_PROTO_INET
                                     : what.family == AF_INET6 ? AVAHI_PROTO_INET6
                                                               : AVAHI_PROTO_UNSPEC;
        int r =
            avahi_entry_group_add_service_strlst(group, where, family, AvahiPublishFlags{}, name,
                                                 announce_type, nullptr, nullptr, what.port, txt);
        avahi_string_list_free(txt);
        // This collision is with a service on the same host. rename empties the group, so the
        // second publish gets past the test above, with the new name. A collision on the network
        // shows up later, in on_group.
        if (r == AVAHI_ERR_COLLISION) {
            rename();
            publish(c);
            return;
        }
        // The commit only starts the registration; on_group hears how it ended.
        if (r >= 0) r = avahi_entry_group_commit(group);
        if (r < 0) note(std::string("cannot announce: ") + avahi_strerror(r));
    }

    void rename() {
        // The new name is made from the old one, which is therefore freed after. avahi turns "x"
        // into "x #2", and that into "x #3".
        char* other = avahi_alternative_service_name(name);
        avahi_free(name);
        name = other;
        if (group != nullptr) avahi_entry_group_reset(group);
    }

    static void on_retry(AvahiTimeout* t, void* self) {
        auto& a = *static_cast<Avahi*>(self);
        a.api()->timeout_free(t);
        a.connect();
    }

    static void on_client(AvahiClient* c, AvahiClientState state, void* self) {
        auto& a = *static_cast<Avahi*>(self);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                a.said_waiting = false;
                a.publish(c);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host's own name is being settled: the entry again after.
                if (a.group != nullptr) avahi_entry_group_reset(a.group);
                break;
            case AVAHI_CLIENT_CONNECTING:
                // The daemon is not there (yet, or any more): the client
                // waits for it, and the service goes in again when it comes.
                a.say_waiting("not running");
                break;
            case AVAHI_CLIENT_FAILURE: {
                // The daemon went away (a new client waits for it to come back,
                // and registers again), or the bus did (tried again later).
                const int error = avahi_client_errno(c);
                a.say_waiting(avahi_strerror(error));
                // error was read before this, as c cannot be asked afterwards. The nulls keep the
                // destructor from freeing c again and make publish create a group on the new
                // client.
                avahi_client_free(c);  // its group with it
                a.client = nullptr;
                a.group = nullptr;
                if (error == AVAHI_ERR_DISCONNECTED) {
                    a.connect();
                } else {
                    a.retry_later();
                }
                break;
            }
        }
    }

    static void on_group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
        auto& a = *static_cast<Avahi*>(self);
        // An entry put in again after the host's name was settled anew is not told twice.
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED && !a.said_announced) {
            a.said_announced = true;
            a.note(std::string("announced as \"") + a.name + "\" (" + announce_type + ", port " +
                   std::to_string(a.what.port) + ")");
        } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            a.rename();
            a.publish(avahi_entry_group_get_client(g));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            a.note(std::string("cannot announce: ") +
                   avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
        }
    }

    static void on_start(AvahiTimeout* t, void* self) {
        auto& a = *static_cast<Avahi*>(self);
        a.api()->timeout_free(t);
        a.connect();
    }
};

Announcement::Announcement(void (*note)(const std::string&)) : note_(note) {}
// Defined where Avahi is complete, which deleting it needs.
Announcement::~Announcement() = default;

// True means only that the thread runs; whether the service got announced comes later, as a note.
// On failure the new object is destroyed and avahi_ is left as it was.
bool Announcement::start(const Announced& what) {
    auto a = std::make_unique<Avahi>();
    a->what = what;
    a->note = note_;
    a->name = avahi_strdup(what.name.c_str());
    a->poll = avahi_threaded_poll_new();
    if (a->poll == nullptr || a->name == nullptr) {
        note_("cannot announce: out of memory");
        return false;
    }
    // Even the first connection to the bus is made on the avahi thread.
    timeval now{};
    avahi_elapse_time(&now, 0, 0);
    // Set before the thread starts, while nothing else uses the poll. The callbacks hold the
    // object's heap address, which stays the same when a moves into avahi_, so they may run before
    // that move.
    a->api()->timeout_new(a->api(), &now, &Avahi::on_start, a.get());
    if (avahi_threaded_poll_start(a->poll) < 0) {
        note_("cannot announce: no thread for the avahi client");
        return false;
    }
    avahi_ = std::move(a);
    return true;
}

#else

// Empty, but the destructor below needs a complete type.
struct Announcement::Avahi {};

Announcement::Announcement(void (*note)(const std::string&)) : note_(note) {}
Announcement::~Announcement() = default;

bool Announcement::start(const Announced&) {
    note_("not announced on the network: this build has no DNS-SD (built without libavahi-client)");
    return false;
}

#endif

}  // namespace zrn::server
