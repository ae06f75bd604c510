// One opened interface of a simulated device: the virtual controller's and a replayed
// recording's. Its reports reach the controller layer one of two ways:
// - pushed: straight into the sink the layer gives (startReports), on the main thread, so a
//   run on the virtual-time loop is deterministic;
// - threaded: written on the device's end of a SOCK_SEQPACKET socket pair whose other end a
//   real hidraw connection reads on the layer's read thread, so the read threads and their
//   hand-overs run as with a real node.
// Feature and output reports go to the device on the main thread either way (a socket takes
// no hidraw ioctl). When the interface goes (hangUp) a reader sees the hang-up after what was
// sent already and requests fail with ENODEV; a connection may outlive its device (detach),
// and is then as if unplugged.
//
// Threads: read and cancelRead run on the layer's read thread and touch only the reading
// socket and the reading flag (and call onReading); everything else on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/UniqueFd.h"
#include "platform/hid/HidBackend.h"
#include "platform/hid/Hidraw.h"

namespace tc::sim::hid {

enum class RequestKind { Feature, Output };

// What a simulated device does for its connections; main thread only.
class SimulatedDevice {
public:
    // Whether the interface `port` is still plugged in as it was when `generation` was opened.
    virtual bool interfaceLive(int port, unsigned generation) const = 0;
    // A feature or output report the program sent.
    virtual platform::hid::SendResult request(int port, RequestKind kind,
                                              std::span<const std::uint8_t> report) = 0;
    // The connection `id` on `port` has gone (destroyed by its holder).
    virtual void connectionClosed(int port, std::uint64_t id) = 0;

protected:
    ~SimulatedDevice() = default;
};

struct ConnectionSetup {
    int port = 0;             // the device's own number for the interface
    unsigned generation = 0;  // the plug it is opened on
    std::uint64_t id = 0;     // the device's number for the connection
    bool numbered = false;    // the interface's reports carry a report ID
    bool readWrite = true;    // else requests are refused (EBADF), as a read-only node's
    bool threaded = false;    // through a socket pair and a hidraw reader; else pushed
    // The connection begins taking reports: threaded, at its first read (on the read
    // thread, so it may touch only what is safe there); pushed, at each startReports.
    std::function<void()> onReading;
};

class SimulatedConnection final : public platform::hid::HidConnection {
public:
    SimulatedConnection(SimulatedDevice& device, ConnectionSetup setup);
    ~SimulatedConnection() override;

    bool readWrite() const override { return readWrite_; }
    platform::hid::SendResult setFeature(std::span<const std::uint8_t> report) override;
    platform::hid::SendResult write(std::span<const std::uint8_t> report) override;
    bool pushesReports() const override { return !reader_; }
    platform::hid::ReadResult read(std::span<std::uint8_t> buffer, platform::Millis slice) override;
    void cancelRead() override;
    void startReports(platform::hid::ReportSink sink) override;
    void stopReports() override;

    // Whether the layer takes its reports (read once, or reports started and not stopped).
    bool reading() const { return reading_->load(); }
    const std::shared_ptr<std::atomic<bool>>& readingFlag() const { return reading_; }
    // Threaded: the device's end of the socket pair, for senders on other threads; null
    // otherwise, and once the interface has gone.
    const std::shared_ptr<platform::UniqueFd>& socket() const { return socket_; }
    // What a report (ID first) is on the wire: without the ID when the interface numbers
    // none; the reading side puts it back.
    std::span<const std::uint8_t> wireBytes(std::span<const std::uint8_t> report) const {
        return numbered_ || report.empty() ? report : report.subspan(1);
    }
    // Main thread: one report, ID first, to the reader: pushed to the sink, or sent on the
    // socket (lost when the reader has fallen behind, as a full hidraw queue loses it).
    void deliver(std::span<const std::uint8_t> report);
    // The interface has gone: no more reports, and a reader sees the hang-up. Shut down
    // rather than only closed: a send still pending on another thread holds the socket,
    // and must reach nobody.
    void hangUp();
    // The device goes before the connection.
    void detach();

private:
    bool live() const { return device_ && device_->interfaceLive(port_, generation_); }
    platform::hid::SendResult request(RequestKind kind, std::span<const std::uint8_t> report);

    SimulatedDevice* device_;
    int port_;
    unsigned generation_;
    std::uint64_t id_;
    bool numbered_;
    bool readWrite_;
    std::function<void()> onReading_;
    std::shared_ptr<std::atomic<bool>> reading_ = std::make_shared<std::atomic<bool>>(false);
    platform::hid::ReportSink sink_;
    std::shared_ptr<platform::UniqueFd> socket_;
    std::unique_ptr<platform::hid::HidrawConnection> reader_;
};

}  // namespace tc::sim::hid
