// Units held in memory while the disk is full are not lost when the program ends: the work
// folder is a small tmpfs in this test's own mount namespace, filled up while the program
// runs units; at SIGTERM the held units go to the spill file in the state folder, and the
// next start, with room again, takes them into records.db once. Where nothing can be
// written, the log and the service status name the units that could not be kept.
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <regex>

#include "NotifySocket.h"
#include "ProgramTest.h"

using namespace tc::testing;
using namespace std::chrono_literals;

namespace {

struct FullDisk : ProgramTest {
    std::filesystem::path work = dir / "work";
    bool mounted = false;

    void SetUp() override {
        ProgramTest::SetUp();
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        std::filesystem::create_directories(work);
        mounted = ::mount("tmpfs", work.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    void TearDown() override {
        if (mounted) ::umount2(work.c_str(), MNT_DETACH);
        ProgramTest::TearDown();
    }
    Process program(std::vector<std::string> extra = {}) {
        extra.push_back("XDG_STATE_HOME=" + (dir / "state").string());
        return Process({TOUCHCAL_BINARY, "--headless", "--simulate", "--port", port, "--workdir",
                        work.string()},
                       env(extra));
    }
    std::string cycle(Process& p) {
        Process s = station({"--cycle"});
        runStation(s, p);
        return s.output();
    }
    // Writes a filler until the tmpfs is full.
    void fill() {
        std::ofstream out(work / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'f');
        while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
        }
        // The record file's last page has room for a line or two: empty lines take it, so
        // the record cannot be appended either.
        std::ofstream record(work / "qrcode.txt", std::ios::binary | std::ios::app);
        while (record.write("\r\n", 2) && record.flush()) {
        }
    }
    std::int64_t unitsIn(const std::filesystem::path& db) {
        Process q({"/usr/bin/sqlite3", db.string(), "SELECT count(*) FROM units"}, env());
        q.wait(10s);
        return std::stoll("0" + std::regex_replace(q.output(), std::regex("[^0-9]"), ""));
    }
};

}  // namespace

// Every serial a label printed, from the program's log.
std::vector<std::string> printedSerials(const std::string& log) {
    std::vector<std::string> serials;
    // The command's own line (the printer's answer echoes it, ending in "Ok").
    static const std::regex pb(R"(PB "!`([A-Za-z0-9]+) [^\n]*#"\n)");
    for (std::sregex_iterator it(log.begin(), log.end(), pb), end; it != end; ++it)
        serials.push_back((*it)[1]);
    return serials;
}

TEST_F(FullDisk, UnitsHeldAtTheEndAreKeptAndTakenInAtTheNextStart) {
    if (!mounted) GTEST_SKIP() << "needs root and a mount namespace of its own";
    if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/sqlite3";
    int held = 0;
    std::vector<std::string> printed;
    {
        Process p = program();
        ASSERT_TRUE(waitForListening(p, port, 30s)) << p.output();
        EXPECT_NE(cycle(p).find("cycle passed"), std::string::npos);
        fill();
        for (int i = 0; i < 3; ++i) {
            cycle(p);
            // The station asks for the label all the same: its serial is on disk nowhere.
            Process s = station({"WriteBarCode"});
            runStation(s, p);
            EXPECT_NE(s.output().find("< BARCODE_NG"), std::string::npos) << s.output();
        }
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(15s), 0);
        std::smatch m;
        const std::string out = p.output();
        ASSERT_TRUE(std::regex_search(out, m,
                                      std::regex(R"(records: (\d+) unit\(s\) held in memory are kept in (\S+records-held\.db))")))
            << out;
        held = std::stoi(m[1]);
        EXPECT_EQ(m[2].str(), (dir / "state" / "touchcal" / "records-held.db").string());
        EXPECT_NE(out.find("cannot use"), std::string::npos);
        printed = printedSerials(out);
    }
    EXPECT_GE(held, 3);
    std::filesystem::remove(work / "filler");
    for (int run = 0; run < 2; ++run) {
        Process p = program();
        ASSERT_TRUE(waitForListening(p, port, 30s)) << p.output();
        EXPECT_NE(cycle(p).find("cycle passed"), std::string::npos) << p.output();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(15s), 0);
        const bool said = p.output().find(std::to_string(held) + " unit(s) kept in ") != std::string::npos;
        EXPECT_EQ(said, run == 0) << p.output();
        for (const auto& serial : printedSerials(p.output())) printed.push_back(serial);
    }
    std::sort(printed.begin(), printed.end());
    const auto twice = std::adjacent_find(printed.begin(), printed.end());
    std::printf("labels printed: %zu, serials issued twice: %d\n", printed.size(),
                int(printed.size() - std::size_t(std::unique(printed.begin(), printed.end()) -
                                                 printed.begin())));
    EXPECT_EQ(twice, printed.end());
    std::printf("units kept across a full disk and a restart: %d of %d held\n",
                int(unitsIn(work / "records.db") - 3), held);
    EXPECT_EQ(unitsIn(work / "records.db"), 3 + held);
    EXPECT_FALSE(std::filesystem::exists(dir / "state" / "touchcal" / "records-held.db"));
}

TEST_F(FullDisk, UnitsKeptNowhereAreNamedInTheLogAndTheServiceStatus) {
    if (!mounted) GTEST_SKIP() << "needs root and a mount namespace of its own";
    NotifySocket manager(dir / "notify");
    // The state folder on the same full disk: nothing can be written anywhere.
    Process p({TOUCHCAL_BINARY, "--headless", "--simulate", "--port", port, "--workdir",
               work.string()},
              env({"XDG_STATE_HOME=" + (work / "state").string(), manager.env()}));
    // The manager reads as it comes: its queue holds only a few datagrams.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) manager.next(100ms);
    });
    ASSERT_TRUE(waitForListening(p, port, 30s)) << p.output();
    fill();
    cycle(p);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(15s), 0);
    std::this_thread::sleep_for(300ms);
    stop = true;
    reader.join();
    EXPECT_NE(p.output().find("held in memory could not be kept anywhere ("), std::string::npos)
        << p.output();
    EXPECT_TRUE(manager.sawAny("STATUS=records: 1 unit(s) not kept:")) << manager.all();
}
