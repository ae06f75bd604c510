/*
 * Tests PeerLog's per-peer rate limit on a VirtualEventLoop: a peer may write a burst of kBurst
 * lines, then kLinesPerSecond more each second, and the lines beyond that are counted and reported
 * in summary lines. A peer keeps its bucket across closed and opened. The fixture collects every
 * written line, so tests can compare the real lines with the counts the summaries report.
 */
#include "station/PeerLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/VirtualEventLoop.h"

using tc::station::PeerLog;
using namespace std::chrono_literals;

namespace {

struct PeerLogRun : ::testing::Test {
    tc::platform::VirtualEventLoop loop;
    std::vector<std::string> lines;
    // Every line PeerLog writes, summaries included, is appended to lines.
    PeerLog log{loop, [this](const std::string& l) { lines.push_back(l); }};

    std::size_t count(const std::string& l) const {
        return std::size_t(std::count(lines.begin(), lines.end(), l));
    }
    // The counts told, and how many lines told them.
    std::pair<std::size_t, std::size_t> told() const {
        std::size_t sum = 0, summaries = 0;
        // A summary is recognised by its prefix and its " more, suppressed" ending; stoul reads
        // the number that follows the prefix.
        for (const auto& l : lines)
            if (l.rfind("\xE2\x80\xA6 ", 0) == 0 && l.size() > 17 &&
                l.substr(l.size() - 17) == " more, suppressed") {
                ++summaries;
                sum += std::stoul(l.substr(4));
            }
        return {sum, summaries};
    }
};

}  // namespace

TEST_F(PeerLogRun, AStationAtWorkIsNeverCut) {
    log.opened("10.0.0.5");
    // A burst of a whole cycle's lines at once, then ten lines every second.
    for (int i = 0; i < 60; ++i) log.line("10.0.0.5", "start " + std::to_string(i));
    for (int i = 0; i < 600; ++i) {
        log.line("10.0.0.5", "line " + std::to_string(i));
        if (i % 10 == 9) loop.advance(1s);
    }
    // 60 burst lines followed by ten a second stay within the limit, so all 660 are written.
    EXPECT_EQ(lines.size(), 660u);
}

TEST_F(PeerLogRun, AFloodIsSummarisedOnceASecondAndTheOthersGoOn) {
    log.opened("10.0.0.9");
    log.opened("10.0.0.5");
    // 10 seconds of 10000 lines a second from one peer, while the other works on.
    for (int ms = 0; ms < 10000; ++ms) {
        for (int k = 0; k < 10; ++k) log.line("10.0.0.9", "UNKNOWED_COMMAND");
        if (ms % 1000 == 0) log.line("10.0.0.5", "READY");
        loop.advance(1ms);
    }
    loop.advance(1s);
    EXPECT_EQ(count("READY"), 10u);
    const std::size_t written = count("UNKNOWED_COMMAND");
    // At most the burst plus one second's allowance for each of the 10 seconds, with one line of
    // slack.
    EXPECT_LE(written, std::size_t(PeerLog::kBurst + 10 * PeerLog::kLinesPerSecond + 1));
    const auto [sum, summaries] = told();
    EXPECT_LE(summaries, 11u);
    EXPECT_GE(summaries, 10u);
    // Nothing is lost from the count.
    EXPECT_EQ(written + sum, 100000u);
    EXPECT_EQ(log.untold("10.0.0.9"), 0u);
}

TEST_F(PeerLogRun, ReconnectingGivesNoFreshBucket) {
    for (int i = 0; i < 1000; ++i) {
        log.opened("10.0.0.9");
        log.line("10.0.0.9", "ClientConnect");
        log.closed("10.0.0.9");
    }
    // closed and opened keep the peer's bucket: only the first kBurst lines pass, and the other
    // 1000 - kBurst are reported in summaries after a second.
    EXPECT_EQ(count("ClientConnect"), std::size_t(PeerLog::kBurst));
    loop.advance(1s);
    EXPECT_EQ(told().first, 1000u - PeerLog::kBurst);
    // The bucket refills at its rate.
    lines.clear();
    for (int i = 0; i < 100; ++i) log.line("10.0.0.9", "x");
    // After that second exactly kLinesPerSecond of the 100 lines pass.
    EXPECT_EQ(count("x"), std::size_t(PeerLog::kLinesPerSecond));
}
