// Recordings as fixtures, with the real program: a committed recording of one whole unit
// replays to what its live run gave, what a live run records (ended by SIGTERM) replays to
// the same unit, a broken recording stops the start, a full disk stops only the recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ProgramTest.h"

using tc::testing::freePort;
using tc::testing::waitForListening;
using tc::testing::Process;
using tc::testing::readFile;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path Recordings =
    std::filesystem::path(TOUCHCAL_SOURCE_DIR) / "tests/cli/recordings";
const char* const RoundWait = "1500";  // what the committed recording's station waited

// What a unit left: the station's reply words, its record line without the moment it was
// made (the stamp and the date), and its measurement file.
struct Unit {
    std::vector<std::string> replies;
    std::string record;
    std::string measurementName;
    std::string measurement;
};

std::string withoutMoment(std::string line) {
    // "A<day><hh><mm><ss>$!`A<yyyymmdd><serial> ..." : the unit stamp and the date go.
    return std::regex_replace(line, std::regex("^A[0-9]+\\$!`A[0-9]{8}"), "");
}

struct ReplayRun : tc::testing::ProgramTest {
    Process program(const std::filesystem::path& work, std::vector<std::string> extra) {
        std::vector<std::string> args = {TOUCHCAL_BINARY, "--headless", "--port", port,
                                         "--workdir",     work.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Process(args, env());
    }
    // One unit through the station's cycle; the program ends by SIGTERM.
    Unit cycle(const std::filesystem::path& work, std::vector<std::string> extra,
               std::string* log = nullptr) {
        Unit u;
        auto p = program(work, std::move(extra));
        EXPECT_TRUE(waitForListening(p, port, 20s)) << p.output();
        auto s = station({"--round-wait", RoundWait, "--cycle"});
        EXPECT_EQ(s.wait(60s), 0) << s.output() << "\n" << p.output();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(20s), 0);
        const std::regex reply("< ([A-Z_]+) \\(");
        const std::string out = s.output();
        for (std::sregex_iterator i(out.begin(), out.end(), reply), e; i != e; ++i)
            u.replies.push_back((*i)[1]);
        u.record = withoutMoment(readFile(work / "qrcode.txt"));
        if (std::filesystem::is_directory(work / "save"))
            for (const auto& f : std::filesystem::directory_iterator(work / "save")) {
                u.measurementName = f.path().filename().string().substr(11);  // after AA + date
                u.measurement = readFile(f.path());
            }
        if (log) *log = p.output();
        return u;
    }
};

const std::vector<std::string> Passed{"READY", "DATA_OK", "ROM_OK", "BARCODE_OK", "NONE"};

}  // namespace

TEST_F(ReplayRun, TheCommittedRecordingReplaysToItsLiveRunsUnit) {
    std::string log;
    const Unit u =
        cycle(dir / "work", {"--replay", (Recordings / "unit-cycle.hid").string()}, &log);
    EXPECT_EQ(u.replies, Passed);
    EXPECT_EQ(u.record, withoutMoment(readFile(Recordings / "unit-cycle.qrcode.txt")));
    EXPECT_EQ(u.measurementName, "0002_QMV_olmerT5_10_10.txt");
    EXPECT_EQ(u.measurement, readFile(Recordings / "unit-cycle.measurement.txt"));
    // Every request the program made was one the recording had.
    EXPECT_EQ(log.find("never saw"), std::string::npos) << log;
}

// A live run recorded until SIGTERM, replayed: the same unit. (At speed 0 the samples would
// all come before the read's decode, which starts the sweep afresh: a measurement needs its
// samples on time.)
TEST_F(ReplayRun, WhatALiveRunRecordsReplaysToTheSameUnit) {
    const auto recording = dir / "live.hid";
    const Unit live = cycle(dir / "live", {"--scenario", (Recordings / "unit-cycle.scn").string(),
                                           "--record", recording.string()});
    EXPECT_EQ(live.replies, Passed);
    const std::string text = readFile(recording);
    // Flushed at the end: the devices' last lines are there.
    EXPECT_NE(text.find("\nD: 1\nU: "), std::string::npos) << text.substr(text.size() - 300);
    std::string log;
    const Unit replayed = cycle(dir / "replayed", {"--replay", recording.string()}, &log);
    EXPECT_EQ(replayed.replies, live.replies);
    EXPECT_EQ(replayed.record, live.record);
    EXPECT_EQ(replayed.measurementName, live.measurementName);
    EXPECT_EQ(replayed.measurement, live.measurement);
    EXPECT_EQ(log.find("never saw"), std::string::npos) << log;
}

TEST_F(ReplayRun, ABrokenRecordingStopsTheStartWithItsFileAndLine) {
    const std::string good = readFile(Recordings / "unit-cycle.hid");
    const std::string head = good.substr(0, good.find("\nE: ") + 1);
    // The line after the head, and the one after that.
    const std::string next = std::to_string(std::count(head.begin(), head.end(), '\n') + 1);
    const std::string second = std::to_string(std::count(head.begin(), head.end(), '\n') + 2);
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {head + "E: 0.1 63 0\n", ":" + next + ": odd number of hex digits"},
        {head + "E: 0.5 1 00\nE: 0.4 1 00\n", ":" + second + ": time goes backwards"},
        {"E: 0.5 1 00\n", ":1: E: before any device is described"},
        {head + "D: 7\nE: 0.5 1 00\n", ":" + second + ": device 7 is never described"},
        {head + "E: 0.5 3 00\n", ":" + next + ": the length says 3 bytes, the line has 1"},
    };
    for (const auto& c : cases) {
        const auto file = dir / "broken.hid";
        std::ofstream(file, std::ios::binary) << c.text;
        auto p = program(dir / "work", {"--replay", file.string()});
        EXPECT_EQ(p.wait(20s), 2) << p.output();
        EXPECT_NE(p.output().find(file.string() + c.message), std::string::npos)
            << c.message << "\n"
            << p.output();
    }
    auto p =
        program(dir / "work", {"--simulate", "--record", (dir / "no/such/folder.hid").string()});
    EXPECT_EQ(p.wait(20s), 2) << p.output();
    EXPECT_NE(p.output().find("No such file or directory"), std::string::npos) << p.output();
}

TEST_F(ReplayRun, AFullDiskStopsTheRecordingNotTheProgram) {
    auto p = program(dir / "work", {"--simulate", "--record", "/dev/full"});
    ASSERT_TRUE(p.waitForOutput("recording stopped: /dev/full: No space left on device", 20s))
        << p.output();
    Process s({TOUCHCAL_STATION_BINARY, "--port", port, "ReadyToAcquire"}, env());
    EXPECT_EQ(s.wait(30s), 0) << s.output();
    EXPECT_NE(s.output().find("< READY"), std::string::npos) << s.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(20s), 0);
}

// A public recording of a device that is no controller (a mouse): the program says which
// devices the recording holds and why none is the controller, plays it to no reader, and
// ends with what it played. (Report lengths count the report ID byte the layer puts in
// front, as the controller's 64-byte data reports do.)
TEST_F(ReplayRun, ARecordingOfAnUnknownDeviceSaysWhyAndWhatItPlayed) {
    const auto file = dir / "mouse.hid";
    std::ofstream(file, std::ios::binary)
        << "D: 0\n"
           "R: 52 05 01 09 02 a1 01 09 01 a1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 "
           "02 95 01 75 05 81 01 05 01 09 30 09 31 09 38 15 81 25 7f 75 08 95 03 81 06 c0 c0\n"
           "N: Test Mouse\n"
           "P: usb-0000:00:14.0-1/input0\n"
           "I: 3 046d c077\n"
           "E: 0.000000 4 00 01 01 00\n"
           "E: 0.100000 4 00 02 02 00\n"
           "E: 0.200000 4 00 03 03 00\n";
    auto p = program(dir / "work", {"--replay", file.string()});
    EXPECT_TRUE(p.waitForOutput("No controller found among 1 HID interfaces", 20s)) << p.output();
    EXPECT_TRUE(p.waitForOutput("046D:C077 \"Test Mouse\" at ", 1s)) << p.output();
    EXPECT_TRUE(
        p.waitForOutput("(usage 0001:0002, input 5, feature 0 bytes): not a known "
                        "controller's identifiers",
                        1s))
        << p.output();
    EXPECT_TRUE(
        p.waitForOutput("replay: the recording has ended (0 reports sent, 3 with no "
                        "reader, 0 requests answered, 0 as recorded, 0 with no "
                        "recorded answer)",
                        20s))
        << p.output();
    EXPECT_NE(p.output().find("replay: no device of the recording has been opened for reading"),
              std::string::npos)
        << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(20s), 0);
}
