// Where this run sends its CFX messages: the command line's --cfx-broker and --cfx-address,
// else the "cfx-broker", "cfx-address" and "cfx-handle" lines of touchcal.conf.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace tc::run {

inline constexpr const char* kDefaultCfxAddress = "/queue/cfx";

struct CfxConfig {
    std::string broker;   // empty: no CFX messages
    std::string address;  // the broker's node
    std::string handle;   // this machine's CFX handle (the envelope's Source)
    std::vector<std::string> problems;  // what the file said that cannot be used, for the log
    bool enabled() const { return !broker.empty(); }
};

// Whether `uri` names an AMQP broker (amqp:// or amqps://, no blanks).
bool isBrokerUri(const std::string& uri);

CfxConfig cfxConfig(const app::Options& o, const std::map<std::string, std::string>& conf);

}  // namespace tc::run
