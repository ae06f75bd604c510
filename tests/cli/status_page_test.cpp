// The status page of the real program: it follows a station's unit live, its metrics read
// strictly, and what bad clients send it costs the unit cycle nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ProgramTest.h"
#include "tests/status/Exposition.h"
#include "tests/status/HttpClient.h"

using tc::testing::freePort;
using tc::testing::Process;
using namespace std::chrono_literals;

namespace {

struct StatusPage : tc::testing::ProgramTest {
    Process program(const std::string& statusListen) {
        return Process({TOUCHCAL_BINARY, "--simulate", "--headless", "--port", port, "--workdir",
                        (dir / "work").string(), "--status-listen", statusListen},
                       env());
    }
    // The port the program says its page listens on.
    static std::uint16_t pagePort(Process& p) {
        if (!p.waitForOutput("/\n", 20s)) return 0;
        std::smatch m;
        static const std::regex where(R"(status page on http://127\.0\.0\.1:(\d+)/)");
        if (!std::regex_search(p.output(), m, where)) return 0;
        return std::uint16_t(std::stoi(m[1]));
    }
};

TEST_F(StatusPage, FollowsAStationsUnitLiveWhileBadClientsComeAndGo) {
    auto p = program("127.0.0.1:0");
    const std::uint16_t page = pagePort(p);
    ASSERT_NE(page, 0) << p.output();
    ASSERT_TRUE(tc::testing::waitForListening(p, port, 20s)) << p.output();

    const auto events = tc::testing::connectLoopback(page);
    tc::testing::sendAll(events.get(), "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string first = tc::testing::readFor(events.get(), 5s, "\n\n");
    EXPECT_NE(first.find("\"controller\":\"present\""), std::string::npos) << first;

    // Bad clients while the unit runs: a 1 MiB request line, paths that climb, 200 at once,
    // and one that never reads its event stream.
    std::thread bad([page] {
        const auto stuck = tc::testing::connectLoopback(page, 4096);
        tc::testing::sendAll(stuck.get(), "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
        {
            const auto huge = tc::testing::connectLoopback(page);
            tc::testing::sendAll(huge.get(), "GET /" + std::string(1 << 20, 'x') + " HTTP/1.1\r\n\r\n");
        }
        for (const char* path : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd"})
            EXPECT_EQ(tc::testing::get(page, path).status, 404);
        std::vector<tc::platform::UniqueFd> many;
        for (int i = 0; i < 200; ++i) {
            many.push_back(tc::testing::connectLoopback(page));
            if (many.back()) tc::testing::sendAll(many.back().get(), "GET /metrics HTTP/1.1\r\n\r\n");
        }
        std::this_thread::sleep_for(500ms);
    });
    auto s = station({"--cycle"});
    EXPECT_EQ(tc::testing::runStation(s, p), 0) << s.output() << "\n" << p.output();
    bad.join();

    // The unit and the station's last command reached the open stream.
    const std::string later = tc::testing::readFor(events.get(), 5s, "\"lastCommand\":\"ReportError\"");
    EXPECT_NE(later.find("\"lastCommand\":\"ReportError\""), std::string::npos) << later;

    tc::testing::Reply metrics;
    for (int i = 0; i < 50 && metrics.status != 200; ++i) {
        metrics = tc::testing::get(page, "/metrics");
        if (metrics.status != 200) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(metrics.status, 200);
    const auto e = tc::testing::readExposition(metrics.body);
    EXPECT_EQ(e.value("touchcal_station_commands_total{command=\"WriteROM\",reply=\"ROM_OK\"}"), 1);
    EXPECT_GT(e.value("touchcal_controller_reports_received_total"), 0);
    // The unit the station ran, as the records closed it.
    EXPECT_EQ(e.value("touchcal_units_total{outcome=\"pass\"}"), 1);
    EXPECT_EQ(e.value("touchcal_outbox_waiting{destination=\"records\"}"), 0);
    EXPECT_EQ(e.value("touchcal_lamp{colour=\"green\"}") + e.value("touchcal_lamp{colour=\"red\"}") +
                  e.value("touchcal_lamp{colour=\"grey\"}"),
              1);

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(15s), 0) << p.output();
}

// Runs `sql` on records.db; false when it does not run.
bool execOn(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// After a restart the day's yield goes on from what records.db holds for today, with the
// report's definition: aborted units left out, the yield a fraction.
TEST_F(StatusPage, TheDaysYieldGoesOnFromTheRecordsAfterARestart) {
    const auto dayOf = [](std::uint16_t page) {
        nlohmann::json day;
        for (int i = 0; i < 50; ++i) {
            const auto r = tc::testing::get(page, "/status.json");
            if (r.status == 200) {
                day = nlohmann::json::parse(r.body)["day"];
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        return day;
    };
    {
        // A first run leaves today's first unit.
        auto p = program("127.0.0.1:0");
        ASSERT_NE(pagePort(p), 0) << p.output();
        ASSERT_TRUE(tc::testing::waitForListening(p, port, 20s)) << p.output();
        auto s = station({"--cycle"});
        EXPECT_EQ(tc::testing::runStation(s, p), 0) << s.output() << "\n" << p.output();
        p.signal(SIGTERM);
        ASSERT_EQ(p.wait(15s), 0) << p.output();
    }
    // 13 more of today, as that unit: 3 passed, 9 failed, 1 aborted.
    std::string sql =
        "CREATE TEMP TABLE u AS SELECT * FROM units; DELETE FROM u WHERE rowid > 1;";
    for (int i = 0; i < 13; ++i)
        sql += "UPDATE u SET unit_id = '00000000-0000-4000-8000-0000000000" +
               std::to_string(10 + i) + "', outcome = '" +
               (i < 3 ? "PASS" : i < 12 ? "FAIL" : "ABORTED") +
               "'; INSERT INTO units SELECT * FROM u;";
    ASSERT_TRUE(execOn(dir / "work" / "records.db", sql));

    auto p = program("127.0.0.1:0");
    const std::uint16_t page = pagePort(p);
    ASSERT_NE(page, 0) << p.output();
    ASSERT_TRUE(tc::testing::waitForListening(p, port, 20s)) << p.output();
    nlohmann::json day = dayOf(page);
    EXPECT_EQ(day["units"], 14) << day;
    EXPECT_EQ(day["passed"], 4) << day;
    EXPECT_EQ(day["aborted"], 1) << day;
    EXPECT_EQ(day["judged"], 13) << day;
    EXPECT_NEAR(day["yield"].get<double>(), 4.0 / 13.0, 1e-9) << day;

    auto s = station({"--cycle"});
    EXPECT_EQ(tc::testing::runStation(s, p), 0) << s.output() << "\n" << p.output();
    for (int i = 0; i < 50 && day["units"] != 15; ++i) {
        std::this_thread::sleep_for(100ms);
        day = dayOf(page);
    }
    EXPECT_EQ(day["units"], 15) << day;
    EXPECT_EQ(day["passed"], 5) << day;
    EXPECT_NEAR(day["yield"].get<double>(), 5.0 / 14.0, 1e-9) << day;
}

// 64 clients sending their request heads a byte every 4 s, never idle long enough for the
// idle time-out, would hold every place of the page for as long as they like; each head
// has its deadline, and the page answers again within it.
TEST_F(StatusPage, SlowRequestHeadsHoldThePageNoLongerThanTheirDeadline) {
    auto p = program("127.0.0.1:0");
    const std::uint16_t page = pagePort(p);
    ASSERT_NE(page, 0) << p.output();
    std::vector<tc::platform::UniqueFd> slow;
    for (int i = 0; i < 64; ++i) slow.push_back(tc::testing::connectLoopback(page));
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        for (int i = 0; !stop && i < 40; ++i) {
            for (auto& fd : slow)
                if (fd) ::send(fd.get(), "G", 1, MSG_NOSIGNAL);
            for (int k = 0; !stop && k < 40; ++k) std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() - start < 30s) {
        status = tc::testing::get(page, "/status.json").status;
        if (status != 200) std::this_thread::sleep_for(200ms);
        p.waitForOutput("\x01", 1ms);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    stop = true;
    dribble.join();
    EXPECT_EQ(status, 200);
    EXPECT_LT(waited, 8s);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(15s), 0) << p.output();
}

TEST_F(StatusPage, APortThatIsTakenIsSaidAndTheProgramRunsOn) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    auto p = program("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    ASSERT_TRUE(tc::testing::waitForListening(p, port, 20s)) << p.output();
    EXPECT_NE(p.output().find("status page: cannot listen on 127.0.0.1:"), std::string::npos)
        << p.output();
    auto s = station({"ReadyToAcquire"});
    EXPECT_EQ(tc::testing::runStation(s, p), 0) << s.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(15s), 0);
    ::close(holder);
}

}  // namespace
