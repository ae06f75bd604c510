// Each line's capability and drift: the run rules over tables of sequences, the figures
// against hand-worked ones, and the queries over records.db and the central store, which
// give the same answers as the figures from the samples.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>

#include "PgServer.h"
#include "RecordSamples.h"
#include "records/Capability.h"
#include "records/pg/CentralStore.h"
#include "records/pg/PgSource.h"
#include "records/sqlite/RecordDb.h"
#include "records/sqlite/SqliteSource.h"

using namespace tc;
using namespace tc::records;
using tc::testing::sampleUnit;

namespace {

using Rule = DriftRule;

std::string show(const std::vector<RuleBreach>& breaches) {
    std::string out;
    for (const auto& b : breaches) {
        out += std::string(driftRuleWord(b.rule)) + ":";
        for (auto i : b.at) out += " " + std::to_string(i);
        out += "; ";
    }
    return out;
}

}  // namespace

// Mean 100, σ 10 throughout: 3σ is 30 either side.
TEST(RunRules, EachRuleBreaksAndJustDoesNot) {
    struct Case {
        const char* what;
        std::vector<double> values;
        bool limitAbove;
        std::vector<RuleBreach> expected;
    } cases[] = {
        {"within 3 sigma both sides", {130, 70, 100, 129.9}, true, {}},
        {"beyond 3 sigma above", {100, 130.1, 100}, true, {{Rule::BeyondThreeSigma, {1}}}},
        {"beyond 3 sigma below, a maximum",
         {69, 100, 60},
         false,
         {{Rule::BeyondThreeSigma, {0}}, {Rule::BeyondThreeSigma, {2}}}},
        {"seven above", {101, 102, 101, 102, 101, 102, 101, 99}, true, {}},
        {"eight above",
         {101, 102, 101, 102, 101, 102, 101, 102},
         true,
         {{Rule::EightOnOneSide, {0, 1, 2, 3, 4, 5, 6, 7}}}},
        {"eight below, then more: one breach",
         {90, 99, 91, 98, 92, 97, 93, 96, 95, 94, 101},
         false,
         {{Rule::EightOnOneSide, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}}},
        {"a value on the mean ends a run", {101, 102, 101, 102, 100, 102, 101, 102, 101}, true, {}},
        {"two runs",
         {101, 102, 101, 102, 101, 102, 101, 102, 99, 98, 99, 98, 99, 98, 99, 98},
         true,
         {{Rule::EightOnOneSide, {0, 1, 2, 3, 4, 5, 6, 7}},
          {Rule::EightOnOneSide, {8, 9, 10, 11, 12, 13, 14, 15}}}},
        // A minimum's limit is above it: rising values move towards it.
        {"five rising towards a minimum's limit", {95, 96, 104, 105, 106, 80}, true, {}},
        {"six rising towards a minimum's limit",
         {95, 96, 97, 103, 104, 105},
         true,
         {{Rule::SixTowardsLimit, {0, 1, 2, 3, 4, 5}}}},
        {"six falling away from a minimum's limit", {105, 104, 103, 97, 96, 95}, true, {}},
        {"a value equal to the one before ends a trend", {95, 96, 97, 97, 98, 99, 100}, true, {}},
        // A maximum's limit is below it: falling values move towards it.
        {"six falling towards a maximum's limit, then a seventh",
         {105, 104, 103, 97, 96, 95, 94},
         false,
         {{Rule::SixTowardsLimit, {0, 1, 2, 3, 4, 5, 6}}}},
        {"six rising away from a maximum's limit", {95, 96, 97, 103, 104, 105}, false, {}},
        {"five falling towards a maximum's limit", {105, 104, 103, 97, 96, 97}, false, {}},
        {"rules together, in the order completed",
         {101, 102, 103, 104, 105, 106, 107, 140},
         true,
         {{Rule::SixTowardsLimit, {0, 1, 2, 3, 4, 5, 6, 7}},
          {Rule::BeyondThreeSigma, {7}},
          {Rule::EightOnOneSide, {0, 1, 2, 3, 4, 5, 6, 7}}}},
        {"nothing", {}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = runRuleBreaches(c.values, 100, 10, c.limitAbove);
        EXPECT_EQ(got, c.expected) << show(got);
    }
    // No spread, nothing to measure a value against.
    EXPECT_TRUE(runRuleBreaches({1, 2, 3, 4, 5, 6, 7, 8, 9}, 100, 0, true).empty());
}

// Worked by hand: Cpk = mean margin to the limit / 3σ of the margins.
TEST(Capability, TheFiguresOfALine) {
    const auto sample = [](int mn, int mx, int minLimit = 750, int maxLimit = 2250) {
        return LineSample{"u",
                          0,
                          std::uint16_t(mn),
                          std::uint16_t(mx),
                          std::uint16_t(minLimit),
                          std::uint16_t(maxLimit)};
    };
    struct End {
        double mean, sigma, limit;
        std::optional<double> cpk;
    };
    struct Case {
        const char* what;
        std::vector<LineSample> samples;
        End minimum, maximum;
        std::optional<double> cpk;
        LineEnd weaker;
    } cases[] = {
        // Minimum margins 650, 640, 630 (σ 10); maximum margins 650, 630, 610 (σ 20).
        {"three units",
         {sample(100, 2900), sample(110, 2880), sample(120, 2860)},
         {110, 10, 750, 640.0 / 30},
         {2880, 20, 2250, 630.0 / 60},
         630.0 / 60,
         LineEnd::Maximum},
        // Minima beyond their limit: margins -10 and -30, σ √200.
        {"beyond the limit",
         {sample(760, 2300), sample(780, 2400)},
         {770, std::sqrt(200.0), 750, -20 / (3 * std::sqrt(200.0))},
         {2350, std::sqrt(5000.0), 2250, 100 / (3 * std::sqrt(5000.0))},
         -20 / (3 * std::sqrt(200.0)),
         LineEnd::Minimum},
        // Another reference for the second unit: the same margins, so no spread and no Cpk
        // for its minimum, though the values differ.
        {"each unit against its own limit",
         {sample(100, 2900, 750, 2250), sample(110, 2900, 760, 2280)},
         {105, 0, 755, std::nullopt},
         {2900, std::sqrt(450.0), 2265, 635 / (3 * std::sqrt(450.0))},
         635 / (3 * std::sqrt(450.0)),
         LineEnd::Maximum},
        {"one unit",
         {sample(100, 2900)},
         {100, 0, 750, std::nullopt},
         {2900, 0, 2250, std::nullopt},
         std::nullopt,
         LineEnd::Minimum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LineCapability got = lineCapability("M1", Axis::Column, 3, c.samples);
        EXPECT_EQ(got.units, std::int64_t(c.samples.size()));
        for (const auto& [e, want] :
             {std::pair{got.minimum, c.minimum}, {got.maximum, c.maximum}}) {
            EXPECT_DOUBLE_EQ(e.mean, want.mean);
            EXPECT_NEAR(e.sigma, want.sigma, 1e-9);
            EXPECT_DOUBLE_EQ(e.limit, want.limit);
            ASSERT_EQ(e.cpk.has_value(), want.cpk.has_value());
            if (want.cpk) {
                EXPECT_NEAR(*e.cpk, *want.cpk, 1e-12);
            }
        }
        ASSERT_EQ(got.cpk().has_value(), c.cpk.has_value());
        if (c.cpk) {
            EXPECT_NEAR(*got.cpk(), *c.cpk, 1e-12);
        }
        EXPECT_EQ(got.weakerEnd(), c.weaker);
    }
}

namespace {

// Model M1 (3 rows, 2 columns) on 2026-12-10: 40 units a minute apart whose lines swing
// either side of their mean, but for two that drift in their last units: row 0's minimum
// rises six units in a row towards its limit, column 1's maximum stays below its mean for
// the last eight. Unit 5 has row 2 open (its extremes far off); a unit without lines, one
// of M2 alone, and one of M1 the day before with wild values (outside the period).
struct Fixture {
    std::vector<UnitRecord> units;
    Fixture() {
        for (int n = 0; n < 40; ++n) {
            UnitRecord u = sampleUnit(n % 7 == 3 ? Outcome::Fail : Outcome::Pass);
            u.startUtcMs += std::int64_t(n) * 60'000;
            for (std::size_t i = 0; i < u.lines.size(); ++i) {
                LineRecord& l = u.lines[i];
                l.setFaults({});
                const int swing = (n % 2 ? 1 : -1) * int(i + 1);
                l.minimum = std::uint16_t(140 + 2 * i + swing);
                l.maximum = std::uint16_t(2850 - 2 * i + swing);
            }
            if (n < 34)
                u.lines[0].minimum = std::uint16_t(150 + (n % 2 ? 3 : -3));
            else
                u.lines[0].minimum = std::uint16_t(151 + (n - 34));
            u.lines[4].maximum = std::uint16_t(n < 32 ? 2846 + (n % 2 ? 1 : -1) : 2844);
            if (n == 5) {
                u.lines[2].minimum = 0;
                u.lines[2].maximum = 4095;
                u.lines[2].setFaults({LineVerdict::Open});
            }
            units.push_back(std::move(u));
        }
        UnitRecord none = sampleUnit(Outcome::Error);
        none.lines.clear();
        none.startUtcMs += 41 * 60'000;
        units.push_back(none);
        UnitRecord other = sampleUnit(Outcome::Pass, "2026-12-10", "M2");
        units.push_back(other);
        UnitRecord before = sampleUnit(Outcome::Pass, "2026-12-09");
        for (auto& l : before.lines) l.minimum = 900;
        units.push_back(before);
    }
    // A line's samples as the queries should find them: M1, 2026-12-10, oldest first,
    // without the line where it was open.
    std::vector<LineSample> samples(std::size_t line) const {
        std::vector<LineSample> out;
        for (const auto& u : units) {
            if (u.model != "M1" || u.day != "2026-12-10" || u.lines.size() <= line) continue;
            const LineRecord& l = u.lines[line];
            if (l.allFaults().has(LineVerdict::Open)) continue;
            out.push_back(
                {u.unitId, u.startUtcMs, l.minimum, l.maximum, l.minimumLimit, l.maximumLimit});
        }
        return out;
    }
};

bool operator==(const EndStats& a, const EndStats& b) {
    return a.mean == b.mean && a.sigma == b.sigma && a.limit == b.limit && a.cpk == b.cpk;
}
bool sameLine(const LineCapability& a, const LineCapability& b) {
    return a.model == b.model && a.axis == b.axis && a.index == b.index && a.units == b.units &&
           a.minimum == b.minimum && a.maximum == b.maximum;
}
bool sameSamples(const std::vector<LineSample>& a, const std::vector<LineSample>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].unitId != b[i].unitId || a[i].startUtcMs != b[i].startUtcMs ||
            a[i].minimum != b[i].minimum || a[i].maximum != b[i].maximum ||
            a[i].minimumLimit != b[i].minimumLimit || a[i].maximumLimit != b[i].maximumLimit)
            return false;
    return true;
}

std::string show(const std::vector<DriftFlag>& flags) {
    std::string out;
    for (const auto& f : flags)
        out += f.model + " " + axisWord(f.axis) + " " + std::to_string(f.index) + " " +
               lineEndWord(f.end) + " " + driftRuleWord(f.rule) + " (" +
               std::to_string(f.unitIds.size()) + " units); ";
    return out;
}

// What every store must answer for the fixture.
void checkQueries(Source& s, const Fixture& fx) {
    const Filter period{"2026-12-10", "2026-12-10", "", std::nullopt};
    const auto lines = capabilityByLine(s, period);
    // M1's five lines, the lowest Cpk first, each as its samples give it; then M2's,
    // one unit each, no Cpk.
    ASSERT_EQ(lines.size(), 10u);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(k);
        const LineCapability& c = lines[k];
        if (k < 5) {
            EXPECT_EQ(c.model, "M1");
            ASSERT_TRUE(c.cpk());
            if (k > 0) {
                EXPECT_LE(*lines[k - 1].cpk(), *c.cpk());
            }
            const std::size_t line = c.axis == Axis::Row ? std::size_t(c.index) : 3 + c.index;
            EXPECT_TRUE(sameLine(c, lineCapability("M1", c.axis, c.index, fx.samples(line))));
            EXPECT_EQ(c.units, line == 2 ? 39 : 40);  // row 2 open once
        } else {
            EXPECT_EQ(c.model, "M2");
            EXPECT_EQ(c.units, 1);
            EXPECT_FALSE(c.cpk());
        }
    }
    EXPECT_EQ(lines[5].axis, Axis::Row);
    EXPECT_EQ(lines[5].index, 0);
    EXPECT_EQ(lines[9].axis, Axis::Column);
    // Whatever outcome the filter names, every unit measured counts.
    const auto all = capabilityByLine(s, {"2026-12-10", "2026-12-10", "M1", Outcome::Pass});
    ASSERT_EQ(all.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_TRUE(sameLine(all[k], lines[k]));

    const Filter m1{"2026-12-10", "2026-12-10", "M1", std::nullopt};
    const auto row0 = fx.samples(0);
    EXPECT_TRUE(sameSamples(lineSamples(s, m1, Axis::Row, 0), row0));
    EXPECT_TRUE(sameSamples(lineSamples(s, m1, Axis::Row, 0, 6), {row0.end() - 6, row0.end()}));
    EXPECT_EQ(lineSamples(s, m1, Axis::Row, 2).size(), 39u);
    EXPECT_TRUE(lineSamples(s, m1, Axis::Column, 7).empty());

    const auto ids = [&](int from, int to) {
        std::vector<std::string> out;
        for (int n = from; n <= to; ++n) out.push_back(fx.units[std::size_t(n)].unitId);
        return out;
    };
    struct Case {
        std::size_t last;
        std::vector<DriftFlag> expected;
    } cases[] = {
        {kDriftUnits,
         {{"M1", Axis::Row, 0, LineEnd::Minimum, DriftRule::SixTowardsLimit, ids(34, 39)},
          {"M1", Axis::Column, 1, LineEnd::Maximum, DriftRule::EightOnOneSide, ids(32, 39)}}},
        // The last eight units (one without lines): column 1 has seven below its mean only.
        {8, {{"M1", Axis::Row, 0, LineEnd::Minimum, DriftRule::SixTowardsLimit, ids(34, 39)}}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        const auto got = driftByLine(s, period, c.last);
        ASSERT_EQ(got.size(), c.expected.size()) << show(got);
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].model, c.expected[k].model);
            EXPECT_EQ(got[k].axis, c.expected[k].axis);
            EXPECT_EQ(got[k].index, c.expected[k].index);
            EXPECT_EQ(got[k].end, c.expected[k].end);
            EXPECT_EQ(got[k].rule, c.expected[k].rule);
            EXPECT_EQ(got[k].unitIds, c.expected[k].unitIds);
        }
    }
    EXPECT_TRUE(capabilityByLine(s, {"2026-12-11", "", "", std::nullopt}).empty());
    EXPECT_TRUE(driftByLine(s, {"2026-12-11", "", "", std::nullopt}).empty());
}

struct Stores : ::testing::Test {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("touchcal-capability-" + std::to_string(::getpid()));
    Fixture fx;
    Stores() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto db = sqlite::openRecordDb(dir / "records.db");
        for (const auto& u : fx.units) sqlite::insertUnit(db, u);
    }
    ~Stores() override { std::filesystem::remove_all(dir); }
};

}  // namespace

TEST_F(Stores, RecordsDbAnswers) {
    checkQueries(*sqlite::openSource((dir / "records.db").string()), fx);
}

// More models than are summed at once, names that sort and quote awkwardly: each line is
// its own model's.
TEST_F(Stores, ManyModelsEachTheirOwn) {
    std::vector<std::string> models;
    for (int m = 0; m < 11; ++m) models.push_back("N" + std::to_string(m) + (m % 3 ? "" : " 'q'"));
    std::map<std::string, std::vector<LineSample>> row1;
    {
        auto db = sqlite::openRecordDb(dir / "records.db");
        for (std::size_t m = 0; m < models.size(); ++m) {
            const std::string& model = models[m];
            for (std::size_t n = 0; n < 3; ++n) {
                UnitRecord u = sampleUnit(Outcome::Pass, "2026-12-12", model);
                u.lines[1].setFaults({});
                u.lines[1].minimum = std::uint16_t(100 + m * 7 + n * (n + m));
                sqlite::insertUnit(db, u);
                const LineRecord& l = u.lines[1];
                row1[model].push_back(
                    {u.unitId, u.startUtcMs, l.minimum, l.maximum, l.minimumLimit, l.maximumLimit});
            }
        }
    }
    const auto lines = capabilityByLine(*sqlite::openSource((dir / "records.db").string()),
                                        {"2026-12-12", "", "", std::nullopt});
    ASSERT_EQ(lines.size(), 5 * models.size());
    std::size_t withCpk = 0;
    for (const auto& c : lines) {
        if (c.axis != Axis::Row || c.index != 1) continue;
        ++withCpk;
        EXPECT_TRUE(sameLine(c, lineCapability(c.model, Axis::Row, 1, row1.at(c.model))))
            << c.model;
    }
    EXPECT_EQ(withCpk, models.size());
}

// The same SQL over the central store, to the same figures to the last bit.
TEST_F(Stores, TheCentralStoreAnswersTheSame) {
    tc::testing::PgServer server;
    const std::string uri = server.createDatabase("capability");
    {
        pg::PgConnection c(uri);
        pg::migrate(c);
        for (const auto& u : fx.units) pg::insertUnit(c, u);
    }
    const auto central = pg::openSource(uri);
    checkQueries(*central, fx);
    const auto local = sqlite::openSource((dir / "records.db").string());
    const auto a = capabilityByLine(*central, {}), b = capabilityByLine(*local, {});
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(sameLine(a[k], b[k])) << k;
}

namespace {

bool sameLines(const std::vector<LineCapability>& a, const std::vector<LineCapability>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!sameLine(a[k], b[k])) return false;
    return true;
}

// The periods a reader asks for: all, single days, ranges, a model, no unit at all.
const Filter kPeriods[] = {
    {},
    {"2026-12-10", "2026-12-10", "", std::nullopt},
    {"2026-12-11", "2026-12-12", "", std::nullopt},
    {"", "2026-12-11", "M2", Outcome::Fail},
    {"2026-12-12", "", "M3", std::nullopt},
    {"2026-12-13", "", "", std::nullopt},
};

// Whether the line sums of a store give what its line rows give, over every period.
void expectSumsAreTheRows(Source& s) {
    for (const Filter& f : kPeriods) {
        SCOPED_TRACE(f.since + ".." + f.until + " " + f.model);
        EXPECT_TRUE(sameLines(capabilityByLine(s, f), capabilityByLineFromRows(s, f)));
    }
}

}  // namespace

// Units made at random (days, models, values, each reference, open, short and range faults,
// no lines at all), stored new, stored again as they were, and replaced by higher revisions
// with other lines, another day or model: in both stores the line sums always give what the
// line rows give, to the last bit, and the two stores give the same.
TEST_F(Stores, TheLineSumsAreAlwaysTheLinesStored) {
    tc::testing::PgServer server;
    const std::string uri = server.createDatabase("sums");
    const auto file = dir / "random.db";
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        std::filesystem::remove(file);
        pg::PgConnection c(uri);
        pg::migrate(c);
        c.exec("DELETE FROM unit_lines; DELETE FROM unit_corners; DELETE FROM unit_commands;"
               " DELETE FROM units; DELETE FROM line_sums");
        auto db = sqlite::openRecordDb(file);
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        const auto makeUnit = [&] {
            static const char* const days[] = {"2026-12-10", "2026-12-11", "2026-12-12"};
            static const char* const models[] = {"M1", "M2", "M3"};
            UnitRecord u = sampleUnit(Outcome(pick(4)), days[pick(3)], models[pick(3)]);
            if (pick(10) == 0) u.lines.clear();
            for (auto& l : u.lines) {
                l.minimumLimit = std::uint16_t(700 + pick(3) * 50);
                l.maximumLimit = std::uint16_t(2200 + pick(3) * 50);
                l.minimum = std::uint16_t(pick(10) == 0 ? 0 : 100 + pick(900));
                l.maximum = std::uint16_t(pick(10) == 0 ? 65535 : 2000 + pick(1000));
                static const LineFaults faults[] = {
                    {},
                    {},
                    {},
                    {LineVerdict::Open},
                    {LineVerdict::Short},
                    {LineVerdict::MinimumTooHigh},
                    {LineVerdict::MaximumTooLow, LineVerdict::Short},
                };
                l.setFaults(faults[pick(7)]);
            }
            return u;
        };
        std::vector<UnitRecord> stored;
        for (int step = 0; step < 120; ++step) {
            UnitRecord u;
            const int what = stored.empty() ? 0 : pick(6);
            if (what <= 2) {
                u = makeUnit();  // a new unit
            } else if (what == 3) {
                u = stored[std::size_t(pick(int(stored.size())))];  // sent again as it was
            } else {
                // A later revision: other lines, and at times another day or model.
                const UnitRecord& old = stored[std::size_t(pick(int(stored.size())))];
                u = makeUnit();
                u.unitId = old.unitId;
                if (pick(2)) {
                    u.day = old.day;
                    u.model = old.model;
                }
                u.revision = old.revision + 1;
            }
            sqlite::insertUnit(db, u);
            pg::insertUnit(c, u);
            stored.push_back(u);
        }
    }
    const auto local = sqlite::openSource(file.string());
    const auto central = pg::openSource(uri);
    expectSumsAreTheRows(*local);
    expectSumsAreTheRows(*central);
    for (const Filter& f : kPeriods)
        EXPECT_TRUE(sameLines(capabilityByLine(*local, f), capabilityByLine(*central, f)));
    EXPECT_FALSE(capabilityByLine(*local, {}).empty());
}

// A store of the version before the line sums, with units, answers the same after the
// migration fills them from its lines.
TEST_F(Stores, TheMigrationSumsTheUnitsThere) {
    tc::testing::PgServer server;
    const std::string uri = server.createDatabase("before");
    {
        pg::PgConnection c(uri);
        pg::migrate(c);
        for (const auto& u : fx.units) pg::insertUnit(c, u);
    }
    const auto before = [](Source& s) {
        std::vector<std::vector<LineCapability>> out;
        for (const Filter& f : kPeriods) out.push_back(capabilityByLineFromRows(s, f));
        return out;
    };
    const auto expected = before(*sqlite::openSource((dir / "records.db").string()));
    ASSERT_FALSE(expected.front().empty());
    // Version 5 as it was: the units and their lines, no sums.
    {
        sqlite::Db db = sqlite::openRecordDb(dir / "records.db");
        db.exec("DROP TABLE line_sums; PRAGMA user_version = 5");
        pg::PgConnection c(uri);
        c.exec("DROP TABLE line_sums; UPDATE records_schema SET version = 5");
    }
    sqlite::openRecordDb(dir / "records.db");
    {
        pg::PgConnection c(uri);
        pg::migrate(c);
    }
    const auto local = sqlite::openSource((dir / "records.db").string());
    const auto central = pg::openSource(uri);
    for (std::size_t k = 0; k < std::size(kPeriods); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(sameLines(capabilityByLine(*local, kPeriods[k]), expected[k]));
        EXPECT_TRUE(sameLines(capabilityByLine(*central, kPeriods[k]), expected[k]));
    }
}
