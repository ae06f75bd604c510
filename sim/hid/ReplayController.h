// A recording played back as HID interfaces (`touchcal --replay FILE`): every device the
// file describes is an interface the program finds, opens and reads through its usual path
// (in threaded mode a hidraw connection on a socket pair, read by the controller layer's
// read threads; the connections are sim::hid::SimulatedConnection, as the virtual
// controller's), and each input report
// arrives at its recorded time, scaled by the speed (0: as fast as the reader takes them).
//
// A device goes away (hot-plug) where the file says it went (a U: line, which our recorder
// also writes for every device still there when the recording ended) or, at the latest,
// where the file ends.
//
// What the program sends is answered:
// - from the recording, for a file of our own (it has O:/F: lines): each request is
//   matched with the next recorded one by device, kind, report ID and bytes, and gets the
//   recorded answer. The recorded input reports that followed a recorded request are timed
//   from the moment the program makes that request, so a device's answers (a raw block
//   after its request) come when the program asks, however the program's timing differs
//   from the recorded run's. The replay waits at a recorded request until the program
//   makes it. A request the recording never saw there is said in the log and answered as
//   below;
// - as the virtual controller answers, for a file of the public recorder (inputs only):
//   taken when the device declares a report of that kind and length, else refused
//   (EINVAL).
//
// The file is read three times, each streamed: once to check it whole before anything
// starts (a broken file is a RecordingError naming the file and line), once for the
// reports, once for the requests. Memory stays the same for any length of recording.
//
// Threads: in the loop (the tests' virtual time) everything runs on the main thread. In
// threaded mode the reports go out from a feeder thread of the replay's own, on the wall
// clock, as a device sends while the host's main thread sleeps (the program waits between a
// raw block's request and its filing with the loop held); it shares with the main thread
// only the sockets to send on, the moments of the program's requests and the start, under
// one lock, and posts the unplugs and the end to the main thread. The connections' read and
// cancelRead run on the read threads and touch only their socket and one flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"
#include "platform/hid/HidBackend.h"
#include "platform/hid/Recording.h"
#include "platform/hid/ReportDescriptor.h"
#include "sim/hid/SimulatedConnection.h"
#include "sim/hid/VirtualController.h"

namespace tc::sim::hid {

struct ReplayOptions {
    double speed = 1.0;  // 2: twice as fast; 0: as fast as the reader takes them
    Delivery delivery = Delivery::Threaded;
};

// What a check of the whole file found.
struct RecordingSummary {
    std::map<int, platform::hid::RecordedDevice> devices;
    std::uint64_t inputs = 0;
    std::uint64_t requests = 0;
    bool ownFormat = false;  // it has lines of our own (requests, answers, unplugs)
};
// Reads the whole file; throws platform::hid::RecordingError when it is broken, or
// describes no device.
RecordingSummary checkRecording(const std::string& path);

class ReplayController final : public platform::hid::HidBackend, private SimulatedDevice {
public:
    // Checks the file first (see checkRecording).
    ReplayController(platform::EventLoop& loop, const std::string& path, ReplayOptions options);
    // With the check done already.
    ReplayController(platform::EventLoop& loop, const std::string& path, ReplayOptions options,
                     RecordingSummary checked);
    ~ReplayController() override;
    ReplayController(const ReplayController&) = delete;
    ReplayController& operator=(const ReplayController&) = delete;

    std::vector<platform::hid::HidInterfaceInfo> enumerate() override;
    std::unique_ptr<platform::hid::HidConnection> open(
        const platform::hid::HidInterfaceInfo& info) override;
    void setChangeHandler(std::function<void()> onChange) override;

    // Where the replay's lines go (requests never recorded, the end). Unset: standard error.
    void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

    const RecordingSummary& summary() const { return summary_; }
    std::uint64_t reportsSent() const { return sent_.load(); }
    // Reports that came when no reader had the device open (as a node drops them).
    std::uint64_t reportsUnread() const { return unread_.load(); }
    std::uint64_t requestsMatched() const { return matched_; }
    // Requests with no recorded answer (every request, for a public recording).
    std::uint64_t requestsUnmatched() const { return unmatched_; }
    bool finished() const { return finished_; }
    bool plugged(int device) const;

private:
    struct Device {
        platform::hid::RecordedDevice recorded;
        platform::hid::ReportDescriptorInfo parsed;
        bool plugged = true;
        unsigned generation = 1;
        std::map<std::uint64_t, SimulatedConnection*> connections;
    };
    struct Request {
        int device = 0;
        platform::hid::RecordEntry::Kind kind{};
        std::vector<std::uint8_t> bytes;
        int error = 0;
        std::size_t line = 0;
    };

    std::string instanceId(int index) const;
    platform::hid::SendResult onRequest(int device, platform::hid::RecordEntry::Kind kind,
                                        std::span<const std::uint8_t> report);
    platform::hid::SendResult byDescriptor(int device, platform::hid::RecordEntry::Kind kind,
                                           std::span<const std::uint8_t> report) const;
    bool nextRecordedRequest();
    void readerStarted();
    void schedulePump();
    void pump();
    // True when the report is due now; otherwise the pump runs again when it is.
    bool due(const platform::hid::RecordEntry& e);
    // In the loop: one report to the device's readers.
    void send(int device, const std::vector<std::uint8_t>& report);
    void unplug(int device);
    void finish(const std::string& why);
    void say(const std::string& text) const;
    void forget(int device, std::uint64_t connection);
    // SimulatedDevice: a device by its index in the recording.
    bool interfaceLive(int device, unsigned generation) const override;
    platform::hid::SendResult request(int device, RequestKind kind,
                                      std::span<const std::uint8_t> report) override;
    void connectionClosed(int device, std::uint64_t connection) override;

    // Threaded mode.
    using Clock = std::chrono::steady_clock;
    struct Outlet {
        std::shared_ptr<platform::UniqueFd> socket;
        std::shared_ptr<std::atomic<bool>> reading;
    };
    void feed();
    // Waits until `ready` holds (under shared_->m) or the replay stops; false when it stopped.
    bool waitFor(std::unique_lock<std::mutex>& l, const std::function<bool()>& ready,
                 std::optional<Clock::time_point> until = std::nullopt);
    void sendThreaded(int device, const std::vector<std::uint8_t>& report);
    // Waits (at most 2 s) until the device's readers have read what was sent to them.
    void drain(int device);

    platform::EventLoop& loop_;
    std::string path_;
    ReplayOptions options_;
    RecordingSummary summary_;
    std::map<int, Device> devices_;
    std::function<void()> onChange_;
    std::function<void(const std::string&)> log_;
    std::uint64_t nextConnection_ = 1;

    // The reports.
    std::unique_ptr<platform::hid::RecordingReader> events_;
    std::optional<platform::hid::RecordEntry> pending_;
    std::vector<std::uint64_t> sendTo_;  // connections the pending report still has to reach
    bool clockStarted_ = false;
    platform::Millis anchorAt_{0};    // the loop's clock at the anchor
    std::uint64_t anchorMicros_ = 0;  // the recording's clock at the anchor
    platform::TimerHandle due_;
    bool pumpPosted_ = false;
    bool finished_ = false;

    // The requests.
    std::unique_ptr<platform::hid::RecordingReader> requests_;
    std::optional<Request> nextRequest_;
    std::optional<platform::hid::RecordEntry> lookahead_;
    bool requestsEnded_ = false;
    std::deque<platform::Millis> matchedAt_;  // when the program made requests not yet passed

    std::atomic<std::uint64_t> sent_{0}, unread_{0};
    std::uint64_t matched_ = 0, unmatched_ = 0;

    // Shared with the feeder thread and the read threads, which may outlive this object.
    struct Shared {
        std::mutex m;
        std::condition_variable wake;
        std::optional<Clock::time_point> startedAt;  // under m: the first reader's first read
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    // Shared with the feeder thread, under shared_->m.
    bool stop_ = false;
    std::deque<Clock::time_point> requestedAt_;  // the program's matched requests, not passed
    std::map<int, std::map<std::uint64_t, Outlet>> outlets_;
    platform::UniqueFd stopFd_;  // wakes a feeder waiting for a full socket
    std::thread feeder_;
    // Work for the main thread (readers that started, pump runs, plug announcements); shared
    // with the connections, whose read threads post through it. Closed first.
    std::shared_ptr<platform::PostScope> notices_;
};

}  // namespace tc::sim::hid
