// The status page's state: what the last units, the day's yield and the counters come to
// as units end, and that a published snapshot never moves afterwards.
#include <gtest/gtest.h>

#include "status/StatusModel.h"
#include "tests/status/UnitSamples.h"

namespace tc::status {
namespace {

using testing::failingUnit;
using testing::goodUnit;

TEST(StatusModel, KeepsTheLastTwentyUnitsNewestFirst) {
    StatusModel m;
    for (int i = 1; i <= 25; ++i) m.unitFinished(goodUnit("S" + std::to_string(i)));
    const Snapshot s = m.snapshot();
    ASSERT_EQ(s.recent->size(), kRecentUnits);
    EXPECT_EQ(s.recent->front().serial, "S25");
    EXPECT_EQ(s.recent->back().serial, "S6");
    EXPECT_EQ(s.lastUnit->serial, "S25");
}

TEST(StatusModel, TheDaysYieldStartsAgainOnANewLocalDay) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    StatusModel m;
    const std::int64_t day1 = 1797150000000;  // 2026-12-13
    const std::int64_t day2 = day1 + 24 * 3600 * 1000;
    m.unitFinished(goodUnit("A", 4, 3, day1));
    m.unitFinished(failingUnit());  // begins on day1 too
    EXPECT_EQ(m.snapshot().day.passed, 1u);
    EXPECT_EQ(m.snapshot().day.failed, 1u);
    m.unitFinished(goodUnit("B", 4, 3, day2));
    const DayYield d = m.snapshot().day;
    EXPECT_EQ(d.date, "2026-12-14");
    EXPECT_EQ(d.passed, 1u);
    EXPECT_EQ(d.failed, 0u);
}

TEST(StatusModel, APublishedSnapshotKeepsItsCountsWhenLaterUnitsEnd) {
    StatusModel m;
    m.unitFinished(goodUnit());
    m.stationCommand("ReadyToAcquire", "ReadyToAcquire_OK");
    const Snapshot before = m.snapshot();
    m.unitFinished(failingUnit());
    m.stationCommand("ReadyToAcquire", "ReadyToAcquire_OK");
    const Snapshot after = m.snapshot();
    EXPECT_EQ(before.counters->unitsByOutcome.at("pass"), 1u);
    EXPECT_EQ(before.counters->unitsByOutcome.count("fail"), 0u);
    EXPECT_EQ((before.counters->commandsByReply.at({"ReadyToAcquire", "ReadyToAcquire_OK"})), 1u);
    EXPECT_EQ(after.counters->unitsByOutcome.at("fail"), 1u);
    EXPECT_EQ((after.counters->commandsByReply.at({"ReadyToAcquire", "ReadyToAcquire_OK"})), 2u);
    EXPECT_GT(after.sequence, before.sequence);
}

TEST(StatusModel, ReportCountsThatDidNotMoveChangeNothing) {
    StatusModel m;
    EXPECT_TRUE(m.setReports(10, 0));
    EXPECT_FALSE(m.setReports(10, 0));
    EXPECT_TRUE(m.setReports(10, 1));
    EXPECT_TRUE(m.setOutboxWaiting("cfx", 3));
    EXPECT_FALSE(m.setOutboxWaiting("cfx", 3));
}

TEST(StatusModel, TheFaultKindAUnitIsCountedUnder) {
    struct Case {
        const char* name;
        records::UnitRecord unit;
        const char* kind;
    };
    auto ending = [](records::UnitRecord u, const char* step, records::Outcome o) {
        u.failingStep = step;
        u.outcome = o;
        return u;
    };
    auto shortLine = goodUnit();
    shortLine.outcome = records::Outcome::Fail;
    shortLine.lines[3].verdict = records::LineVerdict::BelowMinimum;
    shortLine.lines[0].verdict = records::LineVerdict::Short;
    const Case cases[] = {
        {"good", goodUnit(), ""},
        {"open before above maximum", failingUnit(), "open"},
        {"short before below minimum", shortLine, "short"},
        {"ROM", ending(goodUnit(), records::kStepRomWrite, records::Outcome::Fail), "rom"},
        {"label", ending(goodUnit(), records::kStepLabel, records::Outcome::Error), "label"},
        {"aborted", ending(goodUnit(), "", records::Outcome::Aborted), "aborted"},
        {"no controller", ending(goodUnit(), records::kStepAcquire, records::Outcome::Error), "error"},
    };
    for (const auto& c : cases) EXPECT_EQ(faultLabel(c.unit), c.kind) << c.name;
}

}  // namespace
}  // namespace tc::status
