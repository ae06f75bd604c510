// Recording the controller's traffic: what is written reads back the same, only the
// interfaces the program uses are in it, and a disk that cannot keep up or is full costs
// reports or the recording, never a wait on a read thread nor the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "device/ControllerLink.h"
#include "platform/VirtualEventLoop.h"
#include "platform/hid/Recorder.h"
#include "sim/hid/VirtualController.h"

using namespace tc;
using namespace tc::platform::hid;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = TrafficRecorder::Clock;
using K = RecordEntry::Kind;

namespace {

std::filesystem::path tempPath(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           (name + "-" + std::to_string(::getpid()) + ".hid");
}

std::vector<RecordEntry> readBack(const std::filesystem::path& path) {
    auto r = RecordingReader::open(path);
    std::vector<RecordEntry> out;
    RecordEntry e;
    while (r->next(e)) out.push_back(e);
    return out;
}

HidInterfaceInfo interface(const std::string& id, bool numbered) {
    HidInterfaceInfo i;
    i.instanceId = id;
    i.bus = 3;
    i.vendorId = 0x1b2f;
    i.productId = 0x4100;
    i.numberedReports = numbered;
    // 2 input bytes, numbered with report 1 or not.
    i.descriptor = numbered ? Bytes{0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x85,
                                    0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xc0}
                            : Bytes{0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01,
                                    0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xc0};
    i.name = id;
    return i;
}

}  // namespace

// Round trip: every report, request and answer reads back as it was, at its time to the
// microsecond (the file keeps microseconds; nanoseconds are cut).
TEST(Recorder, WhatIsRecordedReadsBackWithItsTimes) {
    const auto path = tempPath("roundtrip");
    const Clock::time_point origin = Clock::now();
    std::atomic<std::int64_t> nanos{0};
    std::vector<std::string> log;
    {
        TrafficRecorder rec(
            path, [&](const std::string& l) { log.push_back(l); }, 64,
            [&] { return origin + std::chrono::nanoseconds(nanos.load()); });
        const int plain = rec.device(interface("plain", false));
        const int numbered = rec.device(interface("numbered", true));
        EXPECT_EQ(rec.device(interface("plain", false)), plain);  // once per interface
        const struct {
            std::int64_t at;
            int device;
            char kind;  // E, O, F
            Bytes bytes;
            int error;
        } events[] = {
            {0, plain, 'E', {0, 1, 2}, 0},
            {1'234'567, numbered, 'E', {1, 3, 4}, 0},
            {1'234'999, numbered, 'F', {6, 0x84, 0}, 22},
            {3'000'000'001, plain, 'O', {0, 9, 9}, 0},
            {3'600'000'000'999, plain, 'E', {0, 0xff, 0xee}, 0},
        };
        for (const auto& e : events) {
            nanos = e.at;
            if (e.kind == 'E')
                rec.input(e.device, e.bytes);
            else
                rec.request(e.device, e.kind, e.bytes, e.error);
        }
        nanos = 3'600'000'001'000;
        rec.close();
        EXPECT_EQ(rec.dropped(), 0u);
        std::vector<RecordEntry> timed;
        for (auto& e : readBack(path))
            if (e.timed()) timed.push_back(e);
        ASSERT_EQ(timed.size(), 9u);  // 5 events, 2 answers, 2 unplugs at the end
        const std::vector<std::pair<K, std::size_t>> expected{
            {K::Input, 0},  {K::Input, 1},  {K::Feature, 2}, {K::Answer, 2},
            {K::Output, 3}, {K::Answer, 3}, {K::Input, 4}};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& want = events[expected[i].second];
            EXPECT_EQ(timed[i].kind, expected[i].first);
            EXPECT_EQ(timed[i].device, want.device);
            const double truth = double(want.at) / 1000.0;
            EXPECT_LE(std::abs(double(timed[i].micros) - truth), 1.0) << timed[i].micros;
            if (timed[i].kind == K::Answer)
                EXPECT_EQ(timed[i].error, want.error);
            else
                EXPECT_EQ(timed[i].bytes, want.bytes);
        }
        EXPECT_EQ(timed[7].kind, K::Unplug);
        EXPECT_EQ(timed[8].kind, K::Unplug);
        EXPECT_EQ(timed[8].micros, 3'600'000'001u);
    }
    EXPECT_TRUE(log.empty());
    std::filesystem::remove(path);
}

// Through the backend: the interfaces the program holds are described and their traffic
// recorded, refused requests with the device's errno; a device the program only looked at
// (the keyboard beside the controller) is not in the file.
TEST(Recorder, TheBackendRecordsWhatTheProgramReadsAndSends) {
    const auto path = tempPath("backend");
    platform::VirtualEventLoop loop;
    auto scenario = sim::hid::defaultScenario();
    scenario.extraDevice = true;
    std::uint64_t samples = 0;
    {
        RecordingBackend backend(loop, sim::hid::makeVirtualController(loop, scenario), path);
        device::HidCtrl ctrl(loop, backend);
        device::HidDevice *data = nullptr, *command = nullptr;
        ctrl.setOnDeviceData([&](device::HidDevice& d, std::uint8_t,
                                 std::span<const std::uint8_t>) { samples += &d == data; });
        loop.runPending();
        for (int i = 0; i < ctrl.Count(); ++i) {
            if (ctrl.Device(i)->devicePath() == "virtual:data") ctrl.CheckOutByIndex(data, i);
            if (ctrl.Device(i)->devicePath() == "virtual:command") ctrl.CheckOutByIndex(command, i);
        }
        ASSERT_TRUE(command && data);
        EXPECT_TRUE(command->SetFeature(device::featureReport(device::Command::TestMode, 0)));
        EXPECT_FALSE(data->SetFeature(device::featureReport(device::Command::TestMode, 0)));
        loop.advance(500ms);
        ctrl.CheckIn(data);
        ctrl.CheckIn(command);
    }
    ASSERT_GT(samples, 50u);
    std::map<int, std::string> names;
    std::uint64_t inputs = 0;
    std::vector<RecordEntry> requests, answers;
    for (auto& e : readBack(path)) {
        if (e.kind == K::Name) names[e.device] = e.text;
        if (e.kind == K::Input) inputs += names[e.device].find("data") != std::string::npos;
        if (e.request()) requests.push_back(e);
        if (e.kind == K::Answer) answers.push_back(e);
    }
    EXPECT_EQ(names.size(), 2u);
    for (auto& [i, n] : names) EXPECT_EQ(n.find("keyboard"), std::string::npos) << n;
    EXPECT_EQ(inputs, samples);
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].error, 0);
    EXPECT_EQ(answers[1].error, EINVAL);
    const auto testMode = device::featureReport(device::Command::TestMode, 0);
    EXPECT_EQ(requests[1].bytes, Bytes(testMode.begin(), testMode.end()));
    std::filesystem::remove(path);
}

// A disk that does not keep up: the queue fills, reports are dropped and counted, a line
// says so, and the reading side never waits (the pipe nobody reads would hold it for ever).
TEST(Recorder, ADiskThatCannotKeepUpCostsCountedReportsNotWaits) {
    const auto path = tempPath("fifo");
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::vector<std::string> log;
    std::mutex logLock;
    const Bytes report(64, 0x5a);
    constexpr int Count = 20000;
    TrafficRecorder rec(
        path,
        [&](const std::string& l) {
            std::lock_guard g(logLock);
            log.push_back(l);
        },
        16);
    const int d = rec.device(interface("slow", false));
    for (int i = 0; i < Count; ++i) rec.input(d, report);
    EXPECT_GT(rec.dropped(), 0u);
    // Now the disk catches up.
    std::thread drain([reader] {
        const int flags = ::fcntl(reader, F_GETFL);
        ::fcntl(reader, F_SETFL, flags & ~O_NONBLOCK);
        char buf[65536];
        while (::read(reader, buf, sizeof buf) > 0) {
        }
    });
    rec.close();
    drain.join();
    ::close(reader);
    EXPECT_EQ(rec.recorded() + rec.dropped(), std::uint64_t(Count));
    std::lock_guard g(logLock);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(std::to_string(rec.dropped()) + " reports dropped so far"),
              std::string::npos)
        << log.back();
    std::filesystem::remove(path);
}

// A full disk stops the recording with a line; the program's side goes on untouched.
TEST(Recorder, AFullDiskStopsTheRecordingNotTheProgram) {
    std::vector<std::string> log;
    std::mutex logLock;
    TrafficRecorder rec("/dev/full", [&](const std::string& l) {
        std::lock_guard g(logLock);
        log.push_back(l);
    });
    const int d = rec.device(interface("full", false));
    const Bytes report(64, 1);
    for (int i = 0; i < 100; ++i) rec.input(d, report);
    for (int i = 0; i < 2000 && !rec.stopped(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(rec.stopped());
    for (int i = 0; i < 100; ++i) rec.input(d, report);  // taken and forgotten
    rec.close();
    std::lock_guard g(logLock);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("recording stopped: /dev/full: No space left on device", 0), 0u)
        << log[0];
}
