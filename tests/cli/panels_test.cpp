// Whole units through the real program on real time, as a station on the line runs them:
// each panel of the table on the virtual controller at two sample rates, two units a run.
// A faulty panel must never pass, and a good one always must; the timing between the read
// threads, the blocks and the decode that decides it only exists in the real binary.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ProcessRunner.h"

using tc::testing::freePort;
using tc::testing::waitForListening;
using tc::testing::Process;
using tc::testing::runStation;
using namespace std::chrono_literals;

namespace {

struct Panel {
    const char* name;
    const char* scenario;
    const char* verdict;  // DrawFinished's word
    const char* error;    // ReportError's word at the end of the unit
};

const Panel kPanels[] = {
    {"good 28 x 28", "", "DATA_OK", "NONE"},
    {"good 30 x 30", "rows 30\ncolumns 30\n", "DATA_OK", "NONE"},
    {"row 5 open", "row 5 open\n", "DATA_NG", "ERR_NOTCOMPLETE"},
    {"column 7 short", "column 7 short\n", "DATA_NG", "ERR_NOTCOMPLETE"},
    {"row 9 minimum too high", "row 9 min 900\n", "DATA_NG", "ERR_DATA"},
    {"column 3 maximum too low", "column 3 max 2000\n", "DATA_NG", "ERR_DATA"},
    // Blocks answered only during the settle and after READY: none may decode over the
    // sweep. (A good panel behind such a controller may fail its first unit: its table
    // comes as READY does, and a unit judged with the settings' line counts is not passed.)
    {"row 5 open, blocks late", "row 5 open\nlatency 1200\n", "DATA_NG", "ERR_NOTCOMPLETE"},
};
constexpr int kRates[] = {200, 1000};
constexpr int kUnitsPerRun = 2;

// One program on one panel; its station runs the units one after the other.
struct PanelRun {
    const Panel* panel;
    int rate;
    std::filesystem::path dir;
    std::string failures;  // empty when every unit got the words it should

    void operator()() {
        std::filesystem::create_directories(dir / "run");
        std::ofstream(dir / "panel.scenario") << panel->scenario << "sample-rate " << rate << "\n";
        const std::string port = std::to_string(freePort());
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                              "PATH=/usr/bin:/bin"};
        Process program(
            {TOUCHCAL_BINARY, "--headless", "--scenario", (dir / "panel.scenario").string(),
             "--port", port, "--workdir", (dir / "work").string()},
            env);
        if (!waitForListening(program, port, 30s)) {
            failures = "the program did not listen:\n" + program.output();
            return;
        }
        const bool good = std::string(panel->verdict) == "DATA_OK";
        for (int unit = 1; unit <= kUnitsPerRun; ++unit) {
            Process station({TOUCHCAL_STATION_BINARY, "--port", port, "--cycle"}, env);
            const int status = runStation(station, program);
            const std::string& said = station.output();
            auto has = [&](const std::string& word) {
                return said.find("< " + word + " (") != std::string::npos;
            };
            std::string wrong;
            if (!has("READY")) wrong += " no READY;";
            if (!has(panel->verdict)) wrong += std::string(" no ") + panel->verdict + ";";
            if (!has(panel->error)) wrong += std::string(" no ") + panel->error + ";";
            if (good != (status == 0)) wrong += " exit status " + std::to_string(status) + ";";
            for (const char* pass : {"DATA_OK", "ROM_OK", "BARCODE_OK"})
                if (!good && has(pass)) wrong += std::string(" a faulty panel got ") + pass + ";";
            if (good && !(has("ROM_OK") && has("BARCODE_OK"))) wrong += " no ROM_OK/BARCODE_OK;";
            if (!wrong.empty())
                failures += "unit " + std::to_string(unit) + ":" + wrong + "\n" + said + "\n";
        }
        if (!failures.empty()) failures += "program:\n" + program.output();
    }
};

}  // namespace

TEST(Panels, AFaultyPanelNeverPassesAndAGoodOneAlwaysDoes) {
    const auto top =
        std::filesystem::temp_directory_path() / ("touchcal-panels-" + std::to_string(::getpid()));
    std::filesystem::remove_all(top);
    // Every panel at once, one rate after the other: each run waits most of its time on
    // the cycle's own waits, and a few copies at a time leave the label printer's answers
    // in time on a loaded machine too (a sanitizer build).
    for (int rate : kRates) {
        std::vector<PanelRun> runs;
        for (const Panel& panel : kPanels)
            runs.push_back({&panel,
                            rate,
                            top / (std::to_string(rate) + "-" + std::to_string(runs.size())),
                            {}});
        std::vector<std::thread> threads;
        for (PanelRun& r : runs) threads.emplace_back(std::ref(r));
        for (auto& t : threads) t.join();
        for (const PanelRun& r : runs)
            EXPECT_TRUE(r.failures.empty())
                << r.panel->name << " at " << r.rate << " samples a second:\n"
                << r.failures;
    }
    std::filesystem::remove_all(top);
}
