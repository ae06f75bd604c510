// A recording played back as the controller: through the read threads, on time (virtual
// time here), answering requests as recorded, and in bounded memory however long.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "device/HidCtrl.h"
#include "platform/VirtualEventLoop.h"
#include "sim/hid/ReplayController.h"

using namespace tc;
using namespace tc::device;
using namespace tc::sim::hid;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Vendor devices: one without report IDs (2 input bytes, 2 output bytes), one numbered
// (report 1 with 3 input bytes, report 2 with 1).
const char* const PlainDescriptor =
    "R: 27 06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08 95 02 09 01 81 02 95 02 09 01 91 02 c0\n";
const char* const NumberedDescriptor =
    "R: 31 06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08 85 01 95 03 09 01 81 02 85 02 95 01 09 01 "
    "81 02 c0\n";

struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::string& text, const std::string& name = "replay") {
        path =
            std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".hid");
        std::ofstream(path, std::ios::binary) << text;
    }
    ~TempFile() { std::filesystem::remove(path); }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

struct Delivery_ {
    int device;
    long at;       // virtual ms
    Bytes report;  // report ID first
};

// The program's side: every replayed interface checked out and read.
struct Player {
    platform::VirtualEventLoop loop;
    ReplayController replay;
    HidCtrl ctrl;
    std::vector<HidDevice*> held;
    std::vector<Delivery_> got;
    std::vector<std::string> unplugged;
    std::vector<std::string> log;

    Player(const std::string& path, ReplayOptions options)
        : replay(loop, path, options), ctrl(loop, replay) {
        replay.setLog([this](const std::string& l) { log.push_back(l); });
        ctrl.setOnDeviceData([this](HidDevice& d, std::uint8_t id,
                                    std::span<const std::uint8_t> b) {
            Bytes r{id};
            r.insert(r.end(), b.begin(), b.end());
            got.push_back({std::stoi(d.devicePath().substr(7)), long(loop.monotonic().count()), r});
        });
        ctrl.setOnDeviceUnplug([this](HidDevice& d) {
            unplugged.push_back(d.devicePath());
            for (auto*& h : held)
                if (h == &d) ctrl.CheckIn(h);
        });
        loop.runPending();
        held.resize(std::size_t(ctrl.Count()));
        for (int i = 0; i < ctrl.Count(); ++i) ctrl.CheckOutByIndex(held[std::size_t(i)], i);
    }
    ~Player() {
        for (auto*& h : held) ctrl.CheckIn(h);
    }
    HidDevice* device(int index) {
        for (auto* h : held)
            if (h && h->devicePath() == "replay:" + std::to_string(index)) return h;
        return nullptr;
    }
};

}  // namespace

// A file as the public recorder writes it, by hand: two devices, D: switching, reports with
// and without report IDs; through the real read threads and hand-overs.
TEST(Replay, APublicFileWithTwoDevicesComesThroughTheReadThreads) {
    const TempFile file(std::string("# written as hid-recorder writes\nD: 0\n") + PlainDescriptor +
                        "N: Plain vendor device\nI: 3 1234 5678\nD: 1\n" + NumberedDescriptor +
                        "N: Numbered vendor device\nP: usb-1/input1\nI: 3 1234 5679\n"
                        "D: 0\nE: 0.300000 2 0a 0b\n"
                        "D: 1\nE: 0.310000 4 01 aa bb cc\nE: 0.315000 2 02 dd\n"
                        "D: 0\nE: 0.320000 2 0c 0d\n");
    // The clock starts at the first read of either device, and the other's reader may start
    // a little later: the reports come from 0.3 s on, so that a loaded machine sends none
    // before its reader reads (a report with no reader is lost, as a hidraw node's is).
    Player p(file.path, {1.0, Delivery::Threaded});
    p.loop.setRealWaitSlice(1ms);
    ASSERT_EQ(p.ctrl.Count(), 2);
    EXPECT_EQ(p.ctrl.Device(0)->VendorID(), 0x1234);
    EXPECT_EQ(p.ctrl.Device(1)->ProductID(), 0x5679);
    ASSERT_TRUE(p.loop.runUntil([&] { return p.unplugged.size() == 2; })) << p.got.size();
    ASSERT_EQ(p.got.size(), 4u) << ::testing::PrintToString(p.log);
    // In order per device; a plain device's reports get report ID 0 in front.
    std::vector<Delivery_> zero, one;
    for (auto& d : p.got) (d.device == 0 ? zero : one).push_back(d);
    ASSERT_EQ(zero.size(), 2u);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(zero[0].report, (Bytes{0, 0x0a, 0x0b}));
    EXPECT_EQ(zero[1].report, (Bytes{0, 0x0c, 0x0d}));
    EXPECT_EQ(one[0].report, (Bytes{1, 0xaa, 0xbb, 0xcc}));
    EXPECT_EQ(one[1].report, (Bytes{2, 0xdd}));
    // At the end of the file the devices go, as unplugged.
    EXPECT_EQ(p.replay.reportsSent(), 4u);
    EXPECT_TRUE(p.replay.finished());
    EXPECT_FALSE(p.replay.plugged(0));
}

// Reports come at their recorded times over the speed; after a recorded request, at their
// distance from the moment the program makes it; the recorded answer is the answer.
TEST(Replay, TimingFollowsTheRecordAndTheProgramsRequests) {
    const TempFile file(std::string("D: 0\n") + PlainDescriptor +
                        "N: x\nI: 3 1 2\n"
                        "E: 0.000000 2 01 01\nE: 0.500000 2 01 02\n"
                        "O: 1.000000 3 00 07 07\nA: 1.000000 0\n"
                        "E: 1.200000 2 02 01\n"
                        "O: 1.300000 3 00 08 08\nA: 1.300000 5 Input/output error\n"
                        "E: 1.300000 2 03 01\nE: 2.300000 2 03 02\nU: 2.400000\n");
    Player p(file.path, {2.0, Delivery::InLoop});
    p.loop.runPending();
    const long start = p.loop.monotonic().count();
    p.loop.advance(4000ms);
    ASSERT_EQ(p.got.size(), 2u);  // the rest waits for the program's first request
    EXPECT_EQ(p.got[0].at - start, 0);
    EXPECT_EQ(p.got[1].at - start, 250);

    HidDevice* d = p.device(0);
    ASSERT_NE(d, nullptr);
    std::size_t written = 0;
    // Not what the recording has next: said, and answered by what the device declares.
    EXPECT_TRUE(d->WriteFile(Bytes{0, 9, 9}, written));
    EXPECT_FALSE(d->WriteFile(Bytes{0, 9}, written));
    EXPECT_EQ(d->lastError(), EINVAL);
    ASSERT_EQ(p.log.size(), 2u);
    EXPECT_NE(p.log[0].find("never saw O 00 09 09 on device 0"), std::string::npos) << p.log[0];
    EXPECT_NE(p.log[0].find("line 7: O 00 07 07"), std::string::npos) << p.log[0];
    p.loop.advance(1000ms);
    EXPECT_EQ(p.got.size(), 2u);

    const long asked = p.loop.monotonic().count();
    EXPECT_TRUE(d->WriteFile(Bytes{0, 7, 7}, written));
    p.loop.advance(99ms);
    EXPECT_EQ(p.got.size(), 2u);
    p.loop.advance(1ms);
    ASSERT_EQ(p.got.size(), 3u);
    EXPECT_EQ(p.got[2].at - asked, 100);  // 0.2 s after its request, at twice the pace
    EXPECT_EQ(p.got[2].report, (Bytes{0, 2, 1}));

    p.loop.advance(2000ms);
    const long second = p.loop.monotonic().count();
    EXPECT_FALSE(d->WriteFile(Bytes{0, 8, 8}, written));
    EXPECT_EQ(d->lastError(), 5);  // as the device answered then
    p.loop.advance(1000ms);
    ASSERT_EQ(p.got.size(), 5u);
    EXPECT_EQ(p.got[3].at - second, 0);
    EXPECT_EQ(p.got[4].at - second, 500);
    // The recorded unplug, 50 ms later, is a hot-plug.
    EXPECT_EQ(p.unplugged, std::vector<std::string>{"replay:0"});
    EXPECT_EQ(p.replay.requestsMatched(), 2u);
    EXPECT_EQ(p.replay.requestsUnmatched(), 2u);
}

// A public file has no requests: what the program sends is answered as the virtual
// controller answers, by what the device declares, and nothing is said.
TEST(Replay, APublicFileAnswersRequestsByTheDescriptor) {
    const TempFile file(std::string(PlainDescriptor) + "E: 0.0 2 01 01\nE: 10.0 2 01 01\n");
    Player p(file.path, {1.0, Delivery::InLoop});
    p.loop.runPending();
    HidDevice* d = p.device(0);
    ASSERT_NE(d, nullptr);
    std::size_t written = 0;
    EXPECT_TRUE(d->WriteFile(Bytes{0, 1, 2}, written));
    EXPECT_FALSE(d->SetFeature(Bytes{6, 1, 2}));  // no feature report declared
    EXPECT_EQ(d->lastError(), EINVAL);
    EXPECT_TRUE(p.log.empty());
}

TEST(Replay, ABrokenFileIsRefusedWithItsLine) {
    const TempFile file(std::string(PlainDescriptor) + "E: 1.0 2 01 01\nE: 0.5 2 01 01\n");
    platform::VirtualEventLoop loop;
    try {
        ReplayController r(loop, file.path, {});
        FAIL() << "no error";
    } catch (const platform::hid::RecordingError& e) {
        EXPECT_EQ(std::string(e.what()),
                  file.path.string() + ":3: time goes backwards (0.500000 after 1.000000)");
    }
    EXPECT_THROW(ReplayController(loop, "/nonexistent/x.hid", {}), platform::hid::RecordingError);
    const TempFile empty("# nothing\n");
    EXPECT_THROW(ReplayController(loop, empty.path, {}), platform::hid::RecordingError);
}

// A million reports at speed 0: streamed, so the heap in use stays where it was.
TEST(Replay, AMillionReportsReplayInBoundedMemory) {
    constexpr int Count = 1'000'000;
    std::string text = PlainDescriptor;
    TempFile file("", "million");
    {
        std::ofstream out(file.path, std::ios::binary);
        out << text;
        std::string chunk;
        char line[64];
        for (int i = 0; i < Count; ++i) {
            std::snprintf(line, sizeof line, "E: %d.%06d 2 %02x %02x\n", i / 1000,
                          (i % 1000) * 1000, i & 0xFF, (i >> 8) & 0xFF);
            chunk += line;
            if (chunk.size() > (1 << 20)) out << chunk, chunk.clear();
        }
        out << chunk;
    }
    platform::VirtualEventLoop loop;
    ReplayController replay(loop, file.path, {0.0, Delivery::InLoop});
    EXPECT_EQ(replay.summary().inputs, std::uint64_t(Count));
    HidCtrl ctrl(loop, replay);
    loop.runPending();
    const std::size_t baseline = mallinfo2().uordblks;
    std::size_t most = baseline;
    int received = 0;
    bool inOrder = true;
    ctrl.setOnDeviceData([&](HidDevice&, std::uint8_t, std::span<const std::uint8_t> b) {
        inOrder = inOrder && b.size() == 2 && b[0] == (received & 0xFF) &&
                  b[1] == ((received >> 8) & 0xFF);
        if (++received % 50'000 == 0) most = std::max(most, std::size_t(mallinfo2().uordblks));
    });
    HidDevice* d = nullptr;
    ASSERT_TRUE(ctrl.CheckOutByIndex(d, 0));
    ASSERT_TRUE(loop.runUntil([&] { return replay.finished(); }, 60000ms, 120000ms));
    EXPECT_EQ(received, Count);
    EXPECT_TRUE(inOrder);
    EXPECT_LT(most - baseline, std::size_t(1) << 20) << "heap grew by " << (most - baseline);
    ctrl.CheckIn(d);
}

// A program that asks sooner than the recorded run did: what the recording has before that
// request is overdue and comes at once, in order; what follows is timed from the request.
TEST(Replay, AnEarlyRequestBringsWhatCameBeforeItAtOnce) {
    const TempFile file(std::string(PlainDescriptor) +
                        "E: 0.000000 2 01 00\nE: 0.500000 2 01 01\nE: 0.900000 2 01 02\n"
                        "O: 1.000000 3 00 07 07\nA: 1.000000 0\nE: 1.050000 2 02 00\n");
    Player p(file.path, {1.0, Delivery::InLoop});
    p.loop.runPending();
    const long start = p.loop.monotonic().count();
    p.loop.advance(100ms);
    ASSERT_EQ(p.got.size(), 1u);
    std::size_t written = 0;
    EXPECT_TRUE(p.device(0)->WriteFile(Bytes{0, 7, 7}, written));
    p.loop.runPending();
    ASSERT_EQ(p.got.size(), 3u);
    EXPECT_EQ(p.got[1].at - start, 100);
    EXPECT_EQ(p.got[2].at - start, 100);
    EXPECT_EQ(p.got[2].report, (Bytes{0, 1, 2}));
    p.loop.advance(50ms);
    ASSERT_EQ(p.got.size(), 4u);
    EXPECT_EQ(p.got[3].at - start, 150);
}
