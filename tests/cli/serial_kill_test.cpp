// A serial number is never issued twice, whatever moment a kill hits the ROM result: the
// program is killed at each system call of that path in turn (strace's fault injection),
// started again on the same files, and runs the next unit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "ProcessRunner.h"

using tc::testing::freePort;
using tc::testing::waitForListening;
using tc::testing::Process;
using tc::testing::readFile;
using tc::testing::runStation;
using namespace std::chrono_literals;

namespace {

const char* const kStrace = "/usr/bin/strace";

// Where the kill lands, counted over the whole run: the program takes its single-instance
// lock and the printer port's lock before any unit, so the ROM result's save starts with
// the third flock; its three flushes are the settings file's, the folder's and the record's.
struct KillPoint {
    const char* syscall;
    int occurrence;
    const char* moment;
};
const KillPoint kPoints[] = {
    {"flock", 3, "the settings' temporary is made"},
    {"fsync", 1, "the settings' temporary is written"},
    {"rename", 1, "the settings are put in place"},
    {"fsync", 2, "the settings' folder is flushed"},
    {"lseek", 2, "the record is about to be appended"},
    {"fsync", 3, "the record is written, not flushed"},
};

struct Killed {
    const KillPoint* point;
    std::filesystem::path dir;
    std::string failures;

    void operator()() {
        std::filesystem::create_directories(dir / "run");
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                              "PATH=/usr/bin:/bin"};
        const std::string work = (dir / "work").string();
        auto program = [&](std::vector<std::string> before, const std::string& port) {
            before.insert(before.end(), {TOUCHCAL_BINARY, "--headless", "--simulate", "--port",
                                         port, "--workdir", work});
            return Process(before, env);
        };
        auto cycle = [&](Process& p, const std::string& port) {
            Process station({TOUCHCAL_STATION_BINARY, "--port", port, "--cycle"}, env);
            runStation(station, p);
            return station.output();
        };
        // The files as a day's work has them: settings of today, one unit on record.
        std::string port = std::to_string(freePort());
        {
            Process first = program({}, port);
            if (!waitForListening(first, port, 30s)) {
                failures = "no first start:\n" + first.output();
                return;
            }
            cycle(first, port);
            first.signal(SIGTERM);
            first.wait(10s);
        }
        port = std::to_string(freePort());
        {
            const std::string inject = std::string("inject=") + point->syscall +
                                       ":signal=KILL:when=" + std::to_string(point->occurrence);
            Process killed = program({kStrace, "-o", "/dev/null", "-e",
                                      std::string("trace=") + point->syscall, "-e", inject},
                                     port);
            if (!waitForListening(killed, port, 30s)) {
                failures = "the run to kill did not listen:\n" + killed.output();
                return;
            }
            const std::string said = cycle(killed, port);
            const int status = killed.wait(10s);
            // strace ends the way its tracee did.
            if (status != -SIGKILL ||
                said.find("before WriteROM was answered") == std::string::npos)
                failures += "not killed in the ROM result (status " + std::to_string(status) +
                            "):\n" + said + "\n" + killed.output();
        }
        port = std::to_string(freePort());
        Process again = program({}, port);
        if (!waitForListening(again, port, 30s)) {
            failures += "no start after the kill:\n" + again.output();
            return;
        }
        const std::string next = cycle(again, port);
        if (next.find("< BARCODE_OK") == std::string::npos) failures += "next unit:\n" + next;
        again.signal(SIGTERM);
        again.wait(10s);

        // Every record line a serial of its own, and the counter past all of them.
        std::map<std::string, int> serials;
        const std::string records = readFile(dir / "work" / "qrcode.txt");
        for (std::size_t at = records.find("$!`"); at != std::string::npos;
             at = records.find("$!`", at + 1))
            ++serials[records.substr(at + 3, records.find(' ', at) - at - 3)];
        for (const auto& [serial, count] : serials)
            if (count != 1) failures += serial + " recorded " + std::to_string(count) + " times\n";
        if (serials.size() < 2) failures += "fewer than two units on record:\n" + records;
        if (!failures.empty()) failures += records + "\n" + again.output();
    }
};

}  // namespace

TEST(SerialAfterAKill, IsNeverIssuedTwice) {
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs " << kStrace;
    const auto top =
        std::filesystem::temp_directory_path() / ("touchcal-kill-" + std::to_string(::getpid()));
    std::filesystem::remove_all(top);
    std::vector<Killed> runs;
    for (const KillPoint& p : kPoints) runs.push_back({&p, top / std::to_string(runs.size()), {}});
    std::vector<std::thread> threads;
    for (Killed& r : runs) threads.emplace_back(std::ref(r));
    for (auto& t : threads) t.join();
    for (const Killed& r : runs)
        EXPECT_TRUE(r.failures.empty()) << "killed when " << r.point->moment << " ("
                                        << r.point->syscall << " #" << r.point->occurrence << "):\n"
                                        << r.failures;
    std::filesystem::remove_all(top);
}
