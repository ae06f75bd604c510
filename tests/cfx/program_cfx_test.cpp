// The real program sends each unit a station runs as one CFX message to a RabbitMQ node the
// test starts itself: it arrives and validates with the unit's serial and verdicts; a broker
// that is away at the start, or restarted in the middle of a run of units, loses none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/cfx/AmqpReceiver.h"
#include "tests/cfx/CfxCheck.h"
#include "tests/cfx/RabbitBroker.h"
#include "tests/cli/ProcessRunner.h"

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

    Process program() {
        return Process({TOUCHCAL_BINARY, "--simulate", "--headless", "--port", port, "--workdir",
                        (dir / "work").string()},
                       {"XDG_RUNTIME_DIR=" + (dir / "run").string(), "PATH=/usr/bin:/bin",
                        "TOUCHCAL_CONF=" + (dir / "touchcal.conf").string()});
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
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(20s), 0) << p.output();
}

}  // namespace
