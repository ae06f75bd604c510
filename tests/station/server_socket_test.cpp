/*
 * Tests TServerSocket on a VirtualEventLoop with real loopback sockets. The Station fixture
 * records each server event in memo and each loop error in errors; tests connect with
 * connectLoopback and step the loop with runUntil until the server reacts. The tests cover
 * activation and bind failure, the event order for a new connection, which connection
 * SendStationReply writes to, peer filtering and connection limits, reading in bounded texts, and
 * holding back replies when a peer's socket is full. They also cover dropping peers that stall or
 * exceed the pending bounds.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/VirtualEventLoop.h"
#include "platform/net/Socket.h"
#include "station/ServerSocket.h"

using namespace tc::station;
using namespace tc::platform;
using namespace std::chrono_literals;
using tc::platform::net::connectLoopback;
using tc::platform::net::Fd;
using tc::platform::net::TcpListener;

namespace {

// The main window as the server sees it: every handler appends its line to a log, and a
// received text is logged and answered through SendStationReply when a reply is set.
struct Station : ::testing::Test {
    VirtualEventLoop loop;
    TServerSocket server{loop};
    std::vector<std::string> memo;
    std::vector<std::string> errors;
    std::string reply;  // sent for every received text when not empty

    void SetUp() override {
        // Errors the loop reports go to errors, so tests can assert there were none, or exactly
        // one.
        loop.setErrorSink([this](const std::string& e) { errors.push_back(e); });
        // Port 0 lets the system pick a free port, which localPort() then reports.
        server.setPort(0);
        server.onListen = [this] { memo.push_back("Listen"); };
        server.onGetSocket = [this](int) { memo.push_back("GetSocket"); };
        server.onClientConnect = [this](StationConnection&) { memo.push_back("ClientConnect"); };
        server.onAccept = [this](StationConnection&) { memo.push_back("Accept"); };
        server.onClientWrite = [this](StationConnection&) { memo.push_back("ClientWrite"); };
        server.onClientDisconnect = [this](StationConnection&) {
            memo.push_back("ClientDisconnect");
        };
        server.onClientError = [this](StationConnection&, ErrorEvent, int&) {
            memo.push_back("ClientError");
        };
        // The received text goes into memo, where count() can find it; a set reply is then
        // answered through SendStationReply.
        server.onClientRead = [this](StationConnection& c) {
            memo.push_back(c.ReceiveText());
            if (!reply.empty()) SendStationReply(log(), server, reply);
        };
    }

    std::function<void(const std::string&)> log() {
        return [this](const std::string& line) { memo.push_back(line); };
    }

    bool runUntil(const std::function<bool()>& done) {
        // Wraps the loop's runUntil with fixed bounds, so a failing test ends instead of hanging.
        return loop.runUntil(done, Millis(60000), Millis(5000));
    }

    Fd connect() {
        // Waits until the server counts one more connection, so later calls such as connections(i)
        // see the new one.
        const int before = server.activeConnections();
        Fd fd = connectLoopback(server.localPort());
        EXPECT_TRUE(runUntil([&] { return server.activeConnections() == before + 1; }));
        return fd;
    }

    static void send(const Fd& fd, const std::string& text) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a short send fails the test.
        ASSERT_EQ(::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }

    // Reads until `n` bytes came or the peer stopped sending for a while (bounded).
    static std::string receive(const Fd& fd, std::size_t n) {
        std::string got;
        while (got.size() < n) {
            pollfd p{fd.get(), POLLIN, 0};
            // Gives up after 5 s without data, so a missing reply yields a short string instead of
            // blocking.
            if (::poll(&p, 1, 5000) != 1) break;
            char buf[65536];
            // Asks for no more than is still wanted, so bytes beyond n stay in the socket for
            // nothingWaiting to find.
            const ssize_t r = ::recv(fd.get(), buf, std::min(sizeof buf, n - got.size()), 0);
            if (r <= 0) break;
            got.append(buf, std::size_t(r));
        }
        return got;
    }

    // True when nothing is waiting to be read on `fd` (checked after the loop has run).
    static bool nothingWaiting(const Fd& fd) {
        pollfd p{fd.get(), POLLIN, 0};
        // A zero timeout only checks and never waits.
        return ::poll(&p, 1, 0) == 0;
    }

    std::size_t count(const std::string& line) const {
        return std::size_t(std::count(memo.begin(), memo.end(), line));
    }
};

}  // namespace

TEST_F(Station, ActivationListensOnceAndLogsListen) {
    EXPECT_FALSE(server.Active());
    server.setActive(true);
    EXPECT_TRUE(server.Active());
    // With port 0 the listener still reports the real port it was given.
    EXPECT_NE(server.localPort(), 0);
    server.setActive(true);  // a later show changes nothing
    // A second activation logs no second Listen.
    EXPECT_EQ(memo, std::vector<std::string>{"Listen"});
}

TEST_F(Station, NewConnectionLogsItsEventsInOrder) {
    server.setActive(true);
    Fd c = connect();
    ASSERT_TRUE(runUntil([&] { return count("ClientWrite") == 1; }));
    EXPECT_EQ(memo, (std::vector<std::string>{"Listen", "GetSocket", "ClientConnect", "Accept",
                                              "ClientWrite"}));
    EXPECT_TRUE(server.connections(0).connected());
}

TEST_F(Station, WithoutAStationAReplyIsOnlyLogged) {
    server.setActive(true);
    // With no connection the reply goes only to the log callback and raises no error.
    SendStationReply(log(), server, "READY");
    EXPECT_EQ(memo, (std::vector<std::string>{"Listen", "READY"}));
    EXPECT_TRUE(errors.empty());
}

// An idle first connection (a port scan, a monitoring probe) takes nothing of the replies
// to the station that asks.
TEST_F(Station, AReplyGoesToTheConnectionWhoseCommandItAnswers) {
    server.setActive(true);
    Fd first = connect();
    Fd second = connect();
    reply = "DATA_OK";
    send(second, "DrawFinished");
    ASSERT_TRUE(runUntil([&] { return count("DATA_OK") == 1; }));
    EXPECT_EQ(count("DrawFinished"), 1u);
    EXPECT_EQ(receive(second, 7), "DATA_OK");
    // Runs the loop with its condition already met, before checking that the first connection got
    // nothing.
    runUntil([] { return true; });
    EXPECT_TRUE(nothingWaiting(first));
    EXPECT_EQ(server.commandConnection(), 0u);  // only while a read handler runs
}

// A reply sent later names the connection of its command; when that one has gone, the
// oldest open connection gets it.
TEST_F(Station, ALaterReplyGoesToItsConnectionOrTheOldestWhenItHasGone) {
    server.setActive(true);
    Fd first = connect();
    Fd second = connect();
    Fd third = connect();
    const std::uint64_t secondId = server.connections(1).id();
    const std::uint64_t thirdId = server.connections(2).id();
    // replyConnection resolves a connection id to the live connection object.
    EXPECT_EQ(replyConnection(server, secondId), &server.connections(1));
    SendStationReply(log(), server, "READY", secondId);
    EXPECT_EQ(receive(second, 5), "READY");
    // Closing the third peer makes the server drop it; its id then finds nothing, so the later
    // reply falls to the oldest open connection, the first.
    third.reset();
    ASSERT_TRUE(runUntil([&] { return server.activeConnections() == 2; }));
    EXPECT_EQ(server.findConnection(thirdId), nullptr);
    SendStationReply(log(), server, "ROM_OK", thirdId);
    EXPECT_EQ(receive(first, 6), "ROM_OK");
    runUntil([] { return true; });
    // The reply went to one connection only; the second one gets nothing.
    EXPECT_TRUE(nothingWaiting(second));
}

TEST_F(Station, OnlyAllowedPeersAreKept) {
    using tc::platform::net::AddressRange;
    std::vector<std::pair<tc::platform::net::PeerAddress, TServerSocket::Refusal>> refused;
    server.onClientRefused = [&](const tc::platform::net::PeerAddress& p,
                                 TServerSocket::Refusal why) { refused.emplace_back(p, why); };
    server.setAllowedPeers(std::vector<AddressRange>{*AddressRange::parse("10.0.0.0/8")});
    server.setActive(true);
    Fd stranger = connectLoopback(server.localPort());
    ASSERT_TRUE(runUntil([&] { return refused.size() == 1; }));
    EXPECT_EQ(refused[0].first.text, "127.0.0.1");
    EXPECT_EQ(refused[0].second, TServerSocket::Refusal::NotAllowed);
    EXPECT_EQ(server.activeConnections(), 0);
    EXPECT_EQ(count("GetSocket"), 0u);
    // An empty list keeps nobody; loopback allowed keeps it.
    server.setAllowedPeers(std::vector<AddressRange>{});
    // With the empty list the next loopback client is refused too.
    Fd again = connectLoopback(server.localPort());
    ASSERT_TRUE(runUntil([&] { return refused.size() == 2; }));
    server.setAllowedPeers(std::vector<AddressRange>{*AddressRange::parse("127.0.0.1")});
    Fd station = connect();
    EXPECT_EQ(server.connections(0).peer().text, "127.0.0.1");
}

TEST_F(Station, WhenTheFirstStationLeavesTheSecondBecomesConnectionZero) {
    server.setActive(true);
    Fd first = connect();
    Fd second = connect();
    const int secondHandle = server.connections(1).handle();
    // Closing the first peer shifts the indexes: the survivor becomes connections(0), and a reply
    // without an id goes to it.
    first.reset();
    ASSERT_TRUE(runUntil([&] { return server.activeConnections() == 1; }));
    EXPECT_EQ(count("ClientDisconnect"), 1u);
    EXPECT_EQ(server.connections(0).handle(), secondHandle);
    SendStationReply(log(), server, "ROM_OK");
    EXPECT_EQ(receive(second, 6), "ROM_OK");
}

TEST_F(Station, RepliesCarryNoTerminatorAndMayArriveTogether) {
    server.setActive(true);
    Fd c = connect();
    SendStationReply(log(), server, "READY");
    SendStationReply(log(), server, "DATA_NG");
    // No terminator is added, so the two replies arrive as 12 bytes with nothing between them.
    EXPECT_EQ(receive(c, 12), "READYDATA_NG");
    runUntil([] { return true; });
    EXPECT_TRUE(nothingWaiting(c));
}

TEST_F(Station, ReceiveTextReturnsEverythingThatHasArrivedAsOneText) {
    server.setActive(true);
    Fd c = connect();
    send(c, "Ready");
    send(c, "ToAcquire");
    // Let both pieces reach the server's socket before any read event runs.
    int waiting = 0;
    // Polls the server's own descriptor and reads the queued byte count with FIONREAD until all 14
    // bytes of both sends are there, or 5000 one-millisecond polls have passed.
    for (int i = 0; i < 5000 && waiting < 14; ++i) {
        pollfd p{server.connections(0).handle(), POLLIN, 0};
        ::poll(&p, 1, 1);
        ::ioctl(server.connections(0).handle(), FIONREAD, &waiting);
    }
    ASSERT_EQ(waiting, 14);
    // One ReceiveText returns both sends joined; a second call returns empty because nothing is
    // left.
    EXPECT_EQ(server.connections(0).ReceiveText(), "ReadyToAcquire");
    EXPECT_EQ(server.connections(0).ReceiveText(), "");
}

TEST_F(Station, BindFailureIsReportedAndTheNextActivationRetries) {
    // A listener on a free port holds it, so the server's bind to the same port fails.
    auto other = TcpListener::bindAny(0);
    other.listen(5);
    server.setPort(other.localPort());
    try {
        server.setActive(true);
        FAIL() << "activation succeeded on a taken port";
    } catch (const SocketError& e) {
        // The message carries the errno value and the failing call, and code() compares equal to
        // std::errc::address_in_use.
        EXPECT_STREQ(e.what(), "Windows socket error: Address already in use (98), on API 'bind'");
        EXPECT_EQ(e.code(), std::errc::address_in_use);  // the reason, as the errno family has it
    }
    EXPECT_FALSE(server.Active());
    { auto gone = std::move(other); }
    server.setActive(true);
    EXPECT_TRUE(server.Active());
    // The retry binds the configured port itself, so localPort equals Port.
    EXPECT_EQ(server.localPort(), server.Port());
}

TEST_F(Station, APeerThatResetsIsReportedThenDropped) {
    server.setActive(true);
    Fd c = connect();
    // SO_LINGER on with a zero timeout makes close send a reset, so the server sees error 104
    // (ECONNRESET on Linux).
    const linger hard{1, 0};
    ASSERT_EQ(::setsockopt(c.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    c.reset();
    ASSERT_TRUE(runUntil([&] { return server.activeConnections() == 0; }));
    // The error sink gets the error exactly once, and ClientDisconnect follows ClientError in
    // memo.
    EXPECT_EQ(errors, std::vector<std::string>{"Asynchronous socket error 104"});
    const auto err = std::find(memo.begin(), memo.end(), "ClientError");
    ASSERT_NE(err, memo.end());
    EXPECT_NE(std::find(err, memo.end(), "ClientDisconnect"), memo.end());
}

TEST_F(Station, AnErrorClearedByTheHandlerIsNotRaised) {
    server.onClientError = [this](StationConnection&, ErrorEvent, int& code) {
        memo.push_back("ClientError");
        // Setting the code to 0 clears the error: ClientError still runs once, but nothing reaches
        // the error sink.
        code = 0;
    };
    server.setActive(true);
    Fd c = connect();
    const linger hard{1, 0};
    ASSERT_EQ(::setsockopt(c.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    c.reset();
    ASSERT_TRUE(runUntil([&] { return server.activeConnections() == 0; }));
    EXPECT_EQ(count("ClientError"), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Station, AFloodIsHandedOverInBoundedTexts) {
    // maxReadBytes caps the size of each text handed to the read handler.
    server.setLimits({.maxReadBytes = 4096});
    std::string got;
    std::size_t largest = 0;
    server.onClientRead = [&](StationConnection& conn) {
        const std::string t = conn.ReceiveText();
        largest = std::max(largest, t.size());
        got += t;
    };
    server.setActive(true);
    Fd c = connect();
    std::string flood;
    for (int i = 0; i < 20000; ++i) flood += char('a' + i % 26);
    send(c, flood);
    // The 20000 bytes come over several read events; joined they equal the flood, and none is
    // longer than 4096 bytes.
    ASSERT_TRUE(runUntil([&] { return got.size() == flood.size(); }));
    EXPECT_EQ(got, flood);
    EXPECT_LE(largest, 4096u);
}

TEST_F(Station, AReadHandlerThatLeavesTheDataIsNotCalledAgainUntilItReads) {
    int reads = 0;
    // This handler never calls ReceiveText, so the byte stays in the socket.
    server.onClientRead = [&](StationConnection&) { ++reads; };
    server.setActive(true);
    Fd c = connect();
    send(c, "x");
    ASSERT_TRUE(runUntil([&] { return reads == 1; }));
    // With the data left in place the descriptor stays readable; a few more loop rounds
    // must not call the handler again.
    for (int i = 0; i < 20; ++i) loop.processMessages();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(server.connections(0).ReceiveText(), "x");
    // Once the data has been read, new data calls the handler again.
    send(c, "y");
    ASSERT_TRUE(runUntil([&] { return reads == 2; }));
}

namespace {

// Fills the connection's socket until the server has to keep some of a reply back.
void fillUntilKept(TServerSocket& server, std::string& sent) {
    // Sends 16 KiB blocks until the socket buffers are full and pendingBytes shows the server
    // holding part back, giving up after 10000 blocks.
    StationConnection& conn = server.connections(0);
    const std::string block(16 * 1024, 'r');
    for (int i = 0; i < 10000 && conn.pendingBytes() == 0; ++i) {
        std::string text = block;
        text[0] = char('A' + i % 26);  // makes order and loss visible
        conn.SendText(text);
        sent += text;
    }
    ASSERT_GT(conn.pendingBytes(), 0u);
}

}  // namespace

TEST_F(Station, AReplyThatWouldBlockIsSentLaterInOrder) {
    // Bounds large enough that the peer is never dropped while the reader thread catches up.
    server.setLimits({.maxPendingBytes = 8 * 1024 * 1024, .stallTimeout = 3600s});
    // Real time only: the stall timer must not be reached by jumping the clock.
    loop.setRealWaitSlice(1000ms);
    server.setActive(true);
    Fd c = connect();
    std::string sent;
    fillUntilKept(server, sent);
    server.connections(0).SendText("READY");
    sent += "READY";
    std::atomic<std::size_t> received{0};
    std::string got;
    // A reader thread drains the socket while this thread steps the loop, which sends the held
    // bytes once the socket is writable again.
    std::thread reader([&] {
        got = receive(c, sent.size());
        received = got.size();
    });
    const bool all = runUntil([&] { return received == sent.size(); });
    reader.join();
    ASSERT_TRUE(all);
    // Every byte arrives exactly once and in the order sent, and nothing remains held.
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(server.connections(0).pendingBytes(), 0u);
    EXPECT_GE(count("ClientWrite"), 2u);  // first writable, and writable again
}

TEST_F(Station, APeerThatReadsNothingForLongIsDisconnected) {
    // The client never reads, so with bytes held for 30 s the server drops the peer; the loop's
    // clock must have moved at least that far.
    server.setLimits({.maxPendingBytes = 8 * 1024 * 1024, .stallTimeout = 30s});
    server.setActive(true);
    Fd c = connect();
    std::string sent;
    fillUntilKept(server, sent);
    const Millis start = loop.monotonic();
    ASSERT_TRUE(runUntil([&] { return server.activeConnections() == 0; }));
    EXPECT_GE(loop.monotonic() - start, 30s);
    EXPECT_EQ(count("ClientDisconnect"), 1u);
}

TEST_F(Station, KeptRepliesBeyondTheBoundDisconnectThePeer) {
    server.setLimits({.maxPendingBytes = 64 * 1024});
    server.setActive(true);
    Fd c = connect();
    std::string sent;
    fillUntilKept(server, sent);
    const std::string big(64 * 1024, 'z');
    // Holding 64 KiB more would exceed maxPendingBytes, so SendText returns 0 and the peer is
    // disconnected at once.
    EXPECT_EQ(server.connections(0).SendText(big), 0);
    EXPECT_EQ(server.activeConnections(), 0);
    EXPECT_EQ(count("ClientDisconnect"), 1u);
}

TEST_F(Station, StationsBeyondTheBoundAreRefusedAndTheOthersKeepWorking) {
    // Only two connections are kept; each further one is refused with TooMany and closed without a
    // GetSocket.
    server.setLimits({.maxConnections = 2});
    int refused = 0;
    server.onClientRefused = [&](const tc::platform::net::PeerAddress&, TServerSocket::Refusal why) {
        EXPECT_EQ(why, TServerSocket::Refusal::TooMany);
        ++refused;
    };
    server.setActive(true);
    Fd a = connect();
    Fd b = connect();
    std::vector<Fd> extra;
    for (int i = 0; i < 3; ++i) extra.push_back(connectLoopback(server.localPort()));
    ASSERT_TRUE(runUntil([&] { return refused == 3; }));
    EXPECT_EQ(server.activeConnections(), 2);
    EXPECT_EQ(count("GetSocket"), 2u);  // nothing else ran for the refused ones
    for (const auto& fd : extra) {
        pollfd p{fd.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        char ch;
        // recv returns 0 or an error, because the server closed each extra socket.
        EXPECT_LE(::recv(fd.get(), &ch, 1, 0), 0);  // closed at once
    }
    // Once one leaves, the next station is taken again.
    a.reset();
    ASSERT_TRUE(runUntil([&] { return server.activeConnections() == 1; }));
    Fd c = connect();
    reply = "READY";
    send(c, "x");
    ASSERT_TRUE(runUntil([&] { return count("x") == 1; }));
    EXPECT_EQ(receive(c, 5), "READY");
}

TEST_F(Station, DeactivationClosesEveryConnection) {
    server.setActive(true);
    Fd a = connect();
    Fd b = connect();
    // Deactivation closes both connections, logs ClientDisconnect for each, and the client then
    // reads end of stream.
    server.setActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.activeConnections(), 0);
    EXPECT_EQ(count("ClientDisconnect"), 2u);
    char ch;
    EXPECT_EQ(::recv(a.get(), &ch, 1, 0), 0);
}

TEST(StationConnectionIndex, OutOfRangeIsAnError) {
    VirtualEventLoop loop;
    TServerSocket server(loop);
    // connections(i) throws std::out_of_range when there is no connection i.
    EXPECT_THROW(server.connections(0), std::out_of_range);
}

// Peers that do not read keep replies back, each up to its own bound; all of them together
// stay within the total, the one with the most going first.
TEST_F(Station, KeptRepliesOfAllConnectionsStayWithinTheTotal) {
    // Each connection may hold up to 1 MiB, but all together only 256 KiB: the flooder, which
    // holds the most, is dropped while the first station stays.
    server.setLimits({.maxPendingBytes = 1024 * 1024, .maxPendingTotalBytes = 256 * 1024,
                      .stallTimeout = 3600s});
    server.setActive(true);
    Fd station = connect();
    Fd flooder = connect();
    const std::string block(16 * 1024, 'r');
    StationConnection& first = server.connections(0);
    // Fills the first station's socket until the server holds some of its data back.
    for (int i = 0; i < 10000 && first.pendingBytes() == 0; ++i) first.SendText(block);
    ASSERT_GT(first.pendingBytes(), 0u);
    const std::uint64_t flooderId = server.connections(1).id();
    // Sends to the second connection until it is dropped, checked by id because the indexes shift
    // when it goes.
    for (int i = 0; i < 10000 && server.findConnection(flooderId); ++i)
        server.connections(1).SendText(block);
    EXPECT_EQ(server.findConnection(flooderId), nullptr);
    // The first station, which holds less, stays connected.
    EXPECT_TRUE(first.connected());
    EXPECT_EQ(count("ClientDisconnect"), 1u);
}
