// The CFX messages into a real RabbitMQ over AMQP 1.0: each unit arrives as one message
// that validates, with its id, content type and durability; a broker that is away at start
// or goes away in the middle of a run loses nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "cfx/UnitsTested.h"
#include "cfx/amqp/AmqpSender.h"
#include "tests/cfx/AmqpReceiver.h"
#include "tests/cfx/CfxCheck.h"
#include "tests/cfx/RabbitBroker.h"
#include "tests/cli/ProcessRunner.h"
#include "tests/status/UnitSamples.h"

namespace tc::cfx {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const Identity kId{"touchcal.test"};

records::UnitRecord unitNumber(int i) {
    auto u = i % 3 == 2 ? testing::failingUnit() : testing::goodUnit();
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    u.unitId = id;
    u.serial = "KV" + std::to_string(1000 + i);
    return u;
}

// Sends until the broker has it, as a forwarder does: a failure drops the connection and
// the same message goes again after a pause.
void sendSurely(AmqpSender& sender, const records::UnitRecord& u, std::atomic<int>& failures) {
    for (;;) {
        try {
            sender.send(unitsTestedMessage(u, kId), messageId(u));
            return;
        } catch (const AmqpError&) {
            ++failures;
            std::this_thread::sleep_for(200ms);
        }
    }
}

class Rabbit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testing::RabbitBroker::available()) return;
        broker_ = new testing::RabbitBroker(std::uint16_t(testing::freePort()),
                                            std::uint16_t(testing::freePort()));
    }
    static void TearDownTestSuite() {
        delete broker_;
        broker_ = nullptr;
    }
    void SetUp() override {
        if (!broker_) GTEST_SKIP() << "rabbitmq-server is not installed (make deps installs it)";
    }
    static testing::RabbitBroker* broker_;
};
testing::RabbitBroker* Rabbit::broker_ = nullptr;

TEST_F(Rabbit, EachUnitArrivesAsOneMessageThatValidates) {
    ASSERT_TRUE(broker_->start()) << broker_->log();
    const std::string address = "/queue/cfx-arrive";
    AmqpSender sender({broker_->url(), address, 10s});
    for (int i = 0; i < 3; ++i)
        sender.send(unitsTestedMessage(unitNumber(i), kId), messageId(unitNumber(i)));
    const auto got = testing::receive(broker_->url(), address, 3, 20s);
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::string> bodies;
    for (int i = 0; i < 3; ++i) {
        const auto& r = got[std::size_t(i)];
        EXPECT_EQ(r.id, messageId(unitNumber(i)));
        EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
        EXPECT_TRUE(r.durable);
        const json j = json::parse(r.body);
        EXPECT_EQ(j["UniqueID"], r.id);
        const json& unit = j["MessageBody"]["TestedUnits"][0];
        EXPECT_EQ(unit["UnitIdentifier"], unitNumber(i).serial);
        EXPECT_EQ(unit["OverallResult"], i % 3 == 2 ? "Failed" : "Passed");
        EXPECT_EQ(unit["Tests"][0]["Result"], i % 3 == 2 ? "Failed" : "Passed");
        bodies.push_back(r.body);
    }
    const auto folder = std::filesystem::temp_directory_path() /
                        ("touchcal-cfx-amqp-" + std::to_string(::getpid()));
    const auto check = testing::validateMessages(bodies, folder);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(Rabbit, ABrokerThatIsAwayAtStartGetsEveryUnitOnceItIsUp) {
    broker_->stop();
    const std::string address = "/queue/cfx-late";
    AmqpSender sender({broker_->url(), address, 2s});
    EXPECT_THROW(sender.send(unitsTestedMessage(unitNumber(1), kId), messageId(unitNumber(1))),
                 AmqpError);
    std::atomic<int> failures{0};
    std::thread forwarder([&] {
        for (int i = 0; i < 5; ++i) sendSurely(sender, unitNumber(i), failures);
    });
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(broker_->start()) << broker_->log();
    forwarder.join();
    EXPECT_GT(failures.load(), 0);
    std::set<std::string> ids;
    for (const auto& r : testing::receive(broker_->url(), address, 5, 20s)) ids.insert(r.id);
    EXPECT_EQ(ids.size(), 5u);
}

TEST_F(Rabbit, ABrokerStoppedAndStartedInTheMiddleOfARunLosesNothing) {
    ASSERT_TRUE(broker_->start()) << broker_->log();
    const std::string address = "/queue/cfx-restart-" + std::to_string(::getpid());
    AmqpSender sender({broker_->url(), address, 2s});
    constexpr int kUnits = 40;
    std::atomic<int> sent{0}, failures{0};
    std::thread forwarder([&] {
        for (int i = 0; i < kUnits; ++i) {
            sendSurely(sender, unitNumber(i), failures);
            ++sent;
            std::this_thread::sleep_for(20ms);
        }
    });
    while (sent < 10) std::this_thread::sleep_for(5ms);
    broker_->stop();
    ASSERT_TRUE(broker_->start()) << broker_->log();
    forwarder.join();
    EXPECT_GT(failures.load(), 0);
    // At least once: every unit is there, a message sent twice is told by its id.
    std::set<std::string> ids;
    const auto got = testing::receive(broker_->url(), address, kUnits * 2, 10s);
    for (const auto& r : got) ids.insert(r.id);
    EXPECT_EQ(ids.size(), std::size_t(kUnits)) << got.size() << " messages";
}

}  // namespace
}  // namespace tc::cfx
