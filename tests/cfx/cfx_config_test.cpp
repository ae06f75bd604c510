// Where a run sends its CFX messages: the command line over touchcal.conf, a default node.
// (A broker line that names no broker is said where the file is read: line_config_test.)
#include <gtest/gtest.h>

#include "app/run/CfxConfig.h"
#include "cfx/UnitsTested.h"
#include "cfx/BrokerUri.h"

namespace tc::run {
namespace {

TEST(CfxConfig, CommandLineOverTheFileOverTheDefaults) {
    struct Case {
        const char* name;
        std::string broker, address;  // command line
        LineConfig conf;              // touchcal.conf, as checked
        std::string wantBroker, wantAddress, wantHandle;
    };
    const std::string host = cfx::defaultHandle();
    auto file = [](std::string broker, std::string address, std::string handle) {
        LineConfig c;
        c.cfxBroker = std::move(broker);
        c.cfxAddress = std::move(address);
        c.cfxHandle = std::move(handle);
        return c;
    };
    const Case cases[] = {
        {"nothing", "", "", {}, "", "/queue/cfx", host},
        {"file", "", "", file("amqp://b:5672", "/exchange/cfx", "acme.line3.tester"),
         "amqp://b:5672", "/exchange/cfx", "acme.line3.tester"},
        {"command line wins", "amqps://a", "/queue/x", file("amqp://b", "/queue/y", ""),
         "amqps://a", "/queue/x", host},
    };
    for (const auto& c : cases) {
        app::Options o;
        o.cfxBroker = c.broker;
        o.cfxAddress = c.address;
        const CfxConfig got = cfxConfig(o, c.conf);
        EXPECT_EQ(got.broker, c.wantBroker) << c.name;
        EXPECT_EQ(got.address, c.wantAddress) << c.name;
        EXPECT_EQ(got.handle, c.wantHandle) << c.name;
        EXPECT_EQ(got.enabled(), !c.wantBroker.empty()) << c.name;
    }
}

TEST(CfxConfig, TheLogNeverShowsTheBrokersPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"amqp://line3:s3cret@broker:5672", "amqp://line3:***@broker:5672"},
        {"amqps://line3:p@ss:word@broker", "amqps://line3:***@broker"},
        {"amqp://broker:5672", "amqp://broker:5672"},
        {"amqp://line3@broker", "amqp://line3@broker"},
    };
    for (const auto& [uri, shown] : cases) EXPECT_EQ(cfx::uriForLog(uri), shown) << uri;
}

}  // namespace
}  // namespace tc::run
