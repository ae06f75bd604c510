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
