// Figures of the unit records, each printed beside what it is compared with:
//   main-thread  what recording one unit costs the main thread (recorder + one transaction
//                into records.db), beside the fsync'd product record line the unit writes
//                anyway; also with synchronous=FULL, what syncing every commit would cost
//   bytes        bytes of records.db per unit (56 lines, 4 corners, 5 commands)
//   forward      units per second the forwarder sends into PostgreSQL over its Unix socket,
//                beside bare round trips per second on the same connection
//   report       the day's yield over a million units, beside a count(*) of the same day
// usage: bench_records main-thread|bytes|forward|report [folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "PgServer.h"
#include "label/ProductRecord.h"
#include "records/UnitRecorder.h"
#include "records/Uuid.h"
#include "records/pg/CentralStore.h"
#include "records/sqlite/Forwarder.h"
#include "records/sqlite/RecordDb.h"
#include "records/sqlite/RecordStore.h"
#include "tools/report/Report.h"

using namespace tc;
using namespace tc::records;
using Clock = std::chrono::steady_clock;

namespace {

double usSince(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// One unit as the cycle records it: 28 + 28 lines, the sweep, the ROM, the label, 5 commands.
void recordOneUnit(UnitRecorder& r, int n) {
    UnitIdentity who{"A", "ACME", "M1", 0x1B2F, 0x4100, 28, 28};
    r.open(Origin::Station, who, 1'796'000'000'000 + n * 8000, "2026-12-10");
    r.command({"ReadyToAcquire", "READY", 1401});
    std::vector<LineRecord> lines;
    for (int i = 0; i < 56; ++i)
        lines.push_back({i < 28 ? Axis::Row : Axis::Column, i % 28, std::uint16_t(140 + i),
                         std::uint16_t(2850 - i), 750, 2250, LineVerdict::Good, {}});
    r.judged(std::move(lines), SweepRecord{1, 1, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}});
    r.command({"DrawFinished", "DATA_OK", 2});
    r.romAnswered({0x20, true, false});
    r.command({"WriteROM", "ROM_OK", 60});
    r.labelAnswered("BARCODE_OK", "A20261210" + std::to_string(n));
    r.command({"WriteBarCode", "BARCODE_OK", 3900});
    r.close(who, Outcome::Pass, "", std::nullopt, 1'796'000'000'000 + n * 8000 + 7000);
}

struct Percentiles {
    double median, p99;
};
Percentiles percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

int mainThread(const std::filesystem::path& folder) {
    const int units = 2000;
    for (const char* sync : {"NORMAL", "FULL"}) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        sqlite::RecordStore store(folder / "records.db", {});
        store.open();
        if (std::string(sync) == "FULL") {
            // The same store with every commit synced, for comparison only.
            sqlite::Db db = sqlite::openRecordDb(folder / "records.db");
            db.exec("PRAGMA synchronous = FULL");
            std::vector<double> t;
            for (int n = 0; n < units / 4; ++n) {
                UnitRecorder r;
                struct Direct : RecordSink {
                    sqlite::Db& db;
                    explicit Direct(sqlite::Db& d) : db(d) {}
                    void unitFinished(const UnitRecord& u) override { sqlite::insertUnit(db, u); }
                } sink(db);
                r.setSink(&sink);
                const auto t0 = Clock::now();
                recordOneUnit(r, n);
                t.push_back(usSince(t0));
            }
            const auto p = percentiles(t);
            std::printf("record per unit, synchronous=FULL: median %.0f us, p99 %.0f us\n",
                        p.median, p.p99);
            continue;
        }
        UnitRecorder r(&store);
        std::vector<double> t;
        for (int n = 0; n < units; ++n) {
            const auto t0 = Clock::now();
            recordOneUnit(r, n);
            t.push_back(usSince(t0));
        }
        const auto p = percentiles(t);
        // The floor: the line every good unit already appends (and flushes) to qrcode.txt.
        std::vector<double> f;
        for (int n = 0; n < units / 4; ++n) {
            const auto t0 = Clock::now();
            label::WriteProductRecord(folder / "qrcode.txt",
                                      "A13093001 $!`A202612100" + std::to_string(n) +
                                          " ACME M1 28 28 ...#");
            f.push_back(usSince(t0));
        }
        const auto q = percentiles(f);
        std::printf("record per unit (main thread, synchronous=NORMAL): median %.0f us, p99 %.0f us"
                    " (goal < 1000 us); the product record line: median %.0f us, p99 %.0f us\n",
                    p.median, p.p99, q.median, q.p99);
        std::printf("figure main-thread-us %.0f %.0f\n", p.median, q.median);
        std::printf("figure main-thread-p99-us %.0f %.0f\n", p.p99, q.p99);
    }
    return 0;
}

int bytes(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const int units = 5000;
    {
        sqlite::RecordStore store(folder / "records.db", {});
        store.open();
        UnitRecorder r(&store);
        for (int n = 0; n < units; ++n) recordOneUnit(r, n);
    }
    {
        sqlite::Db db = sqlite::openRecordDb(folder / "records.db");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const auto size = std::filesystem::file_size(folder / "records.db");
    // Beside it: the bytes of the same unit's save/ file and qrcode.txt line (about 1.5 KiB
    // and 0.4 KiB).
    std::printf("records.db: %.0f bytes per unit over %d units (56 lines, 4 corners, 4 commands)\n",
                double(size) / units, units);
    std::printf("figure bytes-per-unit %.0f\n", double(size) / units);
    return 0;
}

int forward(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    tc::testing::PgServer server;
    const std::string uri = server.createDatabase("bench");
    const int units = 3000;
    {
        sqlite::RecordStore store(folder / "records.db", {});
        store.open();
        UnitRecorder r(&store);
        for (int n = 0; n < units; ++n) recordOneUnit(r, n);
    }
    const auto t0 = Clock::now();
    {
        sqlite::Forwarder f(folder / "records.db", std::make_unique<pg::CentralStore>(uri), {});
        while (f.sent() < std::uint64_t(units)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double rate = units / (usSince(t0) / 1e6);
    // The floor: bare round trips on one connection, as many as a unit's transaction has
    // statements (BEGIN, 4 inserts, COMMIT).
    pg::PgConnection c(uri);
    const auto t1 = Clock::now();
    for (int i = 0; i < units; ++i)
        for (int k = 0; k < 6; ++k) c.exec("SELECT 1");
    const double floor = units / (usSince(t1) / 1e6);
    std::printf("forwarder: %.0f units/s into PostgreSQL (Unix socket), %.0f units/s of six bare"
                " round trips each\n",
                rate, floor);
    std::printf("figure forward-units-per-s %.0f %.0f\n", rate, floor);
    return 0;
}

int reportBench(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const int units = 1'000'000;
    {
        // The units' rows only (the yield reads no line): 100 days of 10000 units, 4 models,
        // 3 machines, faults of every kind.
        sqlite::Db db = sqlite::openRecordDb(folder / "records.db");
        db.exec("PRAGMA synchronous = OFF");
        sqlite::Transaction t(db);
        auto s = db.prepare(
            "INSERT INTO units (unit_id, machine, customer, model, serial, vendor_id, product_id,"
            " line_rows, line_columns, start_utc_ms, end_utc_ms, day, origin, outcome, fault)"
            " VALUES ($1, $2, 'ACME', $3, '', 1, 2, 28, 28, $4, $4, $5, 'station', $6, $7)");
        std::mt19937 rnd(1);
        const char* outcomes[] = {"PASS", "FAIL", "ERROR", "ABORTED"};
        for (int n = 0; n < units; ++n) {
            const int day = n / 10000;
            char d[16];
            std::snprintf(d, sizeof d, "2026-%02d-%02d", 1 + day / 28, 1 + day % 28);
            const int kind = int(rnd() % 20);
            const int o = kind < 17 ? 0 : kind == 19 ? 3 : 1;
            s.bind(1, std::string_view(newUuid()))
                .bind(2, std::string_view(std::string(1, char('A' + rnd() % 3))))
                .bind(3, std::string_view("M" + std::to_string(rnd() % 4)))
                .bind(4, std::int64_t(n))
                .bind(5, std::string_view(d))
                .bind(6, std::string_view(outcomes[o]))
                .bind(7, std::string_view(o == 0 ? "" : o == 3 ? "aborted" : kFaultKinds[rnd() % 6]));
            s.run();
        }
        t.commit();
        db.exec("ANALYZE");
    }
    auto source = report::openSqlite((folder / "records.db").string());
    std::vector<double> day, floor, all;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        report::Filter oneDay;
        oneDay.since = oneDay.until = "2026-02-10";
        const auto rows = report::yieldByDay(*source, oneDay);
        day.push_back(usSince(t0) / 1000);
        const auto t1 = Clock::now();
        source->query("SELECT count(*) FROM units WHERE day = $1", {"2026-02-10"});
        floor.push_back(usSince(t1) / 1000);
        if (i == 0) {
            const auto t2 = Clock::now();
            report::yieldByDay(*source, report::Filter());
            all.push_back(usSince(t2) / 1000);
        }
        if (rows.empty()) std::printf("no rows\n");
    }
    std::printf("report: one day's yield over %d units: median %.1f ms (goal < 1000 ms);"
                " count(*) of the day %.1f ms; every day's yield %.0f ms\n",
                units, percentiles(day).median, percentiles(floor).median, all[0]);
    std::printf("figure report-day-ms %.1f %.1f\n", percentiles(day).median,
                percentiles(floor).median);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::current_path() / ("bench-records-" + what);
    int rc = 2;
    if (what == "main-thread") rc = mainThread(folder);
    else if (what == "bytes") rc = bytes(folder);
    else if (what == "forward") rc = forward(folder);
    else if (what == "report") rc = reportBench(folder);
    else std::cerr << "usage: bench_records main-thread|bytes|forward|report [folder]\n";
    std::filesystem::remove_all(folder);
    return rc;
}
