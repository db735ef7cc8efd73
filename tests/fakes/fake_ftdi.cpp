// The emulated FTDI adapter: libftdi1's calls as the link makes them, the
// libusb getters, and what the kernel shows of an open adapter.  See
// fake_ftdi.h.

// The definitions of readlink and the others below stand in for the C
// library's own, so its inline checking wrappers must stay out of the way.
#undef _FORTIFY_SOURCE
#include <fcntl.h>
#include <ftdi.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "fake_ftdi.h"
#include "interpose.h"
#include "sim/sim_board.h"

// What libusb hands out: a device on the bus, and an open one.
struct libusb_device {
    std::size_t adapter = 0;  // its index in the bus's state
    zrn::fake::FtdiAdapterCell cell{};
};
struct libusb_device_handle {
    libusb_device device;
    int fd = -1;  // stands for the adapter's node in /dev/bus/usb
    bool reattach = false;  // the kernel's driver is given back on close
};

namespace zrn::fake::ftdi {
namespace {

struct Registry {
    std::mutex mutex;
    std::string bus;                                  // the bus's state file, if any
    std::map<std::size_t, std::unique_ptr<SimBoard>> boards;  // by adapter
    std::map<int, libusb_device_handle*> nodes;       // descriptors of open adapters
};

// Made on first use and never destroyed: the program may call in until the
// very end of the process.
Registry& registry() {
    static Registry* const r = [] {
        auto* made = new Registry;
        if (const char* bus = std::getenv("ZRN_FAKE_FTDI_BUS"); bus != nullptr && *bus)
            made->bus = bus;
        return made;
    }();
    return *r;
}

std::string bus_file() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    return r.bus;
}

// Text from parts, appended one after the other.
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    ((out += parts), ...);
    return out;
}

void log_call(const std::string& call) {
    const std::string bus = bus_file();
    if (!bus.empty()) append_line(bus + ".log", call);
}

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
    return text;
}

std::string place(const FtdiAdapterCell& a) {
    char text[16];
    std::snprintf(text, sizeof text, "d:%03u/%03u", static_cast<unsigned>(a.bus),
                  static_cast<unsigned>(a.address));
    return text;
}

// Sets the context's error, logs the call as failed and gives the code.
int failed(ftdi_context* f, const std::string& call, int code, const char* error) {
    if (f != nullptr) f->error_str = error;
    std::string line = call;
    line += " !";
    line += std::to_string(code);
    line += ' ';
    line += error;
    log_call(line);
    return code;
}

FtdiBusCells cells() {
    const std::string bus = bus_file();
    if (bus.empty()) return FtdiBusCells{};
    return read_bus_cells(bus);
}

// Changes adapter i in the state file; false when the bus or the adapter
// is not there.
template <class Fn>
bool change(std::size_t i, Fn&& fn) {
    const std::string bus = bus_file();
    if (bus.empty()) return false;
    bool present = false;
    with_cells<FtdiBusCells>(bus, [&](FtdiBusCells& c) {
        if (i >= c.count || c.adapter[i].present == 0) return false;
        present = true;
        fn(c.adapter[i]);
        return true;
    });
    return present;
}

SimBoard& board_of(std::size_t adapter) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    auto& board = r.boards[adapter];
    if (!board) board = std::make_unique<SimBoard>();
    return *board;
}

// The level of pin p of an adapter: an output as written, the lock pin as
// the test holds it or the board drives it, any other input high.
int pin_level(const FtdiAdapterCell& a, std::size_t adapter, int p) {
    if ((a.direction >> p & 1u) != 0) return a.levels >> p & 1;
    if (a.board[3] == p) {
        if (a.lock_held >= 0) return a.lock_held != 0 ? 1 : 0;
        return (board_of(adapter).status(monotonic_us()) & 0x40) != 0 ? 1 : 0;
    }
    return 1;
}

// Bytes on the adapter's bulk endpoint: in bit-bang mode each sets the
// outputs, and the board sees its clock, data and strobe pins.
bool put_bytes(std::size_t adapter, const unsigned char* bytes, int size) {
    for (int n = 0; n < size; ++n) {
        FtdiAdapterCell after{};
        if (!change(adapter, [&](FtdiAdapterCell& a) {
                if (a.mode == BITMODE_BITBANG) a.levels = bytes[n];
                after = a;
            }))
            return false;
        if (after.mode != BITMODE_BITBANG) continue;
        uint8_t seen = 0;
        for (std::size_t p = 0; p < 3; ++p) {
            const int pin = after.board[p];
            if (pin >= 0 && (after.direction >> pin & 1u) != 0 && (after.levels >> pin & 1u) != 0)
                seen = static_cast<uint8_t>(seen | 1u << p);
        }
        if (after.board[0] >= 0 && after.board[1] >= 0 && after.board[2] >= 0)
            board_of(adapter).on_write(seen, monotonic_us());
    }
    return true;
}

// The adapter behind an open context, if it is still plugged in.
std::optional<std::size_t> plugged(const ftdi_context* f) {
    const std::size_t i = f->usb_dev->device.adapter;
    const FtdiBusCells c = cells();
    if (i >= c.count || c.adapter[i].present == 0) return std::nullopt;
    return i;
}

bool common_ids(uint16_t vendor, uint16_t product) {
    return vendor == 0x0403 && (product == 0x6001 || product == 0x6010 || product == 0x6011 ||
                                product == 0x6014 || product == 0x6015);
}

// libusb_open and claiming the interface, as ftdi_usb_open_dev does them.
int open_adapter(ftdi_context* f, std::size_t i, const std::string& call) {
    const FtdiAdapterCell a = cells().adapter[i];
    if (a.refused != 0) return failed(f, call, -4, "libusb_open() failed");
    if (a.driver_stuck != 0 || (process_alive(a.holder) && a.holder != ::getpid()))
        return failed(
            f, call, -5,
            "unable to claim usb device. Make sure the default FTDI driver is not in use");
    // Claiming the interface takes it from the kernel's serial driver,
    // unless told not to; libusb gives it back on release only when
    // auto-detach was asked for (libftdi's detach-and-reattach mode).
    const ftdi_module_detach_mode detach = f->module_detach_mode;
    if (a.kernel_driver != 0 && detach == DONT_DETACH_SIO_MODULE)
        return failed(
            f, call, -5,
            "unable to claim usb device. Make sure the default FTDI driver is not in use");
    change(i, [](FtdiAdapterCell& c) {
        c.holder = ::getpid();
        c.kernel_driver = 0;
    });
    auto* handle = new libusb_device_handle;
    handle->reattach = detach == AUTO_DETACH_REATACH_SIO_MODULE;
    handle->device.adapter = i;
    handle->device.cell = a;
    handle->fd = ::open(bus_file().c_str(), O_RDONLY | O_CLOEXEC);
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        r.nodes[handle->fd] = handle;
    }
    board_of(i);
    f->usb_dev = handle;
    f->error_str = "all fine";
    log_call(cat(call, " ", place(a)));
    return 0;
}

void close_handle(ftdi_context* f) {
    libusb_device_handle* handle = f->usb_dev;
    f->usb_dev = nullptr;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        r.nodes.erase(handle->fd);
    }
    const std::size_t i = handle->device.adapter;
    with_cells<FtdiBusCells>(bus_file(), [&](FtdiBusCells& c) {
        if (c.adapter[i].holder != ::getpid()) return false;
        c.adapter[i].holder = 0;
        if (handle->reattach && c.adapter[i].present != 0) c.adapter[i].kernel_driver = 1;
        return true;
    });
    ::close(handle->fd);
    delete handle;
}

// The adapter of /dev/bus/usb/BBB/DDD that is plugged in.
std::optional<std::size_t> adapter_at(const char* path) {
    unsigned bus = 0, address = 0;
    int end = 0;
    if (std::sscanf(path, "/dev/bus/usb/%3u/%3u%n", &bus, &address, &end) != 2 ||
        path[end] != '\0')
        return std::nullopt;
    const FtdiBusCells c = cells();
    for (std::size_t i = 0; i < c.count; ++i) {
        if (c.adapter[i].present != 0 && c.adapter[i].bus == bus && c.adapter[i].address == address)
            return i;
    }
    return std::nullopt;
}

}  // namespace
}  // namespace zrn::fake::ftdi

namespace zrn::fake {

FtdiBusDevice::FtdiBusDevice(std::string path, const std::vector<AdapterSetup>& adapters)
    : FtdiBusFile(std::move(path), adapters) {
    auto& r = ftdi::registry();
    const std::lock_guard lock(r.mutex);
    r.bus = this->path();
    r.boards.clear();
}

FtdiBusDevice::~FtdiBusDevice() {
    auto& r = ftdi::registry();
    const std::lock_guard lock(r.mutex);
    r.bus.clear();
    r.boards.clear();
}

}  // namespace zrn::fake

using namespace zrn::fake::ftdi;
using zrn::fake::FtdiBusCells;

// The calls taken over stay visible to the program when the rest of the
// preloaded library (its board and core among them) is hidden from it.
#pragma GCC visibility push(default)
extern "C" {

ftdi_context* ftdi_new(void) {
    auto* f = static_cast<ftdi_context*>(std::calloc(1, sizeof(ftdi_context)));
    if (f == nullptr) return nullptr;
    f->usb_read_timeout = 5000;
    f->usb_write_timeout = 5000;
    f->interface = 0;
    f->index = INTERFACE_A;
    f->in_ep = 0x02;
    f->out_ep = 0x81;
    f->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    log_call("new");
    return f;
}

void ftdi_free(ftdi_context* f) {
    if (f == nullptr) return;
    // As ftdi_deinit does, an adapter still open is closed without a word.
    if (f->usb_dev != nullptr) close_handle(f);
    log_call("free");
    std::free(f);
}

const char* ftdi_get_error_string(ftdi_context* f) {
    return f != nullptr ? f->error_str : nullptr;
}

int ftdi_usb_find_all(ftdi_context* f, ftdi_device_list** list, int vendor, int product) {
    char call[40];
    std::snprintf(call, sizeof call, "find_all %04x:%04x", static_cast<unsigned>(vendor) & 0xFFFFu,
                  static_cast<unsigned>(product) & 0xFFFFu);
    *list = nullptr;
    ftdi_device_list** tail = list;
    int count = 0;
    const FtdiBusCells c = cells();
    for (std::size_t i = 0; i < c.count; ++i) {
        const zrn::fake::FtdiAdapterCell& a = c.adapter[i];
        if (a.present == 0) continue;
        const bool wanted = (vendor != 0 || product != 0)
                                ? a.vendor == vendor && a.product == product
                                : common_ids(a.vendor, a.product);
        if (!wanted) continue;
        auto* node = static_cast<ftdi_device_list*>(std::calloc(1, sizeof(ftdi_device_list)));
        node->dev = new libusb_device{i, a};
        *tail = node;
        tail = &node->next;
        ++count;
    }
    log_call(cat(call, " ", std::to_string(count)));
    (void)f;
    return count;
}

void ftdi_list_free(ftdi_device_list** list) {
    for (ftdi_device_list* at = *list; at != nullptr;) {
        ftdi_device_list* next = at->next;
        delete at->dev;
        std::free(at);
        at = next;
    }
    *list = nullptr;
    log_call("list_free");
}

int ftdi_usb_get_strings(ftdi_context* f, libusb_device* dev, char* manufacturer, int mnf_len,
                         char* description, int desc_len, char* serial, int serial_len) {
    const std::string call = cat("get_strings ", place(dev->cell));
    const FtdiBusCells c = cells();
    const zrn::fake::FtdiAdapterCell& a = c.adapter[dev->adapter];
    if (f->usb_dev == nullptr && (a.present == 0 || a.refused != 0))
        return failed(f, call, -4, "libusb_open() failed");
    const auto put = [](char* to, int len, const char* from) {
        if (to != nullptr && len > 0) std::snprintf(to, static_cast<std::size_t>(len), "%s", from);
    };
    put(manufacturer, mnf_len, "FTDI");
    put(description, desc_len, a.description);
    put(serial, serial_len, a.serial);
    log_call(call);
    return 0;
}

int ftdi_usb_open_string(ftdi_context* f, const char* description) {
    const std::string call = cat("open ", description);
    if (description[0] == 0 || description[1] != ':')
        return failed(f, call, -11, "illegal description format");
    const FtdiBusCells c = cells();
    if (description[0] == 'd') {
        unsigned bus = 0, address = 0;
        if (std::sscanf(description + 2, "%u/%u", &bus, &address) != 2)
            return failed(f, call, -11, "illegal description format");
        for (std::size_t i = 0; i < c.count; ++i) {
            const auto& a = c.adapter[i];
            if (a.present != 0 && a.bus == bus && a.address == address)
                return open_adapter(f, i, call);
        }
        return failed(f, call, -3, "device not found");
    }
    if (description[0] != 'i' && description[0] != 's')
        return failed(f, call, -11, "illegal description format");
    // As libftdi reads them: C's numbers, so "0403" is octal.
    errno = 0;
    const char* start = description + 2;
    char* end = nullptr;
    const unsigned long vendor = std::strtoul(start, &end, 0);
    if (*end != ':' || end == start || errno != 0)
        return failed(f, call, -11, "illegal description format");
    start = end + 1;
    const unsigned long product = std::strtoul(start, &end, 0);
    if (end == start || errno != 0) return failed(f, call, -11, "illegal description format");
    unsigned long index = 0;
    const char* serial = nullptr;
    if (description[0] == 'i' && *end != 0) {
        if (*end != ':') return failed(f, call, -11, "illegal description format");
        start = end + 1;
        index = std::strtoul(start, &end, 0);
        if (*end != 0 || end == start || errno != 0)
            return failed(f, call, -11, "illegal description format");
    }
    if (description[0] == 's') {
        if (*end != ':') return failed(f, call, -11, "illegal description format");
        serial = end + 1;
    }
    for (std::size_t i = 0; i < c.count; ++i) {
        const auto& a = c.adapter[i];
        if (a.present == 0 || a.vendor != vendor || a.product != product) continue;
        // Each candidate is opened to be looked at.
        if (a.refused != 0) return failed(f, call, -4, "usb_open() failed");
        if (serial != nullptr && std::strncmp(a.serial, serial, sizeof a.serial) != 0) continue;
        if (index > 0) {
            --index;
            continue;
        }
        return open_adapter(f, i, call);
    }
    return failed(f, call, -3, "device not found");
}

int ftdi_usb_close(ftdi_context* f) {
    if (f == nullptr) return -3;
    if (f->usb_dev != nullptr) close_handle(f);
    log_call("close");
    return 0;
}

int ftdi_set_bitmode(ftdi_context* f, unsigned char bitmask, unsigned char mode) {
    std::string call = cat("set_bitmode ", hex2(bitmask), " ", hex2(mode));
    if (f == nullptr || f->usb_dev == nullptr)
        return failed(f, call, -2, "USB device unavailable");
    const auto i = plugged(f);
    if (!i ||
        !change(*i, [&](zrn::fake::FtdiAdapterCell& a) {
            a.direction = bitmask;
            a.mode = mode;
        }))
        return failed(f, call, -1, "unable to configure bitbang mode. Perhaps not a BM/2232C type chip?");
    f->bitbang_mode = mode;
    f->bitbang_enabled = mode == BITMODE_RESET ? 0 : 1;
    log_call(call);
    return 0;
}

int ftdi_write_data(ftdi_context* f, const unsigned char* buf, int size) {
    std::string call = "write";
    for (int n = 0; n < size; ++n)
        call += cat(" ", hex2(buf[n]));
    if (f == nullptr || f->usb_dev == nullptr)
        return failed(f, call, -666, "USB device unavailable");
    const auto i = plugged(f);
    if (!i || !put_bytes(*i, buf, size)) return failed(f, call, -1, "usb bulk write failed");
    log_call(call);
    return size;
}

int ftdi_read_pins(ftdi_context* f, unsigned char* pins) {
    if (f == nullptr || f->usb_dev == nullptr)
        return failed(f, "read_pins", -2, "USB device unavailable");
    const auto i = plugged(f);
    if (!i) return failed(f, "read_pins", -1, "read pins failed");
    const zrn::fake::FtdiAdapterCell a = cells().adapter[*i];
    unsigned value = 0;
    for (int p = 0; p < 8; ++p)
        value |= static_cast<unsigned>(pin_level(a, *i, p)) << p;
    *pins = static_cast<unsigned char>(value);
    log_call(cat("read_pins ", hex2(value)));
    return 0;
}

libusb_device* libusb_get_device(libusb_device_handle* handle) {
    return &handle->device;
}

uint8_t libusb_get_bus_number(libusb_device* dev) {
    return dev->cell.bus;
}

uint8_t libusb_get_device_address(libusb_device* dev) {
    return dev->cell.address;
}

int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
    *desc = libusb_device_descriptor{};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->idVendor = dev->cell.vendor;
    desc->idProduct = dev->cell.product;
    desc->bNumConfigurations = 1;
    return 0;
}

// The node of an adapter refuses the user where the test says so.
int access(const char* path, int mode) __THROW {
    using AccessFn = int (*)(const char*, int);
    static const auto real = zrn::fake::next_definition<AccessFn>("access");
    if (std::strncmp(path, "/dev/bus/usb/", 13) != 0 || bus_file().empty())
        return real(path, mode);
    const auto i = adapter_at(path);
    if (!i) {
        errno = ENOENT;
        return -1;
    }
    if (cells().adapter[*i].refused != 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// An adapter's node is the kernel's own without a udev rule: a character
// device of root's, which root's group may also write.
int stat(const char* path, struct stat* info) __THROW {
    using StatFn = int (*)(const char*, struct stat*);
    static const auto real = zrn::fake::next_definition<StatFn>("stat");
    if (std::strncmp(path, "/dev/bus/usb/", 13) != 0 || bus_file().empty())
        return real(path, info);
    if (!adapter_at(path)) {
        errno = ENOENT;
        return -1;
    }
    *info = {};
    info->st_mode = S_IFCHR | 0664;
    return 0;
}

// An open adapter's descriptor links to its node, as the kernel shows it.
ssize_t readlink(const char* path, char* buf, size_t len) __THROW {
    using ReadlinkFn = ssize_t (*)(const char*, char*, size_t);
    static const auto real = zrn::fake::next_definition<ReadlinkFn>("readlink");
    int fd = -1, end = 0;
    if (std::sscanf(path, "/proc/self/fd/%d%n", &fd, &end) == 1 &&
        path[end] == '\0') {
        Registry& r = registry();
        std::unique_lock lock(r.mutex);
        if (const auto it = r.nodes.find(fd); it != r.nodes.end()) {
            const zrn::fake::FtdiAdapterCell a = it->second->device.cell;
            lock.unlock();
            char node[32];
            const int n = std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u",
                                        static_cast<unsigned>(a.bus),
                                        static_cast<unsigned>(a.address));
            const auto size = std::min(static_cast<size_t>(n), len);
            std::memcpy(buf, node, size);
            return static_cast<ssize_t>(size);
        }
    }
    return real(path, buf, len);
}

// USBDEVFS_BULK on an open adapter's node: bytes out on its endpoint.
int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list args;
    va_start(args, request);
    void* arg = zrn::fake::ioctl_argument(args);
    va_end(args);
    std::optional<std::size_t> adapter;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        if (const auto it = r.nodes.find(fd); it != r.nodes.end())
            adapter = it->second->device.adapter;
    }
    if (!adapter) return zrn::fake::real_ioctl()(fd, request, arg);
    if (request != USBDEVFS_BULK) {
        log_call("usbfs_ioctl !ENOTTY");
        errno = ENOTTY;
        return -1;
    }
    const auto& bulk = *static_cast<usbdevfs_bulktransfer*>(arg);
    std::string call = "usbfs_bulk";
    const auto* bytes = static_cast<const unsigned char*>(bulk.data);
    for (unsigned n = 0; n < bulk.len; ++n)
        call += cat(" ", hex2(bytes[n]));
    if (bulk.ep != 0x02) {
        log_call(cat(call, " !EINVAL endpoint ", hex2(bulk.ep)));
        errno = EINVAL;
        return -1;
    }
    if (!put_bytes(*adapter, bytes, static_cast<int>(bulk.len))) {
        log_call(cat(call, " !ENODEV"));
        errno = ENODEV;
        return -1;
    }
    log_call(call);
    return static_cast<int>(bulk.len);
}

}  // extern "C"
#pragma GCC visibility pop
