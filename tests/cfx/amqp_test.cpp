// The CFX messages into a real RabbitMQ over AMQP 1.0: each unit arrives as one message
// that validates, with its id, content type and durability, and reads as JSON to a consumer
// over AMQP 0-9-1; a topic exchange routes it by "<handle>.<MessageName>"; a broker that is
// away at start or goes away in the middle of a run loses nothing; one that refuses the
// message says so, and takes it once what it refused is put right.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "cfx/UnitsTested.h"
#include "cfx/amqp/AmqpSender.h"
#include "cfx/amqp/CfxDestination.h"
#include "records/sqlite/Forwarder.h"
#include "records/sqlite/RecordDb.h"
#include "tests/cfx/Amqp091.h"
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
            sender.send(CfxDestination::message(u, kId));
            return;
        } catch (const AmqpError& e) {
            ++failures;
            // A broker that is stopped or not there yet is away; nothing here refuses.
            EXPECT_FALSE(e.refused()) << e.what();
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
    for (int i = 0; i < 3; ++i) sender.send(CfxDestination::message(unitNumber(i), kId));
    const auto got = testing::receive(broker_->url(), address, 3, 20s);
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::string> bodies;
    for (int i = 0; i < 3; ++i) {
        const auto& r = got[std::size_t(i)];
        EXPECT_EQ(r.id, messageId(unitNumber(i)));
        EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
        EXPECT_TRUE(r.durable);
        EXPECT_TRUE(r.dataSection);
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
    try {
        sender.send(CfxDestination::message(unitNumber(1), kId));
        ADD_FAILURE() << "sent to a broker that is not there";
    } catch (const AmqpError& e) {
        EXPECT_FALSE(e.refused()) << e.what();  // away, not refusing
    }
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

// Each unit as a factory's AMQP 0-9-1 consumers of the broker get it: the JSON alone, in
// the queue the unit was sent to.
TEST_F(Rabbit, AConsumerOverAmqp091ReadsEachUnitAsJson) {
    ASSERT_TRUE(broker_->start()) << broker_->log();
    const std::string queue = "cfx-091-" + std::to_string(::getpid());
    AmqpSender sender({broker_->url(), "/queue/" + queue, 10s});
    for (int i = 0; i < 2; ++i) sender.send(CfxDestination::message(unitNumber(i), kId));
    std::string output;
    const auto got = testing::takeMessages(broker_->port(), queue, 2, 20, &output);
    ASSERT_EQ(got.size(), 2u) << output;
    std::vector<std::string> bodies;
    for (int i = 0; i < 2; ++i) {
        const json& m = got[std::size_t(i)];
        EXPECT_TRUE(m["json"].get<bool>()) << m["body"];
        EXPECT_EQ(m["message_id"], messageId(unitNumber(i)));
        EXPECT_EQ(m["body"], unitsTestedMessage(unitNumber(i), kId));
        bodies.push_back(m["body"]);
    }
    const auto folder = std::filesystem::temp_directory_path() /
                        ("touchcal-cfx-091-" + std::to_string(::getpid()));
    const auto check = testing::validateMessages(bodies, folder);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

// CFX consumers bind to an exchange by topic: the message goes to every queue whose key
// matches "<handle>.CFX.Production.TestAndInspection.UnitsTested", and to no other.
TEST_F(Rabbit, ATopicExchangeRoutesEachUnitByItsHandleAndName) {
    ASSERT_TRUE(broker_->start()) << broker_->log();
    const std::string tag = std::to_string(::getpid());
    struct Binding {
        std::string queue, key;
        bool gets;
    };
    const Binding bindings[] = {{"cfx-all-" + tag, "#", true},
                                {"cfx-tested-" + tag, "#.UnitsTested", true},
                                {"cfx-line-" + tag, "touchcal.test.CFX.#", true},
                                {"cfx-inspected-" + tag, "#.UnitsInspected", false}};
    for (const auto& b : bindings) {
        const auto r = testing::bindQueue(broker_->port(), "amq.topic", b.queue, {b.key});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    AmqpSender sender({broker_->url(), "/exchange/amq.topic", 10s});
    const auto unit = unitNumber(7);
    sender.send(CfxDestination::message(unit, kId));
    for (const auto& b : bindings) {
        SCOPED_TRACE(b.key);
        std::string output;
        const auto got = testing::takeMessages(broker_->port(), b.queue, 1, b.gets ? 20 : 1, &output);
        ASSERT_EQ(got.size(), b.gets ? 1u : 0u) << output;
        if (!b.gets) continue;
        const json& m = got[0];
        EXPECT_EQ(m["exchange"], "amq.topic");
        EXPECT_EQ(m["routing_key"], "touchcal.test.CFX.Production.TestAndInspection.UnitsTested");
        EXPECT_TRUE(m["json"].get<bool>()) << m["body"];
        EXPECT_EQ(m["message_id"], messageId(unit));
        const json& h = m["properties"];
        EXPECT_EQ(h.value("cfx-topic", ""), "CFX.Production.TestAndInspection") << h;
        EXPECT_EQ(h.value("cfx-message", ""), kUnitsTested) << h;
        EXPECT_EQ(h.value("cfx-handle", ""), "touchcal.test") << h;
        ASSERT_TRUE(h.contains("cfx-target")) << h;
        EXPECT_TRUE(h["cfx-target"].is_null()) << h;
    }
    // The same over AMQP 1.0: subject, creation time and the application properties.
    // (Checked on the queue bound to everything, sent once more.)
    sender.send(CfxDestination::message(unit, kId));
    const auto again = testing::receive(broker_->url(), "/queue/cfx-all-" + tag, 1, 20s);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].subject, "touchcal.test.CFX.Production.TestAndInspection.UnitsTested");
    EXPECT_EQ(again[0].creationTimeMs, unit.endUtcMs);
    EXPECT_EQ(again[0].properties.at("cfx-topic"), "CFX.Production.TestAndInspection");
    EXPECT_EQ(again[0].properties.at("cfx-handle"), "touchcal.test");
}

// A broker that answers "no" (here: there is no such exchange) is told from one that is
// away, and the message goes once what it refused is put right.
TEST_F(Rabbit, ARefusedMessageIsSaidAsRefusedAndGoesOnceTheExchangeIsThere) {
    ASSERT_TRUE(broker_->start()) << broker_->log();
    const std::string exchange = "cfx-later-" + std::to_string(::getpid());
    AmqpSender sender({broker_->url(), "/exchange/" + exchange, 5s});
    const auto unit = unitNumber(4);
    try {
        sender.send(CfxDestination::message(unit, kId));
        ADD_FAILURE() << "sent to an exchange that is not there";
    } catch (const AmqpError& e) {
        EXPECT_TRUE(e.refused()) << e.what();
        EXPECT_NE(std::string(e.what()).find(exchange), std::string::npos) << e.what();
    }
    const auto r = testing::bindQueue(broker_->port(), exchange, exchange, {"#"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    sender.send(CfxDestination::message(unit, kId));
    std::string output;
    const auto got = testing::takeMessages(broker_->port(), exchange, 1, 20, &output);
    ASSERT_EQ(got.size(), 1u) << output;
    EXPECT_EQ(got[0]["message_id"], messageId(unit));
}

// The outbox's forwarder with the CFX destination: a refusal is said with the broker's
// words and as a state of its own (not "away"), tried again with the back-off, and the
// unit is sent and marked once the exchange is there.
TEST_F(Rabbit, TheForwarderSaysARefusalAndSendsOnceItIsPutRight) {
    ASSERT_TRUE(broker_->start()) << broker_->log();
    const std::string exchange = "cfx-fwd-" + std::to_string(::getpid());
    const auto dir = std::filesystem::temp_directory_path() /
                     ("touchcal-cfx-fwd-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "records.db";
    const auto unit = unitNumber(5);
    {
        records::sqlite::Db db = records::sqlite::openRecordDb(file);
        records::sqlite::insertUnit(db, unit);
    }
    std::mutex m;
    std::vector<std::string> log;
    std::vector<records::DestinationState> states;
    records::sqlite::Forwarder::Hooks hooks;
    hooks.log = [&](const std::string& l) {
        std::lock_guard g(m);
        log.push_back(l);
    };
    hooks.state = [&](records::DestinationState s, const std::string&) {
        std::lock_guard g(m);
        states.push_back(s);
    };
    auto said = [&](const std::string& part) {
        std::lock_guard g(m);
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    auto waitUntil = [](auto pred) {
        for (int i = 0; i < 300 && !pred(); ++i) std::this_thread::sleep_for(100ms);
        return pred();
    };
    {
        records::sqlite::Forwarder forwarder(
            file, std::make_unique<CfxDestination>(AmqpOptions{broker_->url(), "/exchange/" + exchange, 5s}, kId),
            hooks, records::sqlite::ForwarderTiming{200ms, 800ms, 10s});
        EXPECT_TRUE(waitUntil([&] { return said("refuses the units"); }));
        const auto r = testing::bindQueue(broker_->port(), exchange, exchange, {"#"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(waitUntil([&] { return forwarder.sent() == 1; }));
        EXPECT_TRUE(said("takes the units again"));
    }
    std::lock_guard g(m);
    std::string all;
    for (const auto& l : log) all += l + "\n";
    EXPECT_EQ(all.find("is away"), std::string::npos) << all;
    EXPECT_NE(all.find(exchange), std::string::npos) << all;  // the broker's own words
    EXPECT_EQ(states, (std::vector{records::DestinationState::Refused,
                                   records::DestinationState::Taking}));
    const auto got = testing::takeMessages(broker_->port(), exchange, 1, 20);
    EXPECT_EQ(got.size(), 1u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tc::cfx
