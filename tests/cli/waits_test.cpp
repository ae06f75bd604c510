// Adaptive waits through the real program on real time: every panel of a table and every
// fault of the devices, each run once with the fixed waits and once with the adaptive ones,
// must give the same station words, the same label text and the same record. The virtual
// printer takes a printer's time here, so the adaptive waits meet answers that are still
// on the line, in pieces, or followed by more bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ProcessRunner.h"

using tc::testing::freePort;
using tc::testing::Process;
using tc::testing::runStation;
using tc::testing::waitForListening;
using namespace std::chrono_literals;

namespace {

struct Case {
    const char* name;
    const char* scenario;
    const char* last;  // the cycle's last word before ReportError
};

const Case kCases[] = {
    {"good 28 x 28", "", "BARCODE_OK"},
    {"good 30 x 30", "rows 30\ncolumns 30\n", "BARCODE_OK"},
    {"row 5 open", "row 5 open\n", "DATA_NG"},
    {"column 3 maximum too low", "column 3 max 2000\n", "DATA_NG"},
    {"a block missing", "missing-block 1\n", "BARCODE_OK"},
    {"blocks late", "latency 60\n", "BARCODE_OK"},
    {"blocks later than the read", "row 5 open\nlatency 1200\n", "DATA_NG"},
    {"printer silent", "printer silent\n", "BARCODE_NG"},
    {"printer slow", "printer slow\n", "BARCODE_NG"},
    {"printer error", "printer error\n", "BARCODE_NG"},
    {"printer hangs up", "printer hangup\n", "BARCODE_NG"},
    {"answers in pieces", "printer-pieces 3 30\n", "BARCODE_OK"},
    {"a pause past the wait", "printer-pieces 2 700\n", "BARCODE_NG"},
    {"bytes after the Ok", "printer-after-ok +++READY+++\n", "BARCODE_OK"},
};

// What a unit came to, times aside.
struct Outcome {
    std::vector<std::string> words;   // the station's replies in order
    std::vector<std::string> record;  // records.db: outcome, step, fault, serial, label text
    std::string failure;              // why the run could not be compared

    bool operator==(const Outcome& o) const { return words == o.words && record == o.record; }
};

std::string text(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += "[" + x + "] ";
    return s;
}

std::vector<std::string> recordOf(const std::filesystem::path& db) {
    std::vector<std::string> row;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return {"<no records.db>"};
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT outcome, failing_step, fault, serial, label_text FROM units",
                           -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
            for (int i = 0; i < 5; ++i) {
                const auto* t = sqlite3_column_text(s, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "");
            }
    sqlite3_finalize(s);
    sqlite3_close(h);
    return row;
}

// One program with one kind of waits on one case; its station runs one unit.
struct WaitsRun {
    const Case* c;
    const char* waits;
    std::filesystem::path dir;
    Outcome outcome;

    void operator()() {
        std::filesystem::create_directories(dir / "run");
        // Without noise a pen round finds the same extremes whenever it starts, so the
        // label text does not depend on when READY came.
        std::ofstream(dir / "unit.scenario") << c->scenario << "noise 0\n";
        const std::string port = std::to_string(freePort());
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                              "PATH=/usr/bin:/bin"};
        Process program(
            {TOUCHCAL_BINARY, "--headless", "--scenario", (dir / "unit.scenario").string(),
             "--waits", waits, "--port", port, "--workdir", (dir / "work").string()},
            env);
        if (!waitForListening(program, port, 30s)) {
            outcome.failure = "the program did not listen:\n" + program.output();
            return;
        }
        Process station({TOUCHCAL_STATION_BINARY, "--port", port, "--cycle"}, env);
        runStation(station, program);
        const std::string& said = station.output();
        for (std::size_t at = said.find("< "); at != std::string::npos;
             at = said.find("< ", at + 2)) {
            const std::size_t end = said.find(" (", at);
            if (end == std::string::npos) break;
            outcome.words.push_back(said.substr(at + 2, end - at - 2));
        }
        program.signal(SIGTERM);
        if (program.wait(10s) != 0) outcome.failure = "the program did not end:\n";
        outcome.record = recordOf(dir / "work" / "records.db");
        if (outcome.words.size() < 2 || outcome.words[outcome.words.size() - 2] != c->last)
            outcome.failure += std::string("not ") + c->last + ":\n" + said;
        if (!outcome.failure.empty()) outcome.failure += "\nprogram:\n" + program.output();
    }
};

}  // namespace

TEST(Waits, AdaptiveGivesTheFixedWordsLabelAndRecordForEveryPanelAndFault) {
    const auto top =
        std::filesystem::temp_directory_path() / ("touchcal-waits-" + std::to_string(::getpid()));
    std::filesystem::remove_all(top);
    // A case's two runs side by side, a few cases at a time: each run waits most of its time.
    constexpr std::size_t kAtOnce = 4;
    for (std::size_t from = 0; from < std::size(kCases); from += kAtOnce) {
        std::vector<WaitsRun> runs;
        for (std::size_t i = from; i < std::min(from + kAtOnce, std::size(kCases)); ++i)
            for (const char* waits : {"fixed", "adaptive"})
                runs.push_back({&kCases[i], waits, top / (std::to_string(i) + "-" + waits), {}});
        std::vector<std::thread> threads;
        for (WaitsRun& r : runs) threads.emplace_back(std::ref(r));
        for (auto& t : threads) t.join();
        for (std::size_t i = 0; i < runs.size(); i += 2) {
            const Outcome& fixed = runs[i].outcome;
            const Outcome& adaptive = runs[i + 1].outcome;
            SCOPED_TRACE(runs[i].c->name);
            EXPECT_EQ(fixed.failure, "");
            EXPECT_EQ(adaptive.failure, "");
            EXPECT_EQ(adaptive.words, fixed.words) << text(adaptive.words) << "\n"
                                                   << text(fixed.words);
            EXPECT_EQ(adaptive.record, fixed.record) << text(adaptive.record) << "\n"
                                                     << text(fixed.record);
            EXPECT_EQ(fixed.record.size(), 5u) << text(fixed.record);
        }
    }
    std::filesystem::remove_all(top);
}
