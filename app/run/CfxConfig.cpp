#include "app/run/CfxConfig.h"

#include "cfx/UnitsTested.h"

namespace tc::run {

bool isBrokerUri(const std::string& uri) {
    return (uri.starts_with("amqp://") || uri.starts_with("amqps://")) &&
           uri.find_first_of(" \t\r\n") == std::string::npos && uri.size() > 8;
}

CfxConfig cfxConfig(const app::Options& o, const std::map<std::string, std::string>& conf) {
    CfxConfig c;
    auto line = [&](const char* key) {
        const auto it = conf.find(key);
        return it == conf.end() ? std::string() : it->second;
    };
    c.broker = o.cfxBroker;
    if (c.broker.empty()) {
        c.broker = line("cfx-broker");
        if (!c.broker.empty() && !isBrokerUri(c.broker)) {
            c.problems.push_back("touchcal.conf: cfx-broker '" + c.broker +
                                 "' is no amqp:// or amqps:// URI; no CFX messages");
            c.broker.clear();
        }
    }
    c.address = !o.cfxAddress.empty() ? o.cfxAddress : line("cfx-address");
    if (c.address.empty()) c.address = kDefaultCfxAddress;
    c.handle = line("cfx-handle");
    if (c.handle.empty()) c.handle = cfx::defaultHandle();
    return c;
}

}  // namespace tc::run
