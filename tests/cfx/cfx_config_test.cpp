// Where a run sends its CFX messages: the command line over touchcal.conf, a default node,
// and a broker line that names no broker said, not used.
#include <gtest/gtest.h>

#include "app/run/CfxConfig.h"
#include "cfx/UnitsTested.h"
#include "cfx/BrokerUri.h"

namespace tc::run {
namespace {

TEST(CfxConfig, CommandLineOverTheFileOverTheDefaults) {
    struct Case {
        const char* name;
        std::string broker, address;                 // command line
        std::map<std::string, std::string> conf;     // touchcal.conf
        std::string wantBroker, wantAddress, wantHandle;
        std::size_t problems;
    };
    const std::string host = cfx::defaultHandle();
    const Case cases[] = {
        {"nothing", "", "", {}, "", "/queue/cfx", host, 0},
        {"file", "", "", {{"cfx-broker", "amqp://b:5672"}, {"cfx-address", "/exchange/cfx"},
                          {"cfx-handle", "acme.line3.tester"}},
         "amqp://b:5672", "/exchange/cfx", "acme.line3.tester", 0},
        {"command line wins", "amqps://a", "/queue/x", {{"cfx-broker", "amqp://b"},
                                                         {"cfx-address", "/queue/y"}},
         "amqps://a", "/queue/x", host, 0},
        {"bad file broker", "", "", {{"cfx-broker", "http://b"}}, "", "/queue/cfx", host, 1},
    };
    for (const auto& c : cases) {
        app::Options o;
        o.cfxBroker = c.broker;
        o.cfxAddress = c.address;
        const CfxConfig got = cfxConfig(o, c.conf);
        EXPECT_EQ(got.broker, c.wantBroker) << c.name;
        EXPECT_EQ(got.address, c.wantAddress) << c.name;
        EXPECT_EQ(got.handle, c.wantHandle) << c.name;
        EXPECT_EQ(got.problems.size(), c.problems) << c.name;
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
