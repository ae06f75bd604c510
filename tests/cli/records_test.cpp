// The real program with records it cannot keep as it should: a central store's URI that
// does not parse, a central store that is away, records.db a folder or something that is
// no database. Each is said clearly, the unit's cycle goes on, and nothing is lost.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <fstream>

#include "NotifySocket.h"
#include "ProcessRunner.h"

using tc::testing::freePort;
using tc::testing::NotifySocket;
using tc::testing::Process;
using tc::testing::waitForListening;
using namespace std::chrono_literals;

namespace {

std::int64_t unitsIn(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM units", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

}  // namespace

TEST(Records, WhatCannotBeKeptAsItShouldIsSaidAndTheCycleGoesOn) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string conf;        // touchcal.conf's text
        std::string recordsDb;   // "" nothing there, "folder", else the file's bytes
        const char* said;        // on standard error
        std::int64_t stored;     // units in records.db afterwards (-1: none can be read)
        bool waiting;            // the status says "records: 1 waiting"
    };
    const Case cases[] = {
        {"URI that does not parse", {"--records-db", "postgresql://%zz"}, "", "",
         "the central store's URI does not parse", 1, false},
        {"central store away, from the conf file", {},
         "# the factory's store\nrecords-db = postgresql:///units?host=/nonexistent&user=x\n",
         "", "is away", 1, true},
        {"records.db a folder", {}, "", "folder", "units are held in memory", -1, true},
        {"records.db garbage", {}, "", std::string(5000, 'x'), "is no database; kept as", 1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = std::filesystem::temp_directory_path() /
                         ("touchcal-records-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "work");
        std::filesystem::create_directories(dir / "run");
        std::ofstream(dir / "touchcal.conf") << c.conf;
        if (c.recordsDb == "folder")
            std::filesystem::create_directories(dir / "work" / "records.db");
        else if (!c.recordsDb.empty())
            std::ofstream(dir / "work" / "records.db", std::ios::binary) << c.recordsDb;
        NotifySocket manager(dir / "notify");
        const std::string port = std::to_string(freePort());
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                              "PATH=/usr/bin:/bin",
                                              "TOUCHCAL_CONF=" + (dir / "touchcal.conf").string(),
                                              manager.env()};
        std::vector<std::string> args = {TOUCHCAL_BINARY, "--headless", "--simulate", "--port",
                                         port, "--workdir", (dir / "work").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Process program(args, env);
        ASSERT_TRUE(waitForListening(program, port, 30s)) << program.output();
        Process station({TOUCHCAL_STATION_BINARY, "--port", port, "--cycle"}, env);
        // The manager's queue is short: what the program tells it is read as it comes.
        while (station.running()) {
            program.waitForOutput("\x01", 20ms);
            manager.all();
        }
        // The unit ends one way or the other (a machine under load may cut the pen round
        // short and fail the judgement); either way it is a unit to keep.
        EXPECT_GE(station.wait(10s), 0) << station.output();
        EXPECT_NE(station.output().find("ReportError"), std::string::npos)
            << station.output() << program.output();
        program.waitForOutput(c.said, 5s);
        for (int i = 0; c.waiting && i < 50 && manager.all().find("records: 1 waiting") ==
                                                   std::string::npos;
             ++i)
            program.waitForOutput("\x01", 20ms);
        EXPECT_NE(program.output().find(c.said), std::string::npos) << program.output();
        const std::string status = manager.all();
        EXPECT_EQ(status.find("records: 1 waiting") != std::string::npos, c.waiting) << status;
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(10s), 0);
        if (c.stored >= 0) {
            EXPECT_EQ(unitsIn(dir / "work" / "records.db"), c.stored);
        }
        std::filesystem::remove_all(dir);
    }
}
