// touchcal-report's yield and unit look-up over a small fixture database, as a table of
// cases; the central store answers the same queries with the same figures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "../records/PgServer.h"
#include "../records/RecordSamples.h"
#include "records/RecordJson.h"
#include "records/pg/CentralStore.h"
#include "records/sqlite/RecordDb.h"
#include "tools/report/Report.h"

using namespace tc;
using records::LineVerdict;
using records::Outcome;
using tc::testing::sampleUnit;

namespace {

// Two days, two models, two machines; every fault kind once or more.
std::vector<records::UnitRecord> fixtureUnits() {
    std::vector<records::UnitRecord> u;
    const auto add = [&](Outcome o, const char* day, const char* model, const char* machine,
                         LineVerdict v = LineVerdict::Good, const char* step = nullptr) {
        u.push_back(sampleUnit(o, day, model, machine, v));
        if (step) u.back().failingStep = step;
    };
    add(Outcome::Pass, "2026-12-09", "M1", "A");
    add(Outcome::Pass, "2026-12-09", "M1", "A");
    add(Outcome::Fail, "2026-12-09", "M1", "A", LineVerdict::Open);
    add(Outcome::Aborted, "2026-12-09", "M1", "A");
    add(Outcome::Pass, "2026-12-10", "M1", "A");
    add(Outcome::Fail, "2026-12-10", "M1", "A", LineVerdict::Short);
    add(Outcome::Fail, "2026-12-10", "M1", "A", LineVerdict::BelowMinimum);
    add(Outcome::Fail, "2026-12-10", "M1", "B", LineVerdict::AboveMaximum);
    add(Outcome::Fail, "2026-12-10", "M2", "A", LineVerdict::Good, "WriteROM");
    add(Outcome::Error, "2026-12-10", "M2", "A", LineVerdict::Good, "WriteBarCode");
    add(Outcome::Error, "2026-12-10", "M2", "A", LineVerdict::Good, "ReadyToAcquire");
    add(Outcome::Pass, "2026-12-10", "M2", "A");
    return u;
}

struct Report : ::testing::Test {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("touchcal-report-" + std::to_string(::getpid()));
    std::vector<records::UnitRecord> units = fixtureUnits();
    Report() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto db = records::sqlite::openRecordDb(dir / "records.db");
        for (const auto& u : units) records::sqlite::insertUnit(db, u);
    }
    ~Report() override { std::filesystem::remove_all(dir); }
};

}  // namespace

TEST_F(Report, TheYieldByDayModelAndMachine) {
    const auto source = report::openSqlite((dir / "records.db").string());
    struct Case {
        const char* since;
        const char* until;
        report::Format format;
        std::string expected;
    } cases[] = {
        {"", "", report::Format::Csv,
         "day,model,machine,units,passed,open,short,below minimum,above maximum,rom,label,"
         "aborted,error,yield %,first-pass yield %\n"
         "2026-12-09,M1,A,4,2,1,0,0,0,0,0,1,0,66.7,50.0\n"
         "2026-12-10,M1,A,3,1,0,1,1,0,0,0,0,0,33.3,33.3\n"
         "2026-12-10,M1,B,1,0,0,0,0,1,0,0,0,0,0.0,0.0\n"
         "2026-12-10,M2,A,4,1,0,0,0,0,1,1,0,1,25.0,25.0\n"},
        {"2026-12-10", "2026-12-10", report::Format::Text,
         "day        model machine units pass open short bmin amax rom label abort error yield% "
         "1st%\n"
         "2026-12-10 M1    A           3    1    0     1    1    0   0     0     0     0   33.3 "
         "33.3\n"
         "2026-12-10 M1    B           1    0    0     0    0    1   0     0     0     0    0.0  "
         "0.0\n"
         "2026-12-10 M2    A           4    1    0     0    0    0   1     1     0     1   25.0 "
         "25.0\n"
         "total                        8    2    0     1    1    1   1     1     0     1   25.0 "
         "25.0\n"
         "bmin, amax: below minimum, above maximum; abort: aborted; 1st%: first-pass yield %\n"},
        {"", "2026-12-09", report::Format::Json,
         "[\n {\"day\": \"2026-12-09\", \"model\": \"M1\", \"machine\": \"A\", \"units\": 4, "
         "\"passed\": 2, \"faults\": {\"open\": 1, \"short\": 0, \"below minimum\": 0, "
         "\"above maximum\": 0, \"rom\": 0, \"label\": 0, \"aborted\": 1, \"error\": 0}, "
         "\"yield\": 66.7, \"first_pass_yield\": 50.0}\n]\n"},
        {"2026-12-11", "", report::Format::Text,
         "day model machine units pass open short bmin amax rom label abort error yield% 1st%\n"
         "(no units)\n"},
        {"2026-12-11", "", report::Format::Json, "[]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.since) + ".." + c.until);
        EXPECT_EQ(report::formatYield(report::yieldByDay(*source, c.since, c.until), c.format),
                  c.expected);
    }
    // Long names and a busy day (up to 9999 units a line) still fit 100 columns.
    report::YieldRow wide;
    wide.day = "2026-12-10";
    wide.model = "A-VERY-LONG-MODEL-NAME-OF-A-PANEL";
    wide.machine = "LINE-7-STATION-12";
    wide.units = 9999;
    wide.passed = 2007;
    for (auto& f : wide.faults) f = 999;
    const std::string text = report::formatYield({wide, wide}, report::Format::Text);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
    EXPECT_NE(text.find("A-VERY-LO~ LINE-7-~"), std::string::npos) << text;
}

TEST_F(Report, AUnitByItsSerialOrIdIsItsWholeRecord) {
    const auto source = report::openSqlite((dir / "records.db").string());
    const auto& good = units[4];
    struct Case {
        std::string key;
        std::size_t found;
    } cases[] = {{good.serial, 1}, {good.unitId, 1}, {"A20261210nothere", 0},
                 {"00000000-0000-4000-8000-000000000000", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto got = report::unitsOf(*source, c.key);
        ASSERT_EQ(got.size(), c.found);
        if (c.found) {
            EXPECT_EQ(records::toJson(got[0]), records::toJson(good));
        }
    }
}

TEST_F(Report, WhatCannotBeReadIsSaid) {
    struct Case {
        std::function<void()> setUp;
        const char* said;
    } cases[] = {
        {[&] { std::filesystem::remove(dir / "records.db"); }, "not there"},
        {[&] {
             std::filesystem::remove(dir / "records.db");
             std::filesystem::create_directories(dir / "records.db");
         },
         "not there"},
        {[&] {
             std::filesystem::remove_all(dir / "records.db");
             std::ofstream(dir / "records.db") << std::string(4096, 'g');
         },
         "not a database"},
    };
    for (const auto& c : cases) {
        c.setUp();
        try {
            report::openSqlite((dir / "records.db").string());
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(report::isDay("2026-13-01"));
    EXPECT_FALSE(report::isDay("2026-1-01"));
    EXPECT_TRUE(report::isDay("2026-12-31"));
}

TEST_F(Report, TheCentralStoreGivesTheSameFigures) {
    tc::testing::PgServer server;
    const std::string uri = server.createDatabase("report");
    {
        records::pg::PgConnection c(uri);
        records::pg::migrate(c);
        for (const auto& u : units) records::pg::insertUnit(c, u);
    }
    const auto local = report::openSqlite((dir / "records.db").string());
    const auto central = report::openPostgres(uri);
    for (auto f : {report::Format::Text, report::Format::Csv, report::Format::Json})
        EXPECT_EQ(report::formatYield(report::yieldByDay(*central, "", ""), f),
                  report::formatYield(report::yieldByDay(*local, "", ""), f));
    const auto got = report::unitsOf(*central, units[0].serial);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(records::toJson(got[0]), records::toJson(units[0]));
}

// The program itself: what it is given decides its output and exit code.
TEST_F(Report, TheCommandLine) {
    struct Case {
        std::string args;
        int code;
        std::string said;  // in what it prints (standard output and error)
    } cases[] = {
        {"--workdir " + dir.string() + " --csv --since 2026-12-10", 0, "2026-12-10,M2,A,4,1"},
        {"--workdir " + dir.string() + " --unit " + units[4].serial, 0,
         "\"unit_id\": \"" + units[4].unitId + "\""},
        {"--workdir " + dir.string() + " --unit nothere", 1, "no unit with serial nothere"},
        {"--workdir " + (dir / "none").string(), 1, "not there"},
        {"--since yesterday", 2, "--since needs a day as YYYY-MM-DD"},
        {"--bogus", 2, "unknown option '--bogus'"},
        {"--workdir /tmp --records-db postgresql:///x", 2, "exclude each other"},
        {"--records-db 'postgresql://%zz'", 1, "the central store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string command = std::string(TOUCHCAL_REPORT_BINARY) + " " + c.args + " 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int status = ::pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), c.code) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
}

// A user who may read records.db but not write its folder (touchcal stopped, its files the
// service's): the report reads the store as it stands instead of failing on the log's
// shared-memory file it cannot make.
TEST_F(Report, AStoreInAFolderTheUserMayNotWriteIsRead) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    namespace fs = std::filesystem;
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "records.db", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
    const std::string command = "/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                                std::string(TOUCHCAL_REPORT_BINARY) + " --workdir " + dir.string() +
                                " --csv 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    if (out.rfind("setpriv:", 0) == 0) GTEST_SKIP() << "cannot run as another user here: " << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("2026-12-10,M2,A,4,1"), std::string::npos) << out;
    // Nothing was made beside the store.
    EXPECT_FALSE(fs::exists(dir / "records.db-shm"));
}
