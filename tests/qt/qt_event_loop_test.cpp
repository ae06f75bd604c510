// The event loop on Qt's loop, in real time: the loop contract both real loops keep
// (tests/support/LoopContract.h), then what runs on Qt's loop in particular.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "platform/net/Socket.h"
#include "qt/QtEventLoop.h"
#include "station/ServerSocket.h"
#include "tests/support/LoopContract.h"

using namespace tc;
using namespace std::chrono_literals;

namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down among the other statics at exit is not safe.
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// The application first: the loop hangs on its event dispatcher.
struct QtLoopMaker {
    using Loop = qt::QtEventLoop;
    static std::unique_ptr<Loop> make() {
        application();
        return std::make_unique<Loop>();
    }
};

struct QtLoop : ::testing::Test {
    std::unique_ptr<qt::QtEventLoop> made = QtLoopMaker::make();
    qt::QtEventLoop& loop = *made;
};

bool runUntil(qt::QtEventLoop& loop, const std::function<bool()>& done) {
    return tc::testing::runLoopUntil(loop, done);
}

}  // namespace

namespace tc::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, LoopContract, QtLoopMaker);
}  // namespace tc::testing

TEST_F(QtLoop, TheStationServerWorksOnIt) {
    station::TServerSocket server(loop);
    std::vector<std::string> memo;
    server.setPort(0);
    server.onClientRead = [&](station::StationConnection& c) {
        memo.push_back(c.ReceiveText());
        station::SendStationReply([&](const std::string& l) { memo.push_back(l); }, server,
                                  "READY");
    };
    server.onClientDisconnect = [&](station::StationConnection&) {
        memo.push_back("ClientDisconnect");
    };
    server.setActive(true);
    auto client = platform::net::connectLoopback(server.localPort());
    ASSERT_EQ(::send(client.get(), "ReadyToAcquire", 14, MSG_NOSIGNAL), 14);
    EXPECT_TRUE(runUntil(loop, [&] { return memo.size() >= 2; }));
    char buf[16] = {};
    EXPECT_EQ(::recv(client.get(), buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "READY");
    client.reset();
    EXPECT_TRUE(runUntil(loop, [&] { return !memo.empty() && memo.back() == "ClientDisconnect"; }));
    EXPECT_EQ(memo[0], "ReadyToAcquire");
    EXPECT_EQ(server.activeConnections(), 0);
}
