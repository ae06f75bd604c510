// What recording and replaying the controller's traffic costs.
//
// 1. Recording on the read thread: a read thread's read through the recording connection
//    against the same read without it (64-byte reports waiting in a SOCK_SEQPACKET socket,
//    as on a node), and one TrafficRecorder::input call on its own, with the writer thread
//    writing to a file meanwhile.
// 2. Replay at speed 0: reports per second from a recording through the real read path (the
//    feeder thread, a socket pair, HidCtrl's read thread, the hand-over to the main thread
//    into a data handler) on the headless program's loop. Beside it, bench_device_handover
//    gives the hand-over's figures at set rates.
//
// Usage: bench_device_replay [reports for the replay]   (default 200000)
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/HidCtrl.h"
#include "platform/EpollEventLoop.h"
#include "platform/UniqueFd.h"
#include "platform/hid/Hidraw.h"
#include "platform/hid/Recorder.h"
#include "sim/hid/ReplayController.h"

using namespace tc;
using namespace tc::platform::hid;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t ReportLength = 64;

// One interface whose connections read a socket the benchmark fills.
class SocketBackend final : public HidBackend {
public:
    explicit SocketBackend(int host) : host_(host) {
        info_.instanceId = "bench";
        info_.caps.inputReportByteLength = ReportLength;
    }
    std::vector<HidInterfaceInfo> enumerate() override { return {info_}; }
    std::unique_ptr<HidConnection> open(const HidInterfaceInfo&) override {
        return std::make_unique<HidrawConnection>(platform::UniqueFd(dup(host_)), false);
    }
    void setChangeHandler(std::function<void()>) override {}

private:
    int host_;
    HidInterfaceInfo info_;
};

// Nanoseconds per report read through `conn`, `rounds` times a socket's worth.
double readCost(HidConnection& conn, int device, int rounds) {
    std::vector<std::uint8_t> buffer(ReportLength);
    const std::uint8_t report[ReportLength - 1] = {0x22, 1, 5, 7};
    Clock::duration spent{};
    long reads = 0;
    for (int r = 0; r < rounds; ++r) {
        int queued = 0;
        while (queued < 128 &&
               send(device, report, sizeof report, MSG_DONTWAIT) == ssize_t(sizeof report))
            ++queued;
        const auto t0 = Clock::now();
        for (int i = 0; i < queued; ++i) conn.read(buffer, platform::Millis(0));
        spent += Clock::now() - t0;
        reads += queued;
    }
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()) /
           double(reads);
}

void recordingCost() {
    const auto file = std::filesystem::temp_directory_path() /
                      ("bench-record-" + std::to_string(getpid()) + ".hid");
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::exit(1);
    const platform::UniqueFd host(fds[0]), device(fds[1]);
    platform::EpollEventLoop loop;
    {
        RecordingBackend recording(loop, std::make_unique<SocketBackend>(host.get()),
                                   file.string());
        const auto info = recording.enumerate().front();
        auto plain = HidrawConnection(platform::UniqueFd(dup(host.get())), false);
        auto recorded = recording.open(info);
        constexpr int Rounds = 4000;
        const double without = readCost(plain, device.get(), Rounds);
        const double with = readCost(*recorded, device.get(), Rounds);
        std::printf(
            "recording on the read thread: %.0f ns a report read with it, %.0f ns without "
            "(%.0f ns added); %llu recorded, %llu dropped\n",
            with, without, with - without,
            static_cast<unsigned long long>(recording.recorder().recorded()),
            static_cast<unsigned long long>(recording.recorder().dropped()));
    }
    {
        TrafficRecorder recorder(file.string(), {});
        HidInterfaceInfo info;
        info.instanceId = "bench";
        const int d = recorder.device(info);
        const std::vector<std::uint8_t> report(ReportLength, 0x5a);
        constexpr int Count = 200000;
        const auto t0 = Clock::now();
        for (int i = 0; i < Count; ++i) recorder.input(d, report);
        const auto spent = Clock::now() - t0;
        recorder.close();
        std::printf(
            "TrafficRecorder::input: %.0f ns a call over %d calls in a row (%llu written, "
            "%llu dropped: the queue holds %zu)\n",
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()) / Count,
            Count, static_cast<unsigned long long>(recorder.recorded()),
            static_cast<unsigned long long>(recorder.dropped()), TrafficRecorder::DefaultCapacity);
    }
    std::filesystem::remove(file);
}

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void replaySpeed(long count) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("bench-replay-" + std::to_string(getpid()) + ".hid");
    {
        std::ofstream out(file, std::ios::binary);
        out << "R: 27 06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08 95 3f 09 01 81 02 95 08 09 01 91 "
               "02 c0\n";
        std::vector<std::uint8_t> report(ReportLength, 0);
        report[1] = 0x22;
        report[2] = 1;
        std::string chunk;
        for (long i = 0; i < count; ++i) {
            report[3] = std::uint8_t(1 + i % 30);
            chunk += inputLine(std::uint64_t(i) * 1000, report, false);
            if (chunk.size() > (1 << 20)) out << chunk, chunk.clear();
        }
        out << chunk;
    }
    const long before = peakKiB();
    platform::EpollEventLoop loop;
    sim::hid::ReplayController replay(loop, file.string(), {0.0, sim::hid::Delivery::Threaded});
    replay.setLog([](const std::string&) {});
    long handled = 0;
    Clock::time_point start, end;
    {
        device::HidCtrl ctrl(loop, replay);
        device::HidDevice* d = nullptr;
        ctrl.setOnDeviceData([&](device::HidDevice&, std::uint8_t, std::span<const std::uint8_t>) {
            if (++handled == count) {
                end = Clock::now();
                loop.quit();
            }
        });
        loop.post([&] {
            if (!ctrl.CheckOutByIndex(d, 0)) std::exit(2);
            start = Clock::now();
        });
        // A replay that ended short of the count ends the run too, and says so.
        const auto watch = loop.every(platform::Millis(200), [&] {
            if (!replay.finished()) return;
            end = Clock::now();
            loop.quit();
        });
        loop.run();
        ctrl.CheckIn(d);
    }
    const double seconds = std::chrono::duration<double>(end - start).count();
    std::printf(
        "replay at speed 0 through the read path: %ld of %ld reports in %.2f s, %.0f "
        "reports/s (%.2f us a report; %llu sent with no reader); peak memory %ld KiB "
        "before, %ld KiB after\n",
        handled, count, seconds, double(handled) / seconds, 1e6 * seconds / double(handled),
        static_cast<unsigned long long>(replay.reportsUnread()), before, peakKiB());
    std::filesystem::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long count = argc > 1 ? std::atol(argv[1]) : 200000;
    recordingCost();
    replaySpeed(count);
    return 0;
}
