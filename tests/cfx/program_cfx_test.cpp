// The real program sends each unit a station runs as one CFX message to a RabbitMQ node the
// test starts itself: it arrives and validates with the unit's serial and verdicts; a broker
// that is away at the start, or restarted in the middle of a run of units, loses none; a
// broker that refuses the units is said to refuse them (log, service status, metrics) and
// gets them once what it refused is put right.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/cfx/Amqp091.h"
#include "tests/cfx/AmqpReceiver.h"
#include "tests/cfx/CfxCheck.h"
#include "tests/cfx/RabbitBroker.h"
#include "tests/cli/NotifySocket.h"
#include "tests/cli/ProcessRunner.h"
#include "tests/status/HttpClient.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tc::testing::Process;

std::uint16_t freeLoopbackPort() {
    return std::uint16_t(tc::testing::freePort());
}

class ProgramCfx : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (tc::testing::RabbitBroker::available())
            broker_ = new tc::testing::RabbitBroker(freeLoopbackPort(), freeLoopbackPort());
    }
    static void TearDownTestSuite() {
        delete broker_;
        broker_ = nullptr;
    }
    void SetUp() override {
        if (!broker_) GTEST_SKIP() << "rabbitmq-server is not installed (make deps installs it)";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "run");
        // The CFX broker from touchcal.conf, as a line PC has it.
        std::ofstream(dir / "touchcal.conf") << "cfx-broker " << broker_->url() << "\n"
                                             << "cfx-address " << address << "\n"
                                             << "cfx-handle acme.line3.touchcal\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    Process program(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
        args.insert(args.begin(), {TOUCHCAL_BINARY, "--simulate", "--headless", "--port", port,
                                   "--workdir", (dir / "work").string()});
        env.insert(env.begin(), {"XDG_RUNTIME_DIR=" + (dir / "run").string(), "PATH=/usr/bin:/bin",
                                 "TOUCHCAL_CONF=" + (dir / "touchcal.conf").string()});
        return Process(args, env);
    }
    int cycle(Process& p) {
        Process s({TOUCHCAL_STATION_BINARY, "--port", port, "--cycle"}, {"PATH=/usr/bin:/bin"});
        return tc::testing::runStation(s, p);
    }
    // Units as the station ran them, read back from what the broker holds.
    // Until `count` different units (by message id) came, or the time is up.
    std::vector<tc::testing::Received> messages(std::size_t count, std::chrono::milliseconds limit) {
        return tc::testing::receive(broker_->url(), address, count, limit, true);
    }

    static tc::testing::RabbitBroker* broker_;
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("touchcal-program-cfx-" + std::to_string(::getpid()));
    std::string port = std::to_string(tc::testing::freePort());
    std::string address = "/queue/line3-" + std::to_string(::getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
};
tc::testing::RabbitBroker* ProgramCfx::broker_ = nullptr;

TEST_F(ProgramCfx, AStationsUnitArrivesAsOneMessageThatValidates) {
    ASSERT_TRUE(broker_->start()) << broker_->log();
    auto p = program();
    ASSERT_TRUE(tc::testing::waitForListening(p, port, 20s)) << p.output();
    ASSERT_EQ(cycle(p), 0) << p.output();
    const auto got = messages(1, 30s);
    ASSERT_EQ(got.size(), 1u) << p.output();
    EXPECT_EQ(got[0].contentType, "application/json; charset=utf-8");
    EXPECT_TRUE(got[0].durable);
    const json j = json::parse(got[0].body);
    EXPECT_EQ(j["UniqueID"], got[0].id);
    EXPECT_EQ(j["Source"], "acme.line3.touchcal");
    EXPECT_EQ(j["MessageBody"]["TestMethod"], "Automated");
    const json& unit = j["MessageBody"]["TestedUnits"][0];
    // The serial the label printed, as qrcode.txt has it.
    const std::string record = tc::testing::readFile(dir / "work" / "qrcode.txt");
    const std::string serial = unit["UnitIdentifier"];
    EXPECT_FALSE(serial.empty());
    EXPECT_NE(record.find(serial), std::string::npos) << serial << " / " << record;
    EXPECT_EQ(unit["OverallResult"], "Passed");
    for (const auto& t : unit["Tests"]) EXPECT_EQ(t["Result"], "Passed") << t["TestName"];
    EXPECT_EQ(unit["Tests"][0]["TestName"], "LINE_RANGE_TEST");
    EXPECT_FALSE(unit["Tests"][0]["Measurements"].empty());
    const auto folder = dir / "messages";
    const auto check = tc::testing::validateMessages({got[0].body}, folder);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(20s), 0) << p.output();
}

TEST_F(ProgramCfx, ABrokerAwayAtStartGetsTheUnitsOnceItIsUp) {
    broker_->stop();
    auto p = program();
    ASSERT_TRUE(tc::testing::waitForListening(p, port, 20s)) << p.output();
    ASSERT_EQ(cycle(p), 0) << p.output();
    ASSERT_TRUE(broker_->start()) << broker_->log();
    std::set<std::string> ids;
    for (const auto& m : messages(1, 90s)) ids.insert(m.id);
    EXPECT_EQ(ids.size(), 1u) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(20s), 0) << p.output();
}

TEST_F(ProgramCfx, ABrokerRestartedInTheMiddleOfARunLosesNoUnit) {
    ASSERT_TRUE(broker_->start()) << broker_->log();
    auto p = program();
    ASSERT_TRUE(tc::testing::waitForListening(p, port, 20s)) << p.output();
    constexpr int kUnits = 4;
    std::thread restart;
    for (int i = 0; i < kUnits; ++i) {
        if (i == 1) restart = std::thread([] {
            broker_->stop();
            broker_->start();
        });
        ASSERT_EQ(cycle(p), 0) << p.output();
    }
    restart.join();
    std::set<std::string> ids;
    for (const auto& m : messages(kUnits, 90s)) ids.insert(m.id);
    EXPECT_EQ(ids.size(), std::size_t(kUnits)) << p.output();
    // A broker that stops is away, not refusing.
    EXPECT_EQ(p.output().find("refuses"), std::string::npos) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(20s), 0) << p.output();
}

// Published to the broker's topic exchange, as CFX deployments do, the unit reaches every
// queue bound by its topic, as JSON, with "<handle>.<MessageName>" as its routing key.
TEST_F(ProgramCfx, AStationsUnitReachesTheQueuesBoundToTheTopicExchange) {
    ASSERT_TRUE(broker_->start()) << broker_->log();
    const std::string tag = std::to_string(::getpid());
    const std::string queues[] = {"line3-all-" + tag, "line3-tested-" + tag};
    ASSERT_EQ(tc::testing::bindQueue(broker_->port(), "amq.topic", queues[0], {"#"}).exitCode, 0);
    ASSERT_EQ(
        tc::testing::bindQueue(broker_->port(), "amq.topic", queues[1], {"#.UnitsTested"}).exitCode,
        0);
    std::ofstream(dir / "touchcal.conf", std::ios::trunc)
        << "cfx-broker " << broker_->url()
        << "\ncfx-address /exchange/amq.topic\ncfx-handle acme.line3.touchcal\n";
    auto p = program();
    ASSERT_TRUE(tc::testing::waitForListening(p, port, 20s)) << p.output();
    ASSERT_EQ(cycle(p), 0) << p.output();
    for (const auto& queue : queues) {
        SCOPED_TRACE(queue);
        std::string output;
        const auto got = tc::testing::takeMessages(broker_->port(), queue, 1, 30, &output);
        ASSERT_EQ(got.size(), 1u) << output << p.output();
        EXPECT_EQ(got[0]["routing_key"],
                  "acme.line3.touchcal.CFX.Production.TestAndInspection.UnitsTested");
        EXPECT_TRUE(got[0]["json"].get<bool>()) << got[0]["body"];
        EXPECT_EQ(got[0]["properties"].value("cfx-handle", ""), "acme.line3.touchcal");
    }
    EXPECT_EQ(p.output().find("refuses"), std::string::npos) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(20s), 0) << p.output();
}

// A broker that refuses the units (the exchange the program is told to publish to is not
// there) is no broker that is away: the log gives its words, the service manager's status
// and /metrics say "refused"; the units wait, are tried again, and go once the exchange is
// there.
TEST_F(ProgramCfx, ARefusingBrokerIsSaidToRefuseAndGetsTheUnitOnceItIsPutRight) {
    ASSERT_TRUE(broker_->start()) << broker_->log();
    const std::string exchange = "line3-" + std::to_string(::getpid());
    std::ofstream(dir / "touchcal.conf", std::ios::trunc)
        << "cfx-broker " << broker_->url() << "\ncfx-address /exchange/" << exchange
        << "\ncfx-handle acme.line3.touchcal\n";
    tc::testing::NotifySocket manager(dir / "notify");
    const std::uint16_t page = freeLoopbackPort();
    auto p = program({"--status-listen", "127.0.0.1:" + std::to_string(page)}, {manager.env()});
    ASSERT_TRUE(tc::testing::waitForListening(p, port, 20s)) << p.output();
    Process s({TOUCHCAL_STATION_BINARY, "--port", port, "--cycle"}, {"PATH=/usr/bin:/bin"});
    // The manager's queue is short: what the program tells it is read as it comes.
    while (s.running()) {
        p.waitForOutput("\x01", 20ms);
        manager.all();
    }
    EXPECT_GE(s.wait(10s), 0) << s.output();
    // Whether the service manager's latest status comes to hold `part` (or, with
    // `holds` false, to be without it) within 15 s.
    auto statusSays = [&](const std::string& part, bool holds = true) {
        for (int i = 0; i < 300; ++i) {
            const std::string all = manager.all();
            const auto last = all.rfind("STATUS=");
            if (last != std::string::npos &&
                (all.find(part, last) != std::string::npos) == holds)
                return true;
            p.waitForOutput("\x01", 50ms);
        }
        return false;
    };
    auto metricSays = [&](const std::string& line) {
        for (int i = 0; i < 100; ++i) {
            if (tc::testing::get(page, "/metrics").body.find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    ASSERT_TRUE(p.waitForOutput("refuses the units", 30s)) << p.output();
    EXPECT_NE(p.output().find(exchange), std::string::npos) << p.output();  // RabbitMQ's words
    EXPECT_TRUE(statusSays("records: 1 waiting (the CFX broker")) << manager.all();
    EXPECT_TRUE(statusSays("refuses them")) << manager.all();
    EXPECT_TRUE(metricSays("touchcal_outbox_state{destination=\"cfx\",state=\"refused\"} 1"))
        << tc::testing::get(page, "/metrics").body;

    const auto bound = tc::testing::bindQueue(broker_->port(), exchange, exchange, {"#"});
    ASSERT_EQ(bound.exitCode, 0) << bound.output;
    EXPECT_TRUE(p.waitForOutput("takes the units again", 90s)) << p.output();
    std::string output;
    const auto got = tc::testing::takeMessages(broker_->port(), exchange, 1, 30, &output);
    ASSERT_EQ(got.size(), 1u) << output << p.output();
    EXPECT_TRUE(got[0]["json"].get<bool>()) << got[0]["body"];
    EXPECT_TRUE(metricSays("touchcal_outbox_state{destination=\"cfx\",state=\"taking\"} 1"));
    EXPECT_TRUE(statusSays("records:", false)) << manager.all();
    EXPECT_EQ(p.output().find("is away"), std::string::npos) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(20s), 0) << p.output();
}

}  // namespace
