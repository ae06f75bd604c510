#include "sim/hid/ReplayController.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>

#include "platform/Error.h"
#include "platform/UniqueFd.h"
#include "platform/hid/Hidraw.h"
#include "platform/hid/ReportDescriptor.h"

namespace tc::sim::hid {

using platform::UniqueFd;
using platform::hid::HidConnection;
using platform::hid::HidInterfaceInfo;
using platform::hid::RecordEntry;
using platform::hid::RecordingError;
using platform::hid::RecordingReader;
using platform::hid::SendResult;
using K = RecordEntry::Kind;

namespace {

// At speed 0 the reports go out in runs of this many, so the program's own work (the
// hand-overs among it) gets the main thread in between.
constexpr int RunLength = 256;

std::string hexText(std::span<const std::uint8_t> bytes) {
    std::string s;
    platform::hid::appendHexBytes(s, bytes);
    return s.empty() ? s : s.substr(1);
}

char prefixOf(K kind) {
    return kind == K::Output ? 'O' : 'F';
}

}  // namespace

RecordingSummary checkRecording(const std::string& path) {
    auto reader = RecordingReader::open(path);
    RecordingSummary s;
    RecordEntry e;
    while (reader->next(e)) {
        if (e.kind == K::Input) ++s.inputs;
        if (e.request()) ++s.requests;
        if (e.request() || e.kind == K::Answer || e.kind == K::Unplug) s.ownFormat = true;
    }
    s.devices = reader->devices();
    if (s.devices.empty()) throw RecordingError(path + ": describes no device (no R: line)");
    return s;
}

ReplayController::ReplayController(platform::EventLoop& loop, const std::string& path,
                                   ReplayOptions options)
    : ReplayController(loop, path, options, checkRecording(path)) {}

ReplayController::ReplayController(platform::EventLoop& loop, const std::string& path,
                                   ReplayOptions options, RecordingSummary checked)
    : loop_(loop), path_(path), options_(options), summary_(std::move(checked)) {
    if (!(options_.speed >= 0)) options_.speed = 1.0;
    for (const auto& [index, recorded] : summary_.devices) {
        Device d;
        d.recorded = recorded;
        d.parsed = platform::hid::parseReportDescriptor(recorded.descriptor);
        devices_.emplace(index, std::move(d));
    }
    events_ = RecordingReader::open(path);
    if (summary_.ownFormat) requests_ = RecordingReader::open(path);
    notices_ = std::make_shared<platform::PostScope>(loop_);
    if (options_.delivery == Delivery::Threaded) {
        stopFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        feeder_ = std::thread([this] { feed(); });
    }
}

ReplayController::~ReplayController() {
    {
        std::lock_guard l(shared_->m);
        stop_ = true;
    }
    shared_->wake.notify_all();
    if (stopFd_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stopFd_.get(), &one, sizeof one);
    }
    if (feeder_.joinable()) feeder_.join();
    notices_->close();
    for (auto& [index, d] : devices_) {
        const auto open = d.connections;
        for (auto& [id, c] : open) c->detach();
        d.connections.clear();
    }
}

std::string ReplayController::instanceId(int index) const {
    return "replay/" + std::to_string(index) + "#" + std::to_string(devices_.at(index).generation);
}

std::vector<HidInterfaceInfo> ReplayController::enumerate() {
    std::vector<HidInterfaceInfo> out;
    for (const auto& [index, d] : devices_) {
        if (!d.plugged) continue;
        HidInterfaceInfo info;
        info.instanceId = instanceId(index);
        info.path = "replay:" + std::to_string(index);
        info.bus = d.recorded.bus;
        info.vendorId = d.recorded.vendor;
        info.productId = d.recorded.product;
        if (d.parsed.wellFormed) {
            info.caps = d.parsed.caps;
            info.collections = d.parsed.collections;
        }
        info.numberedReports = d.recorded.numbered;
        info.descriptor = d.recorded.descriptor;
        info.name = d.recorded.name;
        info.phys = d.recorded.phys;
        out.push_back(std::move(info));
    }
    return out;
}

std::unique_ptr<HidConnection> ReplayController::open(const HidInterfaceInfo& info) {
    for (auto& [index, d] : devices_) {
        if (!d.plugged || info.instanceId != instanceId(index)) continue;
        const std::uint64_t n = nextConnection_++;
        const bool threaded = options_.delivery == Delivery::Threaded;
        ConnectionSetup setup{index, d.generation, n, d.recorded.numbered, true, threaded, {}};
        if (threaded) {
            // The replay's clock starts with the first reader, so nothing recorded is sent to
            // an interface nobody reads yet. On the read thread: only the shared part.
            setup.onReading = [shared = shared_] {
                {
                    std::lock_guard l(shared->m);
                    if (!shared->startedAt) shared->startedAt = Clock::now();
                }
                shared->wake.notify_all();
            };
        } else {
            setup.onReading = [this] { notices_->post([this] { readerStarted(); }); };
        }
        auto c = std::make_unique<SimulatedConnection>(static_cast<SimulatedDevice&>(*this),
                                                       std::move(setup));
        d.connections[n] = c.get();
        if (threaded) {
            std::lock_guard l(shared_->m);
            outlets_[index][n] = Outlet{c->socket(), c->readingFlag()};
        }
        return c;
    }
    return nullptr;
}

void ReplayController::setChangeHandler(std::function<void()> onChange) {
    onChange_ = std::move(onChange);
}

bool ReplayController::plugged(int device) const {
    const auto it = devices_.find(device);
    return it != devices_.end() && it->second.plugged;
}

bool ReplayController::interfaceLive(int device, unsigned generation) const {
    const auto it = devices_.find(device);
    return it != devices_.end() && it->second.plugged && it->second.generation == generation;
}

SendResult ReplayController::request(int device, RequestKind kind,
                                     std::span<const std::uint8_t> report) {
    return onRequest(device, kind == RequestKind::Feature ? K::Feature : K::Output, report);
}

void ReplayController::connectionClosed(int device, std::uint64_t connection) {
    forget(device, connection);
}

void ReplayController::forget(int device, std::uint64_t connection) {
    const auto it = devices_.find(device);
    if (it != devices_.end()) it->second.connections.erase(connection);
    std::lock_guard l(shared_->m);
    auto& outlets = outlets_[device];
    const auto o = outlets.find(connection);
    if (o == outlets.end()) return;
    // A feeder waiting for this socket to take more sees it go.
    ::shutdown(o->second.socket->get(), SHUT_RDWR);
    outlets.erase(o);
}

void ReplayController::say(const std::string& text) const {
    if (log_)
        log_(text);
    else
        std::cerr << "touchcal: " << text << '\n';
}

SendResult ReplayController::byDescriptor(int device, K kind,
                                          std::span<const std::uint8_t> report) const {
    const auto& caps = devices_.at(device).parsed.caps;
    const std::size_t length =
        kind == K::Feature ? caps.featureReportByteLength : caps.outputReportByteLength;
    // Such a report the interface does not declare.
    if (length == 0 || report.size() != length) return {EINVAL};
    return {};
}

bool ReplayController::nextRecordedRequest() {
    if (nextRequest_) return true;
    if (!requests_ || requestsEnded_) return false;
    try {
        RecordEntry e;
        for (;;) {
            if (lookahead_) {
                e = std::move(*lookahead_);
                lookahead_.reset();
            } else if (!requests_->next(e)) {
                requestsEnded_ = true;
                return false;
            }
            if (e.request()) break;
        }
        Request r{e.device, e.kind, std::move(e.bytes), 0, e.line};
        // Its answer follows it; without one it was taken.
        RecordEntry a;
        if (requests_->next(a)) {
            if (a.kind == K::Answer && a.device == r.device)
                r.error = a.error;
            else
                lookahead_ = std::move(a);
        }
        nextRequest_ = std::move(r);
        return true;
    } catch (const RecordingError& e) {
        requestsEnded_ = true;
        say(std::string("replay: ") + e.what());
        return false;
    }
}

SendResult ReplayController::onRequest(int device, K kind, std::span<const std::uint8_t> report) {
    if (!summary_.ownFormat) {
        ++unmatched_;  // a public recording has no answers: each is answered as a device would
        return byDescriptor(device, kind, report);
    }
    if (nextRecordedRequest() && nextRequest_->device == device && nextRequest_->kind == kind &&
        std::equal(report.begin(), report.end(), nextRequest_->bytes.begin(),
                   nextRequest_->bytes.end())) {
        const int error = nextRequest_->error;
        nextRequest_.reset();
        ++matched_;
        if (options_.delivery == Delivery::Threaded) {
            {
                std::lock_guard l(shared_->m);
                requestedAt_.push_back(Clock::now());
            }
            shared_->wake.notify_all();
        } else {
            matchedAt_.push_back(loop_.monotonic());
            schedulePump();
        }
        return {error};
    }
    ++unmatched_;
    std::string text = std::string("replay: the recording never saw ") + prefixOf(kind) + " " +
                       hexText(report) + " on device " + std::to_string(device) + " here";
    if (nextRequest_)
        text += " (next recorded, line " + std::to_string(nextRequest_->line) + ": " +
                prefixOf(nextRequest_->kind) + " " + hexText(nextRequest_->bytes) + " on device " +
                std::to_string(nextRequest_->device) + ")";
    else
        text += " (it has no more requests)";
    say(text);
    return byDescriptor(device, kind, report);
}

void ReplayController::readerStarted() {
    if (clockStarted_) {
        schedulePump();  // a report may have waited for this reader
        return;
    }
    clockStarted_ = true;
    anchorAt_ = loop_.monotonic();
    anchorMicros_ = 0;
    pump();
}

void ReplayController::schedulePump() {
    if (pumpPosted_ || finished_) return;
    pumpPosted_ = true;
    notices_->post([this] {
        pumpPosted_ = false;
        pump();
    });
}

void ReplayController::unplug(int device) {
    auto it = devices_.find(device);
    if (it == devices_.end() || !it->second.plugged) return;
    it->second.plugged = false;
    const auto open = it->second.connections;
    for (auto& [id, c] : open) {
        // The reader sees the hang-up after what was sent already.
        c->hangUp();
        forget(device, id);
    }
    it->second.connections.clear();
    notices_->post([this] {
        if (onChange_) onChange_();
    });
}

void ReplayController::finish(const std::string& why) {
    if (finished_) return;
    finished_ = true;
    due_.reset();
    say("replay: " + why + " (" + std::to_string(sent_) + " reports sent" +
        (unread_ ? ", " + std::to_string(unread_) + " with no reader" : std::string()) + ", " +
        std::to_string(matched_ + unmatched_) + " requests answered, " + std::to_string(matched_) +
        " as recorded, " + std::to_string(unmatched_) + " with no recorded answer)");
    for (auto& [index, d] : devices_) unplug(index);
}

void ReplayController::send(int device, const std::vector<std::uint8_t>& report) {
    auto it = devices_.find(device);
    bool someone = false;
    if (it != devices_.end() && it->second.plugged) {
        // A handler may check the interface in (and so close its connection) meanwhile.
        std::vector<std::uint64_t> ids;
        for (const auto& [id, c] : it->second.connections)
            if (c->reading()) ids.push_back(id);
        for (std::uint64_t id : ids) {
            const auto c = it->second.connections.find(id);
            if (c == it->second.connections.end()) continue;
            c->second->deliver(report);
            someone = true;
        }
    }
    ++(someone ? sent_ : unread_);
}

bool ReplayController::waitFor(std::unique_lock<std::mutex>& l, const std::function<bool()>& ready,
                               std::optional<Clock::time_point> until) {
    for (;;) {
        if (stop_) return false;
        if (ready()) return true;
        if (until) {
            if (Clock::now() >= *until) return true;
            shared_->wake.wait_until(l, *until);
        } else {
            shared_->wake.wait(l);
        }
    }
}

void ReplayController::sendThreaded(int device, const std::vector<std::uint8_t>& report) {
    std::vector<Outlet> to;
    {
        std::lock_guard l(shared_->m);
        for (const auto& [id, o] : outlets_[device])
            if (o.reading->load()) to.push_back(o);
    }
    if (to.empty()) {
        ++unread_;
        return;
    }
    // Fixed since construction: read without the main thread.
    std::span<const std::uint8_t> wire(report);
    if (!devices_.at(device).recorded.numbered) wire = wire.subspan(1);
    for (const Outlet& o : to) {
        for (;;) {
            if (::send(o.socket->get(), wire.data(), wire.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
                break;
            if (errno != EAGAIN && errno != EWOULDBLOCK) break;  // gone meanwhile
            // The reader is behind: wait until it takes more, never drop what was recorded.
            pollfd p[2] = {{o.socket->get(), POLLOUT, 0}, {stopFd_.get(), POLLIN, 0}};
            ::poll(p, 2, 100);
            if (p[1].revents) return;
        }
    }
    ++sent_;
}

void ReplayController::drain(int device) {
    // An unplug stops the reader at once (its read is cancelled), so what was sent must have
    // been read first: a device that goes says so after its last report, not over it.
    for (int i = 0; i < 2000; ++i) {
        std::vector<Outlet> open;
        std::unique_lock l(shared_->m);
        if (stop_) return;
        for (const auto& [id, o] : outlets_[device]) open.push_back(o);
        bool empty = true;
        for (const Outlet& o : open) {
            int unread = 0;
            if (::ioctl(o.socket->get(), SIOCOUTQ, &unread) == 0 && unread > 0) empty = false;
        }
        if (empty) {
            // Read is not yet handed over: the reader still has to queue what it read, and
            // the unplug must not overtake it on the way to the main thread.
            shared_->wake.wait_for(l, std::chrono::milliseconds(10));
            return;
        }
        shared_->wake.wait_for(l, std::chrono::milliseconds(1));
    }
}

// How long the replay waits for the program to read one of its devices before it plays
// to no reader.
constexpr auto kNoReaderStart = std::chrono::seconds(5);

// Threaded: the reports on the wall clock, from the feeder thread.
void ReplayController::feed() {
    auto post = [this](platform::Task task) { notices_->post(std::move(task)); };
    try {
        std::unique_lock l(shared_->m);
        if (!waitFor(
                l, [&] { return shared_->startedAt.has_value(); }, Clock::now() + kNoReaderStart))
            return;
        // No device of the recording is read (none is the program's controller): it plays
        // anyway, to no reader, so that it ends and says what it played instead of waiting
        // in silence for ever.
        const bool unread = !shared_->startedAt;
        if (unread) {
            shared_->startedAt = Clock::now();
            post([this] {
                say("replay: no device of the recording has been opened for reading; it plays "
                    "to no reader");
            });
        }
        Clock::time_point anchorAt = *shared_->startedAt;
        std::uint64_t anchorMicros = 0;
        l.unlock();
        RecordEntry e;
        while (events_->next(e)) {
            if (e.request()) {
                // The reports after a recorded request are timed from when the program
                // made it: wait for it.
                l.lock();
                if (unread && requestedAt_.empty()) {
                    // Nobody reads, so nobody will ask: the recorded timing goes on.
                    l.unlock();
                    continue;
                }
                if (!waitFor(l, [&] { return !requestedAt_.empty(); })) return;
                anchorAt = requestedAt_.front();
                requestedAt_.pop_front();
                l.unlock();
                anchorMicros = e.micros;
                continue;
            }
            if (e.kind != K::Input && e.kind != K::Unplug) continue;
            if (options_.speed > 0) {
                const std::uint64_t since = e.micros > anchorMicros ? e.micros - anchorMicros : 0;
                const auto due = anchorAt + std::chrono::microseconds(
                                                std::int64_t(double(since) / options_.speed));
                // Once the program has made the next recorded request, what the recording
                // has before it is overdue: it goes at once, in order.
                l.lock();
                const bool going = waitFor(
                    l, [&] { return !requestedAt_.empty(); }, due);
                l.unlock();
                if (!going) return;
            }
            if (e.kind == K::Unplug) {
                drain(e.device);
                post([this, d = e.device] { unplug(d); });
                continue;
            }
            sendThreaded(e.device, e.bytes);
        }
        for (const auto& [index, d] : devices_) drain(index);
        post([this] { finish("the recording has ended"); });
    } catch (const RecordingError& err) {
        post([this, what = std::string(err.what())] { finish(what); });
    }
}

// In the loop: the reports on the loop's clock, pushed on the main thread.
void ReplayController::pump() {
    if (finished_ || !clockStarted_) return;
    due_.reset();
    try {
        for (int run = 0;; ++run) {
            if (!pending_) {
                RecordEntry e;
                if (!events_->next(e)) {
                    finish("the recording has ended");
                    return;
                }
                pending_ = std::move(e);
            }
            RecordEntry& e = *pending_;
            if (e.request()) {
                // The reports after a recorded request are timed from when the program
                // made it: wait for it.
                if (matchedAt_.empty()) return;
                anchorAt_ = matchedAt_.front();
                matchedAt_.pop_front();
                anchorMicros_ = e.micros;
                pending_.reset();
                continue;
            }
            if (e.kind == K::Unplug) {
                if (!due(e)) return;
                unplug(e.device);
                pending_.reset();
                continue;
            }
            if (e.kind != K::Input) {
                pending_.reset();
                continue;
            }
            if (!due(e)) return;
            if (options_.speed == 0 && run >= RunLength) {
                schedulePump();
                return;
            }
            send(e.device, e.bytes);
            pending_.reset();
        }
    } catch (const RecordingError& err) {
        finish(err.what());
    }
}

bool ReplayController::due(const RecordEntry& e) {
    // Once the program has made the next recorded request, what the recording has before it
    // is overdue.
    if (options_.speed == 0 || !matchedAt_.empty()) return true;
    const std::uint64_t since = e.micros > anchorMicros_ ? e.micros - anchorMicros_ : 0;
    const auto at =
        anchorAt_ + platform::Millis(std::int64_t(double(since) / 1000.0 / options_.speed));
    const auto now = loop_.monotonic();
    if (at <= now) return true;
    due_ = loop_.after(at - now, [this] { pump(); });
    return false;
}

}  // namespace tc::sim::hid
