// The FTDI link's driver, through libftdi1 (built only where libftdi1 is
// found).  See ftdi_port.h.
#include <dirent.h>
#include <ftdi.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/links/access_hint.h"
#include "platform/links/ftdi/ftdi_port.h"
#include "platform/links/line_driver.h"
#include "platform/links/wiring_text.h"

namespace zrn {
namespace {

// No transfer to the adapter waits longer than this: a one-byte write or a
// pin read takes well under a millisecond on a healthy adapter.
constexpr int usb_timeout_ms = 1000;
// What a fault writes to the adapter: every output low.
constexpr uint8_t all_low = 0;

std::string error_of(ftdi_context* ftdi) {
    const char* said = ftdi_get_error_string(ftdi);
    return said != nullptr ? said : "no reason given";
}

// "d:001/005", the form that names an adapter by where it is plugged in.
std::string place_text(unsigned bus, unsigned address) {
    FtdiDevice d;
    d.by = FtdiDevice::By::place;
    d.bus = bus;
    d.address = address;
    return d.open_string();
}

std::string usbfs_node(unsigned bus, unsigned address) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus % 1000, address % 1000);
    return path;
}

// True when the adapter's device node refuses this user.
bool node_refused(unsigned bus, unsigned address) {
    return ::access(usbfs_node(bus, address).c_str(), R_OK | W_OK) != 0 &&
           (errno == EACCES || errno == EPERM);
}

// Why an adapter whose node (empty: not known) refuses this user cannot be
// opened, and what helps.
std::string permission_denied(const std::string& node) {
    return cat("permission denied (", access_hint(node, ftdi_no_group), ")");
}

struct Present {
    uint16_t vendor = 0;
    uint16_t product = 0;
    unsigned bus = 0;
    unsigned address = 0;
    std::string strings;  // the serial and description, or why they cannot be read
};

// FTDI's common ids, which ftdi_usb_find_all looks for when given none.
bool common_ids(uint16_t vendor, uint16_t product) {
    return vendor == 0x0403 && (product == 0x6001 || product == 0x6010 || product == 0x6011 ||
                                product == 0x6014 || product == 0x6015);
}

// The adapters present with FTDI's common ids, and with vendor:product when
// given; their serials and descriptions only when asked, and only while the
// context has no adapter open.
// An adapter's ids, and the bus and address it is plugged in at.
template <class Found>
void locate(libusb_device* device, Found& found) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) == 0) {
        found.vendor = descriptor.idVendor;
        found.product = descriptor.idProduct;
    }
    found.bus = libusb_get_bus_number(device);
    found.address = libusb_get_device_address(device);
}

std::vector<Present> adapters_present(ftdi_context* ftdi, uint16_t vendor, uint16_t product,
                                      bool strings) {
    std::vector<Present> out;
    const auto look = [&](int v, int p) {
        ftdi_device_list* list = nullptr;
        if (ftdi_usb_find_all(ftdi, &list, v, p) < 0) return;
        for (ftdi_device_list* at = list; at != nullptr; at = at->next) {
            Present found;
            locate(at->dev, found);
            if (strings) {
                std::array<char, 64> maker{}, description{}, serial{};
                if (ftdi_usb_get_strings(ftdi, at->dev, maker.data(), maker.size(),
                                         description.data(), description.size(), serial.data(),
                                         serial.size()) == 0) {
                    found.strings = cat("serial ", serial[0] != '\0' ? serial.data() : "none",
                                        ", \"", description.data(), "\"");
                } else {
                    found.strings = cat("its serial cannot be read: ", error_of(ftdi));
                    if (node_refused(found.bus, found.address)) found.strings += ", no permission";
                }
            }
            out.push_back(std::move(found));
        }
        ftdi_list_free(&list);
    };
    look(0, 0);
    if (vendor != 0 && !common_ids(vendor, product)) look(vendor, product);
    return out;
}

}  // namespace

Result<std::vector<FtdiPresent>> ftdi_adapters_present() {
    ftdi_context* ftdi = ftdi_new();
    if (ftdi == nullptr) return Failure{"libftdi cannot start (out of memory)"};
    ftdi_device_list* list = nullptr;
    if (const int found = ftdi_usb_find_all(ftdi, &list, 0, 0); found < 0) {
        std::string reason = cat("the USB bus cannot be looked at: ", error_of(ftdi));
        ftdi_free(ftdi);
        return Failure{std::move(reason)};
    }
    std::vector<FtdiPresent> present;
    for (ftdi_device_list* at = list; at != nullptr; at = at->next) {
        FtdiPresent p;
        locate(at->dev, p);
        p.node = usbfs_node(p.bus, p.address);
        p.may_open = !node_refused(p.bus, p.address);
        std::array<char, 64> maker{}, description{}, serial{};
        if (ftdi_usb_get_strings(ftdi, at->dev, maker.data(), maker.size(), description.data(),
                                 description.size(), serial.data(), serial.size()) == 0) {
            p.serial.assign(serial.data(), strnlen(serial.data(), serial.size()));
            p.description.assign(description.data(), strnlen(description.data(), description.size()));
        } else {
            p.problem = cat("its strings cannot be read: ", error_of(ftdi));
        }
        present.push_back(std::move(p));
    }
    ftdi_list_free(&list);
    ftdi_free(ftdi);
    return present;
}

namespace {

// "FTDI devices present: d:001/005 (0403:6014, serial FT1ZX3, "C232HM"), ..."
std::string listing(const std::vector<Present>& present) {
    if (present.empty()) return "FTDI devices present: none";
    std::string out = "FTDI devices present: ";
    for (std::size_t i = 0; i < present.size(); ++i) {
        const Present& p = present[i];
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(p.vendor),
                      static_cast<unsigned>(p.product));
        out += cat(i > 0 ? "; " : "", place_text(p.bus, p.address), " (", ids);
        if (!p.strings.empty()) out += cat(", ", p.strings);
        out += ")";
    }
    return out;
}

// True when an adapter present is the one the device names, as far as its
// ids and place tell.
bool could_be(const FtdiDevice& d, const Present& p) {
    switch (d.by) {
        case FtdiDevice::By::place:
            return p.bus == d.bus && p.address == d.address;
        case FtdiDevice::By::serial:
        case FtdiDevice::By::ids:
            return p.vendor == d.vendor && p.product == d.product;
        case FtdiDevice::By::only:
            break;
    }
    return true;
}

// The descriptor libusb opened the adapter's device node on, -1 if none is
// found.  A fault cannot call into libftdi, so its reset goes through this.
int usbfs_descriptor(unsigned bus, unsigned address) {
    const std::string node = usbfs_node(bus, address);
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = cat("/proc/self/fd/", e->d_name);
        std::array<char, 64> target{};
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
        if (n <= 0 || std::string_view(target.data(), static_cast<std::size_t>(n)) != node)
            continue;
        found = std::atoi(e->d_name);
        break;
    }
    ::closedir(dir);
    return found;
}

// The adapter is opened on first use: bit-bang mode with the three outputs
// as the only outputs, and the outputs written low before anything else.
// On close the outputs are written low and the adapter is let go (it keeps
// driving them low until it is unplugged or another program takes it).
class FtdiDriver final : public LineDriver {
  public:
    explicit FtdiDriver(FtdiWiring wiring) : wiring_(std::move(wiring)) {}
    ~FtdiDriver() override { close(); }
    FtdiDriver(const FtdiDriver&) = delete;
    FtdiDriver& operator=(const FtdiDriver&) = delete;

    Result<bool> open(FaultResets& resets) override;
    Result<> set_lines(uint8_t value) override;
    Result<uint8_t> read_status() override;
    void close() override;

  private:
    Result<> put(uint8_t pins);
    Failure lost(std::string_view doing);
    std::optional<std::string> refused_node(const FtdiDevice& wanted);

    FtdiWiring wiring_;
    ftdi_context* ftdi_ = nullptr;  // from the first try until the adapter is let go
    bool opened_ = false;           // the adapter is open on it
    std::string name_;              // the adapter opened, for messages: "d:001/005"
    unsigned bus_ = 0, address_ = 0;
    bool answering_ = false;  // writes still reach the adapter
};

// The node of an adapter that could be the one wanted and refuses this user.
std::optional<std::string> FtdiDriver::refused_node(const FtdiDevice& wanted) {
    for (const Present& p : adapters_present(ftdi_, wanted.vendor, wanted.product, false)) {
        if (could_be(wanted, p) && node_refused(p.bus, p.address))
            return usbfs_node(p.bus, p.address);
    }
    return std::nullopt;
}

Result<bool> FtdiDriver::open(FaultResets& resets) {
    ftdi_ = ftdi_new();
    if (ftdi_ == nullptr)
        return Failure{"libftdi cannot be set up: libusb could not be initialised"};
    // A transfer that gets no answer fails instead of holding the program.
    ftdi_->usb_read_timeout = usb_timeout_ms;
    ftdi_->usb_write_timeout = usb_timeout_ms;
    // The kernel's serial driver is let go of the adapter while it is ours
    // and given back when we let it go, so that its ttyUSB comes back.
    ftdi_->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    const FtdiDevice& wanted = wiring_.device;

    std::string target = wanted.open_string();
    if (target.empty()) {
        // Without a name the adapter must be the only one: never one the
        // user did not choose.
        const auto present = adapters_present(ftdi_, 0, 0, true);
        if (present.size() != 1) {
            return Failure{
                present.empty()
                    ? cat("no FTDI adapter is plugged in, so the link cannot be driven (",
                          listing(present), ")")
                    : cat("more than one FTDI adapter is plugged in: name one, as in "
                          "--link ftdi:d:BUS/ADDRESS (",
                          listing(present), ")")};
        }
        target = place_text(present[0].bus, present[0].address);
    }

    if (const int rc = ftdi_usb_open_string(ftdi_, target.c_str()); rc < 0) {
        const std::string said = error_of(ftdi_);
        std::string reason;
        if (said == "device not found") {
            reason =
                cat("no FTDI adapter ", target, " is plugged in, so the link cannot be driven (",
                    listing(adapters_present(ftdi_, wanted.vendor, wanted.product, true)), ")");
        } else if (said.starts_with("inappropriate permissions")) {
            reason =
                cat("the FTDI adapter ", target,
                    " cannot be opened: ", permission_denied(refused_node(wanted).value_or("")));
        } else if (rc == -5 || said.find("default FTDI driver") != said.npos) {
            reason = cat("the FTDI adapter ", target,
                         " cannot be claimed: the kernel's ftdi_sio driver could not be "
                         "detached from it, or another program has it (",
                         said, ")");
        } else {
            const auto refused = refused_node(wanted);
            reason = cat("the FTDI adapter ", target,
                         " cannot be opened: ", refused ? permission_denied(*refused) : said);
        }
        return Failure{std::move(reason)};
    }
    opened_ = true;
    libusb_device* device = libusb_get_device(ftdi_->usb_dev);
    bus_ = libusb_get_bus_number(device);
    address_ = libusb_get_device_address(device);
    name_ = place_text(bus_, address_);
    if (target != name_) name_ = cat(target, " (", name_, ")");

    const auto out = static_cast<unsigned char>(1u << wiring_.pins.clock | 1u << wiring_.pins.data |
                                                1u << wiring_.pins.strobe);
    if (ftdi_set_bitmode(ftdi_, out, BITMODE_BITBANG) < 0) return lost("setting bit-bang mode");
    answering_ = true;
    // The outputs start low, whatever the adapter last drove.
    if (auto low = put(0); !low) return low.error();

    if (const int fd = usbfs_descriptor(bus_, address_); fd >= 0) {
        usbdevfs_bulktransfer low{};
        low.ep = static_cast<unsigned>(ftdi_->in_ep);
        low.len = 1;
        low.timeout = 100;
        low.data = const_cast<uint8_t*>(&all_low);  // only read: it goes out
        resets.add(fd, USBDEVFS_BULK, &low, sizeof low);
    }
    return true;
}

Result<> FtdiDriver::put(uint8_t pins) {
    if (ftdi_write_data(ftdi_, &pins, 1) == 1) return {};
    return lost("writing the pins");
}

// A transfer failed on an open adapter: it was unplugged, or it broke.
Failure FtdiDriver::lost(std::string_view doing) {
    const std::string said = error_of(ftdi_);
    answering_ = false;
    bool here = false;
    for (const Present& p : adapters_present(ftdi_, 0, 0, false))
        here = here || (p.bus == bus_ && p.address == address_);
    if (!here && wiring_.device.by != FtdiDevice::By::only) {
        for (const Present& p :
             adapters_present(ftdi_, wiring_.device.vendor, wiring_.device.product, false))
            here = here || (p.bus == bus_ && p.address == address_);
    }
    return Failure{here ? cat("the FTDI adapter ", name_, ": ", doing, " failed (", said,
                              "), so the link cannot be driven")
                        : cat("the FTDI adapter ", name_,
                              " was unplugged: the link cannot be driven until it is back")};
}

// Writes the outputs low and closes the adapter; they stay low, driven by
// the adapter, after it is closed.
void FtdiDriver::close() {
    if (ftdi_ == nullptr) return;
    if (answering_) {
        uint8_t low = 0;
        ftdi_write_data(ftdi_, &low, 1);
    }
    answering_ = false;
    if (opened_) ftdi_usb_close(ftdi_);
    opened_ = false;
    ftdi_free(ftdi_);
    ftdi_ = nullptr;
}

Result<> FtdiDriver::set_lines(uint8_t value) {
    const FtdiPins& pin = wiring_.pins;
    const auto pins = static_cast<uint8_t>(((value & line::clock) != 0 ? 1u << pin.clock : 0u) |
                                           ((value & line::data) != 0 ? 1u << pin.data : 0u) |
                                           ((value & line::strobe) != 0 ? 1u << pin.strobe : 0u));
    return put(pins);
}

Result<uint8_t> FtdiDriver::read_status() {
    unsigned char pins = 0;
    if (ftdi_read_pins(ftdi_, &pins) < 0) return lost("reading the lock pin");
    return (pins >> wiring_.pins.lock & 1u) != 0 ? line::lock : uint8_t{0};
}

}  // namespace

FtdiPort::FtdiPort(FtdiWiring wiring)
    : PrinterPortTable(std::make_unique<FtdiDriver>(std::move(wiring))) {}

}  // namespace zrn
