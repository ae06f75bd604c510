/*
 * Drives VirtualController under a virtual clock, mostly through HidCtrl as the program does.
 * Listener builds the controller from a Scenario, runs pending loop work so the interfaces get
 * enumerated, checks out the data and command interfaces by path, and keeps each data report with
 * its virtual time. Commands go in as feature reports on the command interface; answers come back
 * on the data interface and are filtered by the kind in the low nibble of their first byte. sweep
 * reduces test samples to per-line extremes; the Threaded tests read through real read threads.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "device/ControllerLink.h"
#include "platform/VirtualEventLoop.h"
#include "sim/hid/VirtualController.h"
#include "tests/device/FakeView.h"

using namespace tc;
using namespace tc::device;
using namespace tc::sim::hid;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Listens on the data interface as the program would, keeping every report.
struct Listener {
    platform::VirtualEventLoop loop;
    VirtualController sim;
    HidCtrl ctrl;
    // Data bytes with the report ID already split off by HidCtrl, so index 0 is the byte whose low
    // nibble ofKind reads.
    std::vector<std::pair<long, Bytes>> reports;  // (virtual ms, data bytes)
    std::vector<Bytes> commandReports;            // what the command interface sent
    HidDevice* data = nullptr;
    HidDevice* command = nullptr;

    explicit Listener(Scenario s = defaultScenario()) : sim(loop, std::move(s)), ctrl(loop, sim) {
        ctrl.setOnDeviceData([this](HidDevice& from, std::uint8_t,
                                    std::span<const std::uint8_t> d) {
            // Reports from the command interface are kept apart so that reports and ofKind see
            // only the data stream.
            if (&from == command)
                commandReports.emplace_back(d.begin(), d.end());
            else
                reports.emplace_back(loop.monotonic().count(), Bytes(d.begin(), d.end()));
        });
        // Enumeration happens in queued loop work; without this Count() is still zero and neither
        // interface is checked out.
        loop.runPending();
        for (int i = 0; i < ctrl.Count(); ++i) {
            HidDevice* d = ctrl.Device(i);
            if (d->devicePath() == "virtual:data") ctrl.CheckOutByIndex(data, i);
            if (d->devicePath() == "virtual:command") ctrl.CheckOutByIndex(command, i);
        }
    }
    ~Listener() {
        ctrl.CheckIn(data);
        ctrl.CheckIn(command);
    }
    void command_(Command c, std::uint8_t arg) { command->SetFeature(featureReport(c, arg)); }
    std::vector<Bytes> ofKind(int kind) const {
        std::vector<Bytes> out;
        for (auto& [t, r] : reports)
            if ((r[0] & 0x0F) == kind) out.push_back(r);
        return out;
    }
};

struct Extremes {
    std::map<int, int> rowMin, rowMax, colMin, colMax;
};

// What the edge sweep reads of a stream: a row line's minimum at the last column and its
// maximum at the first; a column line's minimum at the last row and its maximum at the
// first.
Extremes sweep(const std::vector<Bytes>& samples, int n, int m) {
    Extremes e;
    for (const Bytes& s : samples) {
        // Sample layout: byte 1 is 1 for a valid sample and 0 for a lifted pen, bytes 2 and 3 are
        // the 1-based row and column, and x and y are little-endian 16-bit values in bytes 4-5 and
        // 6-7.
        const int p = s[2], q = s[3], x = s[4] | (s[5] << 8), y = s[6] | (s[7] << 8);
        auto lower = [](std::map<int, int>& mp, int k, int v) {
            if (!mp.count(k) || v < mp[k]) mp[k] = v;
        };
        auto raise = [](std::map<int, int>& mp, int k, int v) {
            if (!mp.count(k) || v > mp[k]) mp[k] = v;
        };
        // With m = 28, a sample at row 3, column 28 with y = 700 lowers rowMin[3] to 700 unless
        // something lower was seen; a key never set means that end of the line sent no sample.
        if (q == m) lower(e.rowMin, p, y);
        if (q == 1) raise(e.rowMax, p, y);
        if (p == n) lower(e.colMin, q, x);
        if (p == 1) raise(e.colMax, q, x);
    }
    return e;
}

}  // namespace

TEST(HidSimController, PresentsTheTwoInterfacesWithTheirDeclaredReports) {
    platform::VirtualEventLoop loop;
    VirtualController sim(loop, defaultScenario());
    const auto list = sim.enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].vendorId, 0x1B2F);
    EXPECT_EQ(list[0].productId, 0x4100);
    // 64 input bytes are the report ID plus the 63 data bytes Listener receives per block.
    EXPECT_EQ(list[0].caps.inputReportByteLength, 64);
    EXPECT_EQ(list[0].caps.outputReportByteLength, 9);
    EXPECT_EQ(list[1].caps.usagePage, 0x0D);
    EXPECT_EQ(list[1].caps.usage, 0x04);
    EXPECT_EQ(list[1].caps.featureReportByteLength, 9);
}

TEST(HidSimController, ReadBlockAnswersEachBlockLaidOutForTheStore) {
    Listener l;
    for (std::uint8_t n = 0; n < 4; ++n) l.command_(Command::ReadBlock, n);
    l.loop.advance(10ms);
    const auto blocks = l.ofKind(5);
    ASSERT_EQ(blocks.size(), 4u);
    RawBlockStore store;
    for (const Bytes& b : blocks) {
        EXPECT_EQ(b.size(), 63u);
        // Each block is filed under its own number at data byte 4; the store lays blocks 64 bytes
        // apart, so block n's number sits at 4 + 64n.
        store.store(b[4], b);
    }
    const EepromTable& t = l.sim.eeprom();
    EXPECT_EQ(store.byteAt(0), 0x25);
    EXPECT_EQ(store.byteAt(2), 28);
    EXPECT_EQ(store.byteAt(3), 28);
    EXPECT_EQ(store.wordAt(5), 3000);
    for (std::size_t n = 0; n < 4; ++n) EXPECT_EQ(store.byteAt(4 + 64 * n), n);
    // Each 28-word table fills 56 bytes starting three bytes after a block's number: rowMin at 7
    // in block 0, rowGain at 71 in block 1, colMin at 135, colGain at 199.
    for (std::size_t i = 0; i < 28; ++i) {
        EXPECT_EQ(store.wordAt(7 + 2 * i), t.rowMin[i]);
        EXPECT_EQ(store.wordAt(71 + 2 * i), t.rowGain[i]);
        EXPECT_EQ(store.wordAt(135 + 2 * i), t.colMin[i]);
        EXPECT_EQ(store.wordAt(199 + 2 * i), t.colGain[i]);
    }
}

TEST(HidSimController, FaultSwitchesShowInTheAnswers) {
    auto s = defaultScenario();
    s.blockMissing[1] = true;
    s.checksumFailed = true;
    s.epromPresent = false;
    s.answerCommit = false;
    Listener l(s);
    for (std::uint8_t n = 0; n < 4; ++n) l.command_(Command::ReadBlock, n);
    l.command_(Command::TableCommit, 0);
    l.loop.advance(1000ms);
    const auto blocks = l.ofKind(5);
    // Block 1 is skipped rather than sent, and with answerCommit off the commit gets no kind-4
    // result even after a full second.
    ASSERT_EQ(blocks.size(), 3u);
    for (const Bytes& b : blocks) EXPECT_NE(b[4], 1);
    EXPECT_EQ(blocks[0][0], 0x15);  // checksum failed, no EEPROM
    EXPECT_TRUE(l.ofKind(4).empty());
}

TEST(HidSimController, CommitWritesTheTableAndAnswersOneResult) {
    Listener l;
    l.command->SetFeature(tableEntryReport(Axis::Row, 4, 123, 0x9000));
    l.command_(Command::TableCommit, 0);
    // The result comes after 40 ms and by 60 ms; the entry and the commit together make the new
    // min and gain show in eeprom().
    l.loop.advance(40ms);
    EXPECT_TRUE(l.ofKind(4).empty());  // the EEPROM takes a moment
    l.loop.advance(20ms);
    ASSERT_EQ(l.ofKind(4).size(), 1u);
    EXPECT_EQ(l.ofKind(4)[0][0], 0x24);
    EXPECT_EQ(l.sim.eeprom().rowMin[4], 123);
    EXPECT_EQ(l.sim.eeprom().rowGain[4], 0x9000);
}

TEST(HidSimController, TestModeStreamsAFullEdgeRoundEveryRoundTime) {
    Listener l;
    // Starting 700 ms in checks that the rounds are not tied to the moment the controller was
    // created.
    l.loop.advance(700ms);  // a station may start measuring at any moment
    l.command_(Command::TestMode, 0);
    l.loop.advance(2000ms);
    l.command_(Command::NormalMode, 0);
    const auto samples = l.ofKind(2);
    // At 200 samples a second, 2 s give about 400; the margin of 2 allows for where the stream
    // starts and stops.
    EXPECT_NEAR(double(samples.size()), 400.0, 2.0);  // 200 per second
    const Scenario& s = l.sim.scenario();
    const Extremes e = sweep(samples, 28, 28);
    for (int i = 1; i <= 28; ++i) {
        SCOPED_TRACE(i);
        // Lines are 1-based in samples and 0-based in the scenario, hence i - 1.
        const auto& row = s.rowLines[std::size_t(i - 1)];
        const auto& col = s.columnLines[std::size_t(i - 1)];
        ASSERT_TRUE(e.rowMin.count(i) && e.rowMax.count(i) && e.colMin.count(i) &&
                    e.colMax.count(i));
        EXPECT_NEAR(e.rowMin.at(i), row.min, s.noise);
        EXPECT_NEAR(e.rowMax.at(i), row.max, s.noise);
        EXPECT_NEAR(e.colMin.at(i), col.min, s.noise);
        EXPECT_NEAR(e.colMax.at(i), col.max, s.noise);
    }
    // Every sample is valid and names lines of the panel.
    for (const Bytes& b : samples) {
        EXPECT_EQ(b[1], 1);
        EXPECT_TRUE(b[2] >= 1 && b[2] <= 28 && b[3] >= 1 && b[3] <= 28);
    }
    const std::size_t after = l.reports.size();
    l.loop.advance(500ms);
    EXPECT_EQ(l.reports.size(), after);  // normal mode: the stream has stopped
}

TEST(HidSimController, OpenAndShortedLinesLackTheirSamples) {
    auto s = defaultScenario();
    s.rowLines[4].fault = LineFault::Open;
    s.columnLines[9].fault = LineFault::Short;
    s.noise = 0;
    Listener l(s);
    l.command_(Command::TestMode, 0);
    l.loop.advance(2000ms);
    const Extremes e = sweep(l.ofKind(2), 28, 28);
    // rowLines[4] is row 5 on the wire and columnLines[9] is column 10.
    EXPECT_TRUE(e.rowMax.count(5));   // the open row still has its maximum end
    EXPECT_FALSE(e.rowMin.count(5));  // but never its minimum
    EXPECT_FALSE(e.colMin.count(10));
    EXPECT_FALSE(e.colMax.count(10));
    EXPECT_EQ(e.rowMin.at(6), s.rowLines[5].min);  // without noise, exactly
}

// The faults a real unit shows now and then, each reachable from a scenario file.
TEST(HidSimController, ScenarioDisturbancesReachTheWire) {
    Scenario s = parseScenario(
        "rows 12\ncolumns 10\nannounce-rows 40\nannounce-columns 29\n"
        "pen-lift-every 4\nstray-every 5\ntouch-reports\n");
    Listener l(s);
    for (std::uint8_t n = 0; n < 4; ++n) l.command_(Command::ReadBlock, n);
    l.command_(Command::TestMode, 0);
    l.loop.advance(1000ms);
    const auto blocks = l.ofKind(5);
    ASSERT_EQ(blocks.size(), 4u);
    // The block header carries the announced counts, not the panel's 12 by 10.
    EXPECT_EQ(blocks[0][2], 40);  // more rows than any panel has
    EXPECT_EQ(blocks[0][3], 29);  // more columns than a block carries
    int lifted = 0, stray = 0, fine = 0;
    for (const Bytes& b : l.ofKind(2)) {
        if (b[1] == 0)
            ++lifted;
        else if (b[2] == 0 || b[3] == 0 || b[2] > 12 || b[3] > 10)
            ++stray;
        else
            ++fine;
    }
    EXPECT_GT(lifted, 0);
    EXPECT_GT(stray, 0);
    EXPECT_GT(fine, lifted + stray);
    EXPECT_FALSE(l.commandReports.empty());  // ordinary touches on the command interface
}

TEST(HidSimController, SampleStreamIsTheSameRunAfterRun) {
    auto once = [] {
        Listener l;
        l.command_(Command::TestMode, 0);
        l.loop.advance(300ms);
        return l.reports;
    };
    const auto a = once();
    // Both runs use the default scenario and its seed, so times and bytes must match exactly.
    EXPECT_EQ(a, once());
}

TEST(HidSimController, ScriptedUnplugAndReplugAreAnnounced) {
    auto s = defaultScenario();
    s.events = {{100ms, Port::Command, false}, {200ms, Port::Command, true}};
    platform::VirtualEventLoop loop;
    VirtualController sim(loop, s);
    int changes = 0;
    // The handler runs once per plug change: at 100 ms for the unplug and at 200 ms for the
    // replug.
    sim.setChangeHandler([&] { ++changes; });
    loop.advance(150ms);
    EXPECT_FALSE(sim.plugged(Port::Command));
    EXPECT_EQ(changes, 1);
    const auto before = sim.enumerate();
    loop.advance(100ms);
    EXPECT_EQ(changes, 2);
    const auto after = sim.enumerate();
    ASSERT_EQ(after.size(), 2u);
    // While the command interface is unplugged, enumeration lists only the data interface.
    EXPECT_EQ(before.size(), 1u);
}

TEST(HidSimController, ThreadedConnectionsAreReadAndTakeCommandsDirectly) {
    platform::VirtualEventLoop loop;
    VirtualController sim(loop, defaultScenario(), Delivery::Threaded);
    const auto list = sim.enumerate();
    ASSERT_EQ(list.size(), 2u);
    // open hands out connections directly, without HidCtrl; pushesReports false means reports must
    // be pulled with read.
    auto data = sim.open(list[0]);
    auto command = sim.open(list[1]);
    ASSERT_TRUE(data && command);
    EXPECT_FALSE(data->pushesReports());
    EXPECT_TRUE(command->setFeature(featureReport(Command::ReadBlock, 2)).ok());
    // Report ID 7 is not declared, so the feature write fails with EINVAL.
    EXPECT_EQ(command->setFeature(Bytes{0x07, 0}).error, EINVAL);  // no such report
    EXPECT_TRUE(data->write(outputReport()).ok());
    loop.advance(10ms);  // the block's answer is sent
    Bytes buffer(64);
    const auto got = data->read(buffer, 1000ms);
    ASSERT_EQ(got.status, platform::hid::ReadResult::Status::Data);
    EXPECT_EQ(got.size, 64u);
    // Raw reads keep the report ID in front, so each data byte sits one index later than in
    // Listener: the block number at data byte 4 is buffer[5].
    EXPECT_EQ(buffer[0], 0);     // the report ID put back in front
    EXPECT_EQ(buffer[1], 0x25);  // flags | raw block
    EXPECT_EQ(buffer[5], 2);     // the block asked for
    // An unplug hangs the socket up, as a node that goes away does.
    sim.unplug(Port::Data);
    EXPECT_EQ(data->read(buffer, 1000ms).status, platform::hid::ReadResult::Status::Unplugged);
    EXPECT_EQ(data->write(outputReport()).error, ENODEV);
}

TEST(HidSimController, ThreadedTheLinkFindsTheControllerReadsItsStreamAndSurvivesAReplug) {
    platform::VirtualEventLoop loop;
    loop.setRealWaitSlice(1ms);  // the clock waits a little for the read threads
    VirtualController sim(loop, defaultScenario(), Delivery::Threaded);
    HidCtrl ctrl(loop, sim);
    test::FakeView view;
    ControllerLink link(ctrl, view);
    link.connectHandlers();
    // Every report handled restarts the watchdog; identification started the stream.
    ASSERT_TRUE(loop.runUntil([&] { return link.DataDevice() && view.reports >= 50; }));
    EXPECT_TRUE(link.state().present);
    ASSERT_NE(link.FeatureDevice(), nullptr);
    EXPECT_TRUE(link.DataDevice()->isReading());
    EXPECT_TRUE(sim.testMode());
    EXPECT_EQ(link.testDataBuffer()[0], 0x22);  // a test sample

    sim.unplug(Port::Data);
    ASSERT_TRUE(loop.runUntil([&] { return !link.state().present; }));
    EXPECT_EQ(link.DataDevice(), nullptr);
    EXPECT_EQ(view.unplugs, 1);

    const int before = view.reports;
    sim.plug(Port::Data);
    // Counting from before, 50 new reports show the stream restarted after the replug.
    ASSERT_TRUE(
        loop.runUntil([&] { return link.DataDevice() && view.reports >= before + 50; }));
    EXPECT_TRUE(link.state().present);
    EXPECT_TRUE(link.DataDevice()->isReading());
}

// A station that pings for months sends NormalMode with every Ping: the controller keeps a
// bounded history of what it received, the recent reports in order.
TEST(HidSimController, TheHistoryOfReceivedReportsStaysBounded) {
    platform::VirtualEventLoop loop;
    VirtualController sim(loop, defaultScenario());
    auto command = sim.open(sim.enumerate()[1]);
    ASSERT_TRUE(command);
    // 20000 feature reports, far over the cap, with arguments cycling through 0..3.
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(command->setFeature(featureReport(Command::TableEntry, std::uint8_t(i % 4))).ok());
    ASSERT_TRUE(command->setFeature(featureReport(Command::NormalMode, 0)).ok());
    const auto& seen = sim.featureReports();
    // The history holds between 2048 and 4096 entries, so older entries are dropped while the
    // recent ones stay.
    EXPECT_LE(seen.size(), 4096u);
    EXPECT_GE(seen.size(), 2048u);
    EXPECT_EQ(seen.back()[1], 0x80);
    // The TableEntry sent just before NormalMode had argument 19999 % 4 = 3, read from byte 2 of
    // the second-to-last entry.
    EXPECT_EQ(seen[seen.size() - 2][2], 19999 % 4);
}
