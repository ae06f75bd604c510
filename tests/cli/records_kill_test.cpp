// A kill at any moment leaves whole units or none in records.db, and no unit whose label
// the station heard answered is missing: copies of the program run back-to-back units on
// the virtual devices and are killed (SIGKILL) at random moments, hundreds of times, each
// started again on its files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <random>
#include <thread>

#include "ProcessRunner.h"

using tc::testing::freePort;
using tc::testing::Process;
using namespace std::chrono_literals;

namespace {

// Copies at once, and how long each keeps killing.
constexpr int kCopies = 22;
constexpr auto kRunTime = 45s;

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Copy {
    int index = 0;
    std::filesystem::path dir;
    int kills = 0;
    int answered = 0;  // labels the station heard BARCODE_OK for
    std::string failures;

    void run(std::chrono::steady_clock::time_point until) {
        std::mt19937 random(unsigned(index * 7919 + 17));
        // A unit takes about eight seconds from the start: most kills land early in it, the
        // rest late enough that units get their labels before.
        std::uniform_int_distribution<int> early(50, 4000), late(4000, 13000);
        std::bernoulli_distribution lateOne(0.4);
        auto killAfter = [&](std::mt19937& r) { return lateOne(r) ? late(r) : early(r); };
        std::filesystem::create_directories(dir / "run");
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                              "PATH=/usr/bin:/bin", "TOUCHCAL_CONF=/dev/null"};
        while (std::chrono::steady_clock::now() < until) {
            const std::string port = std::to_string(freePort());
            Process program({TOUCHCAL_BINARY, "--headless", "--simulate", "--port", port,
                             "--workdir", (dir / "work").string()},
                            env);
            if (!program.waitForOutput(" Listen\n", 30s)) {
                failures += "no start:\n" + program.output();
                return;
            }
            const auto killAt =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(killAfter(random));
            std::unique_ptr<Process> station;
            auto collect = [&] {
                if (!station) return;
                station->wait(10s);
                answered += count(station->output(), "< BARCODE_OK");
                station.reset();
            };
            while (std::chrono::steady_clock::now() < killAt) {
                if (station && !station->running()) collect();
                if (!station)
                    station = std::make_unique<Process>(
                        std::vector<std::string>{TOUCHCAL_STATION_BINARY, "--port", port,
                                                 "--cycle"},
                        env);
                // Reads what the program says meanwhile, so it never waits on a full pipe.
                program.waitForOutput("\x01", 20ms);
            }
            program.signal(SIGKILL);
            program.wait(10s);
            ++kills;
            collect();
        }
    }
};

struct Check {
    sqlite3* db = nullptr;
    ~Check() { sqlite3_close(db); }
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                const auto* t = sqlite3_column_text(s, c);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(s);
        return out;
    }
};

}  // namespace

TEST(RecordsKill, KilledAtRandomMomentsTheStoreHoldsOnlyWholeUnitsAndEveryAnsweredOne) {
    const auto base = std::filesystem::temp_directory_path() /
                      ("touchcal-records-kill-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::vector<Copy> copies(kCopies);
    std::vector<std::thread> threads;
    const auto until = std::chrono::steady_clock::now() + kRunTime;
    for (int i = 0; i < kCopies; ++i) {
        copies[std::size_t(i)].index = i;
        copies[std::size_t(i)].dir = base / std::to_string(i);
        threads.emplace_back([&copy = copies[std::size_t(i)], until] { copy.run(until); });
    }
    for (auto& t : threads) t.join();

    int kills = 0, answered = 0, stored = 0;
    for (const Copy& c : copies) {
        SCOPED_TRACE(c.dir.string());
        EXPECT_EQ(c.failures, "");
        kills += c.kills;
        answered += c.answered;
        Check check;
        ASSERT_EQ(sqlite3_open_v2((c.dir / "work" / "records.db").c_str(), &check.db,
                                  SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(check.rows("PRAGMA integrity_check"),
                  (std::vector<std::vector<std::string>>{{"ok"}}));
        // Every unit whole: a good unit has its 56 lines, four corners and its four commands,
        // numbered without a gap; one that failed its judgement has its lines.
        const auto units = check.rows(
            "SELECT u.unit_id, u.outcome, u.serial,"
            " (SELECT count(*) FROM unit_lines l WHERE l.unit_id = u.unit_id),"
            " (SELECT count(*) FROM unit_corners k WHERE k.unit_id = u.unit_id),"
            " (SELECT count(*) FROM unit_commands m WHERE m.unit_id = u.unit_id),"
            " (SELECT coalesce(max(seq), -1) FROM unit_commands m WHERE m.unit_id = u.unit_id)"
            " FROM units u");
        int passed = 0;
        std::set<std::string> serials;
        for (const auto& u : units) {
            EXPECT_EQ(std::stoi(u[5]), std::stoi(u[6]) + 1) << u[0];
            if (u[1] == "PASS") {
                ++passed;
                EXPECT_EQ(u[3], "56") << u[0];
                EXPECT_EQ(u[4], "4") << u[0];
                EXPECT_EQ(u[5], "4") << u[0];
                EXPECT_TRUE(serials.insert(u[2]).second) << "serial " << u[2] << " twice";
            } else if (u[1] == "FAIL") {
                // A unit judged on a pen round cut short by the load: judged whole all the same.
                EXPECT_EQ(u[3], "56") << u[0];
            } else {
                EXPECT_EQ(u[1], "ABORTED") << u[0];
            }
        }
        // None lost once answered; at most one more per kill (stored, then killed before
        // the answer left).
        EXPECT_GE(passed, c.answered);
        EXPECT_LE(passed, c.answered + c.kills);
        stored += passed;
    }
    std::cout << kills << " kills, " << answered << " labels answered, " << stored
              << " good units stored\n";
    EXPECT_GE(kills, 150);
    EXPECT_GT(answered, 20);
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(base);
}
