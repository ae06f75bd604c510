// The status page with a day's charts, over a records.db holding one day of 10,000 units of
// a 28 x 28 panel (about 8 % failing, their faults spread over kinds and lines), served by
// the real server on loopback:
//   - `/` when a unit of the day has just ended (the charts read again from the records,
//     the lines' capability too), and again (the charts kept), beside the page without
//     charts (a run with no records);
//   - what the reading costs by part: the day's units, and the lines' capability;
//   - the bytes of each page.
// Prints its figures as "figure NAME MINE FLOOR" lines. usage: bench_status_charts [folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "records/Capability.h"
#include "records/Uuid.h"
#include "records/sqlite/RecordDb.h"
#include "records/sqlite/SqliteSource.h"
#include "status/RecordPages.h"
#include "status/StatusModel.h"
#include "status/http/StatusServer.h"
#include "tests/status/HttpClient.h"
#include "tests/status/UnitSamples.h"

namespace {

using namespace tc;
using Clock = std::chrono::steady_clock;

constexpr int kUnits = 10000;
constexpr const char* kDay = "2026-02-10";

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void fill(const std::filesystem::path& file) {
    auto db = records::sqlite::openRecordDb(file);
    db.exec("PRAGMA synchronous = OFF");
    std::mt19937 rnd(7);
    const std::int64_t dayStart = 1'786'320'000'000;  // 2026-02-10 in the small hours
    for (int n = 0; n < kUnits; ++n) {
        auto u = testing::goodUnit("B" + std::to_string(n), 28, 28);
        u.unitId = records::newUuid();
        u.day = kDay;
        u.startUtcMs = dayStart + std::int64_t(n) * 8000;
        u.endUtcMs = u.startUtcMs + 7000;
        for (auto& l : u.lines) {
            l.minimum = std::uint16_t(250 + rnd() % 200);
            l.maximum = std::uint16_t(3550 + rnd() % 250);
        }
        if (rnd() % 100 < 8) {
            auto& l = u.lines[rnd() % u.lines.size()];
            const int kind = int(rnd() % 4);
            l.verdict = kind == 0   ? records::LineVerdict::Open
                        : kind == 1 ? records::LineVerdict::Short
                        : kind == 2 ? records::LineVerdict::MinimumTooHigh
                                    : records::LineVerdict::MaximumTooLow;
            u.outcome = records::Outcome::Fail;
            u.failingStep = records::kStepJudgement;
            u.errorCode = 3;
        }
        records::sqlite::insertUnit(db, u);
    }
    db.exec("ANALYZE");
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::temp_directory_path() / "touchcal-bench-charts";
    std::filesystem::create_directories(folder);
    const auto file = folder / "records.db";
    if (!std::filesystem::exists(file)) {
        const auto t0 = Clock::now();
        fill(file);
        std::printf("made %d units of %s in %.0f ms\n", kUnits, kDay, msSince(t0));
    }

    // The reading by part.
    {
        auto source = records::sqlite::openSource(file.string());
        records::Filter f;
        f.since = f.until = kDay;
        std::vector<double> units, capability, lowest, whole;
        for (int i = 0; i < 5; ++i) {
            auto t = Clock::now();
            records::listUnits(*source, f);
            units.push_back(msSince(t));
            t = Clock::now();
            records::capabilityByLine(*source, f);
            capability.push_back(msSince(t));
            t = Clock::now();
            const auto c = status::readDayCapability(*source, kDay);
            lowest.push_back(msSince(t));
            status::renderCharts(status::readDay(*source, kDay, &c));
            whole.push_back(msSince(t));
        }
        std::printf("a day of %d units: its units %.1f ms, its lines' capability %.1f ms, "
                    "with the lowest lines' latest values (the gauge's reading) %.1f ms, "
                    "read and drawn %.1f ms\n",
                    kUnits, median(units), median(capability), median(lowest), median(whole));
        std::printf("figure charts-read-ms %.1f 0\n", median(whole));
    }

    // Served: with charts (a unit of the day has just ended, and then again), and the page
    // without charts.
    status::StatusBoard board, bare;
    status::StatusModel model(0), plain(0);
    model.setRecordsFile(file.string());
    auto last = testing::goodUnit("LAST", 28, 28);
    last.day = kDay;
    model.unitFinished(last);
    plain.unitFinished(last);
    board.publish(model.snapshot());
    bare.publish(plain.snapshot());
    status::ServerLimits limits;
    limits.capabilityRefresh = std::chrono::milliseconds(0);  // every reading in full
    status::StatusServer withCharts(board, *status::parseEndpoint("127.0.0.1:0"), limits);
    status::StatusServer without(bare, *status::parseEndpoint("127.0.0.1:0"));
    const std::string path = std::string("/?day=") + kDay;
    std::vector<double> cold, warm, floor;
    std::size_t bytes = 0, bareBytes = 0;
    for (int i = 0; i < 7; ++i) {
        // Another unit of the day has ended: what the charts were read from has changed.
        last.unitId = records::newUuid();
        model.unitFinished(last);
        board.publish(model.snapshot());
        auto t = Clock::now();
        const auto r = testing::request(withCharts.port(), "GET", path, std::chrono::seconds(60));
        cold.push_back(msSince(t));
        t = Clock::now();
        testing::get(withCharts.port(), path);
        warm.push_back(msSince(t));
        t = Clock::now();
        const auto b = testing::get(without.port(), "/");
        floor.push_back(msSince(t));
        bytes = r.body.size();
        bareBytes = b.body.size();
        if (r.status != 200 || r.body.find("svg class=\"chart linemap\"") == std::string::npos)
            std::printf("no charts in the page (%d)\n", r.status);
    }
    std::printf("/ with the charts of %d units: %.1f ms when a unit has ended, %.2f ms kept; "
                "without charts %.2f ms; %zu bytes, without charts %zu\n",
                kUnits, median(cold), median(warm), median(floor), bytes, bareBytes);
    std::printf("figure page-charts-ms %.1f %.2f\n", median(cold), median(floor));
    std::printf("figure page-charts-kept-ms %.2f %.2f\n", median(warm), median(floor));
    std::printf("figure page-bytes %zu %zu\n", bytes, bareBytes);
    return 0;
}
