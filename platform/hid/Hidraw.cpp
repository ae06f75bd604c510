/*
 * Scans sysfs for hidraw nodes and identifies each one by the HID_ID in its uevent and by its
 * report descriptor, returning them in node-number order. Opened nodes become connections whose
 * reads poll the node together with an eventfd that cancelRead signals. Errors that mean the
 * device has gone set the gone flag, and read reports them as Unplugged. The backend joins
 * scanning and opening together and starts a hot-plug monitor on the event loop only once it is
 * given a change handler.
 */
#include "platform/hid/Hidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/hid/Hotplug.h"
#include "platform/hid/ReportDescriptor.h"

namespace fs = std::filesystem;

namespace tc::platform::hid {

namespace {

bool readFile(const fs::path& p, std::string& out, std::size_t limit) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (out.size() > limit) out.resize(limit);
    return true;
}

bool parseHex(std::string_view s, unsigned long& v) {
    // At most eight hex digits, so the value fits in 32 bits before the callers check it against
    // 0xFFFF.
    if (s.empty() || s.size() > 8) return false;
    v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + unsigned(d);
    }
    return true;
}

// hidraw12 → 12, so nodes come in number order rather than text order.
long nodeNumber(const std::string& name) {
    // Another prefix, a bare "hidraw" or any non-digit gives -1, and the entry is skipped.
    if (name.rfind("hidraw", 0) != 0 || name.size() == 6) return -1;
    long n = 0;
    for (std::size_t i = 6; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        n = n * 10 + (name[i] - '0');
        // The bound keeps a long run of digits from overflowing long; numbers above one million
        // are refused.
        if (n > 1000000) return -1;
    }
    return n;
}

// The value of one KEY= line of a uevent text, or nothing.
std::string ueventValue(std::string_view uevent, std::string_view key) {
    std::size_t pos = 0;
    while (pos < uevent.size()) {
        std::size_t end = uevent.find('\n', pos);
        if (end == std::string_view::npos) end = uevent.size();
        const std::string_view line = uevent.substr(pos, end - pos);
        // The key carries its '=' and is matched only at the start of a line. The first matching
        // line wins, and an absent key gives an empty text.
        if (line.substr(0, key.size()) == key) return std::string(line.substr(key.size()));
        pos = end + 1;
    }
    return {};
}

bool isUnplugErrno(int e) {
    // These errors are read as the device having been removed, not as a passing failure.
    return e == ENODEV || e == EIO || e == ENXIO || e == EPIPE;
}

}  // namespace

bool parseHidId(std::string_view uevent, std::uint16_t& bus, std::uint16_t& vendor,
                std::uint16_t& product) {
    std::size_t pos = 0;
    while (pos < uevent.size()) {
        std::size_t end = uevent.find('\n', pos);
        if (end == std::string_view::npos) end = uevent.size();
        std::string_view line = uevent.substr(pos, end - pos);
        pos = end + 1;
        // HID_ID is bus:vendor:product in hex: "HID_ID=0003:00001234:00005678" gives bus 3, vendor
        // 0x1234 and product 0x5678.
        if (line.rfind("HID_ID=", 0) != 0) continue;
        line.remove_prefix(7);
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos) return false;
        unsigned long vb, vv, vp;
        if (!parseHex(line.substr(0, a), vb) || !parseHex(line.substr(a + 1, b - a - 1), vv) ||
            !parseHex(line.substr(b + 1), vp))
            return false;
        // The first HID_ID line decides: a field wider than 16 bits, or a malformed line, gives
        // false without looking at later lines.
        if (vb > 0xFFFF || vv > 0xFFFF || vp > 0xFFFF) return false;
        bus = std::uint16_t(vb);
        vendor = std::uint16_t(vv);
        product = std::uint16_t(vp);
        return true;
    }
    return false;
}

std::vector<HidInterfaceInfo> scanHidraw(const HidrawRoots& roots) {
    std::vector<std::pair<long, HidInterfaceInfo>> found;
    const fs::path classDir = fs::path(roots.sysfs) / "class" / "hidraw";
    std::error_code ec;
    fs::directory_iterator it(classDir, ec);
    if (ec) return {};
    // An error while iterating ends the scan, but the nodes found so far are kept.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const long number = nodeNumber(name);
        if (number < 0) continue;
        const fs::path hidDevice = it->path() / "device";
        std::string uevent;
        HidInterfaceInfo info;
        if (!readFile(hidDevice / "uevent", uevent, 64 * 1024) ||
            !parseHidId(uevent, info.bus, info.vendorId, info.productId))
            continue;  // cannot be identified: left out, as a failed open would be
        info.name = ueventValue(uevent, "HID_NAME=");
        info.phys = ueventValue(uevent, "HID_PHYS=");
        std::string descriptor;
        if (readFile(hidDevice / "report_descriptor", descriptor, 64 * 1024)) {
            const auto parsed = parseReportDescriptor(std::span(
                reinterpret_cast<const std::uint8_t*>(descriptor.data()), descriptor.size()));
            // A descriptor we cannot make sense of gives all-zero capabilities, so the
            // interface matches nothing rather than something by accident.
            info.descriptor.assign(descriptor.begin(), descriptor.end());
            // The raw descriptor bytes are kept even when parsing failed; only the capabilities
            // stay zero.
            if (parsed.wellFormed) {
                info.caps = parsed.caps;
                info.collections = parsed.collections;
                info.numberedReports = parsed.numberedReports;
            }
        }
        // The HID device's sysfs name carries a sequence number that changes on every
        // plug, so its resolved path tells one plugged interface from the next.
        const fs::path resolved = fs::weakly_canonical(hidDevice, ec);
        // When the path cannot be resolved, the unresolved one is used. The node name is added
        // after '|', so the id also names the node.
        info.instanceId = (ec ? hidDevice.string() : resolved.string()) + "|" + name;
        info.path = (fs::path(roots.dev) / name).string();
        found.emplace_back(number, std::move(info));
    }
    // Sorting by number puts hidraw2 before hidraw10, whatever order the directory gives.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HidInterfaceInfo> out;
    out.reserve(found.size());
    for (auto& [n, info] : found) out.push_back(std::move(info));
    return out;
}

std::unique_ptr<HidrawConnection> HidrawConnection::open(const std::string& path,
                                                         bool numberedReports) {
    // O_NONBLOCK lets read return EAGAIN instead of blocking when the report that poll saw has
    // already been taken.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd) return std::make_unique<HidrawConnection>(std::move(fd), numberedReports);
    // No node, or a node without a device behind it: the interface has gone.
    const int refused = errno;
    if (refused == ENOENT || refused == ENODEV || refused == ENXIO) return nullptr;
    // Refused for reading and writing: still identifiable when the node is there (O_PATH
    // asks nothing of the driver nor of the node's permissions).
    if (!UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC))) return nullptr;
    // With an empty fd, setFeature, write and read each answer EBADF.
    auto c = std::make_unique<HidrawConnection>(UniqueFd(), numberedReports);
    c->accessError_ = refused;
    return c;
}

HidrawConnection::HidrawConnection(UniqueFd fd, bool numberedReports)
    : fd_(std::move(fd)),
      cancelFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      numbered_(numberedReports) {
    // Any descriptor handed in is made non-blocking, not only those that open made, so read never
    // blocks after poll.
    if (fd_) {
        const int flags = fcntl(fd_.get(), F_GETFL);
        if (flags >= 0) fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
    }
}

SendResult HidrawConnection::setFeature(std::span<const std::uint8_t> report) {
    if (!fd_) return {EBADF};
    // A report must hold at least its report ID. The 4096 limit bounds the copy and the length
    // that HIDIOCSFEATURE encodes in the request.
    if (report.empty() || report.size() > 4096) return {EINVAL};
    std::vector<std::uint8_t> copy(report.begin(), report.end());  // the ioctl writes back
    if (::ioctl(fd_.get(), HIDIOCSFEATURE(copy.size()), copy.data()) >= 0) return {};
    const int e = errno;
    if (isUnplugErrno(e)) gone_ = true;
    return {e};
}

SendResult HidrawConnection::write(std::span<const std::uint8_t> report) {
    if (!fd_) return {EBADF};
    if (report.empty()) return {EINVAL};
    ssize_t r;
    do {
        r = ::write(fd_.get(), report.data(), report.size());
    } while (r < 0 && errno == EINTR);
    if (r == ssize_t(report.size())) return {};
    // A node takes a report whole or not at all; a part written is a fault of the device.
    const int e = r < 0 ? errno : EIO;
    if (r < 0 && isUnplugErrno(e)) gone_ = true;
    return {e};
}

ReadResult HidrawConnection::read(std::span<std::uint8_t> buffer, Millis slice) {
    using S = ReadResult::Status;
    // Without numbered reports, the node gives reports with no ID byte, so they are read one byte
    // in and byte 0 is set to 0: a 7-byte report comes back as size 8.
    const std::size_t offset = numbered_ ? 0 : 1;
    if (!fd_) return {S::Error, 0, EBADF};
    if (buffer.size() <= offset) return {S::Error, 0, EINVAL};
    pollfd p[2] = {{fd_.get(), POLLIN, 0}, {cancelFd_.get(), POLLIN, 0}};
    // A negative slice (WaitForever) becomes poll's endless wait; the cancel eventfd is polled as
    // well, so cancelRead can wake it.
    const int n = ::poll(p, 2, slice.count() < 0 ? -1 : int(slice.count()));
    if (n < 0)
        return errno == EINTR ? ReadResult{S::Timeout, 0, 0} : ReadResult{S::Error, 0, errno};
    // Cancel wins over a waiting report. The eventfd is never read back, so it stays readable and
    // every later read is Cancelled too.
    if (p[1].revents) return {S::Cancelled, 0, 0};
    if (n == 0) return {S::Timeout, 0, 0};
    if (p[0].revents & POLLIN) {
        // Reports queued before an unplug are still returned; only then does read fail.
        const ssize_t r = ::read(fd_.get(), buffer.data() + offset, buffer.size() - offset);
        if (r < 0) {
            // EAGAIN means the report that poll saw is already gone, and EINTR means a signal
            // came; both count as an empty slice.
            if (errno == EAGAIN || errno == EINTR) return {S::Timeout, 0, 0};
            if (isUnplugErrno(errno)) {
                gone_ = true;
                return {S::Unplugged, 0, errno};
            }
            return {S::Error, 0, errno};
        }
        if (r == 0) {
            // A read of zero bytes together with a hang-up or an error event means the device has
            // gone.
            if (p[0].revents & (POLLHUP | POLLERR)) {
                gone_ = true;
                return {S::Unplugged, 0, 0};
            }
            // A node that keeps answering with nothing must not spin its reader.
            pollfd c{cancelFd_.get(), POLLIN, 0};
            ::poll(&c, 1, 10);
            // The 10 ms pause ends early if cancelRead fires; the caller gets Data of size 0.
            return {S::Data, 0, 0};
        }
        if (!numbered_) buffer[0] = 0;
        return {S::Data, std::size_t(r) + offset, 0};
    }
    // POLLNVAL is counted too: the descriptor is no longer valid.
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        gone_ = true;
        return {S::Unplugged, 0, 0};
    }
    return {S::Timeout, 0, 0};
}

void HidrawConnection::cancelRead() {
    const std::uint64_t one = 1;
    // The result is ignored: the eventfd only needs to become readable, and once it is, it stays
    // so.
    [[maybe_unused]] auto r = ::write(cancelFd_.get(), &one, sizeof one);
}

namespace {

class HidrawBackend final : public HidBackend {
public:
    HidrawBackend(EventLoop& loop, HidrawRoots roots) : loop_(loop), roots_(std::move(roots)) {}

    std::vector<HidInterfaceInfo> enumerate() override { return scanHidraw(roots_); }

    std::unique_ptr<HidConnection> open(const HidInterfaceInfo& info) override {
        return HidrawConnection::open(info.path, info.numberedReports);
    }

    void setChangeHandler(std::function<void()> onChange) override {
        // The old monitor goes first, so at most one runs. An empty handler, or roots without
        // hotplug, leaves none running.
        monitor_.reset();
        if (roots_.hotplug && onChange)
            monitor_ =
                std::make_unique<HotplugMonitor>(loop_, std::move(onChange), roots_.udevControl);
    }

private:
    EventLoop& loop_;
    HidrawRoots roots_;
    std::unique_ptr<HotplugMonitor> monitor_;
};

}  // namespace

std::unique_ptr<HidBackend> makeHidrawBackend(EventLoop& loop, HidrawRoots roots) {
    return std::make_unique<HidrawBackend>(loop, std::move(roots));
}

}  // namespace tc::platform::hid
