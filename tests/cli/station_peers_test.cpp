// Strangers on the station port, against the real program: an idle first connection and a
// first connection that floods garbage without reading take nothing of the station's
// replies, the flood's log stays within its bound, and station-allow refuses every peer
// it does not name.
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "ProgramTest.h"
#include "platform/net/Socket.h"

using namespace tc::testing;
using namespace std::chrono_literals;

namespace {

struct StationPeers : ProgramTest {
    Process program(std::vector<std::string> extraEnv = {}) {
        return Process({TOUCHCAL_BINARY, "--headless", "--simulate", "--port", port, "--workdir",
                        (dir / "work").string()},
                       env(std::move(extraEnv)));
    }
    // One command through the station client while the program's output is read.
    std::string ask(Process& p, const std::string& command) {
        Process s = station({"--timeout", "5000", command});
        runStation(s, p);
        return s.output();
    }
};

}  // namespace

TEST_F(StationPeers, StrangersFirstTakeNothingOfTheStationsReplies) {
    Process p = program();
    ASSERT_TRUE(waitForListening(p, port, 30s)) << p.output();
    // The idle one connects first and is never heard from.
    const auto idle = tc::platform::net::connectLoopback(std::uint16_t(std::stoi(port)));
    const auto flooder = tc::platform::net::connectLoopback(std::uint16_t(std::stoi(port)));
    ASSERT_TRUE(p.waitForOutput("ClientConnect\n", 5s));
    const std::size_t before = p.output().size();
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sent{0};
    std::thread flood([&] {
        ::fcntl(flooder.get(), F_SETFL, O_NONBLOCK);
        std::string garbage(3000, '\x7f');
        for (int i = 0; i < 3000; i += 7) garbage[std::size_t(i)] = '\n';
        while (!stop) {
            const ssize_t n = ::send(flooder.get(), garbage.data(), garbage.size(), MSG_NOSIGNAL);
            if (n > 0) sent += std::size_t(n);
            else std::this_thread::sleep_for(1ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string said = ask(p, "AppName");
    EXPECT_NE(said.find("< DUDA_CALI_UTILITY"), std::string::npos) << said;
    // The flood goes on for ten seconds in all, the program's log read meanwhile.
    while (std::chrono::steady_clock::now() - start < 10s) p.waitForOutput("\x01", 50ms);
    stop = true;
    flood.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string log = p.output().substr(before);
    const double perSecond = double(log.size()) / seconds;
    std::printf("garbage flood: %zu bytes sent, %.0f log bytes a second\n", sent.load(), perSecond);
    EXPECT_GT(sent.load(), 1000000u);
    EXPECT_LT(perSecond, 40000.0);
    EXPECT_NE(log.find(" more, suppressed"), std::string::npos);
    std::size_t longest = 0;
    for (std::size_t at = 0, next; at < log.size(); at = next + 1) {
        next = log.find('\n', at);
        if (next == std::string::npos) break;
        longest = std::max(longest, next - at);
    }
    EXPECT_LT(longest, 700u);
    // The idle one got nothing.
    ::fcntl(idle.get(), F_SETFL, O_NONBLOCK);
    char c;
    EXPECT_LT(::recv(idle.get(), &c, 1, 0), 0);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(10s), 0);
}

TEST_F(StationPeers, StationAllowRefusesEveryOtherPeer) {
    const auto conf = dir / "touchcal.conf";
    std::ofstream(conf) << "station-allow 192.0.2.0/24, 198.51.100.7\n";
    {
        Process p = program({"TOUCHCAL_CONF=" + conf.string()});
        ASSERT_TRUE(waitForListening(p, port, 30s)) << p.output();
        EXPECT_EQ(ask(p, "AppName").find("< DUDA_CALI_UTILITY"), std::string::npos);
        EXPECT_TRUE(p.waitForOutput("ClientRefused: 127.0.0.1 is not in station-allow", 5s))
            << p.output();
        EXPECT_NE(p.output().find("station port: only 192.0.2.0/24, 198.51.100.7/32 kept"),
                  std::string::npos);
        p.signal(SIGTERM);
        p.wait(10s);
    }
    std::ofstream(conf) << "station-allow 192.0.2.0/24\nstation-allow 127.0.0.0/8\n";
    Process p = program({"TOUCHCAL_CONF=" + conf.string()});
    ASSERT_TRUE(waitForListening(p, port, 30s)) << p.output();
    EXPECT_NE(ask(p, "AppName").find("< DUDA_CALI_UTILITY"), std::string::npos) << p.output();
    p.signal(SIGTERM);
    p.wait(10s);
}
