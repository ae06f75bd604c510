// Where this run sends its CFX messages: the command line's --cfx-broker and --cfx-address,
// else the "cfx-broker", "cfx-address" and "cfx-handle" lines of touchcal.conf (checked, and
// their problems said, where the file is read: app/run/LineConfig).
#pragma once

#include <string>

#include "app/CommandLine.h"
#include "app/run/LineConfig.h"

namespace tc::run {

inline constexpr const char* kDefaultCfxAddress = "/queue/cfx";

struct CfxConfig {
    std::string broker;   // empty: no CFX messages
    std::string address;  // the broker's node
    std::string handle;   // this machine's CFX handle (the envelope's Source)
    bool enabled() const { return !broker.empty(); }
};

// Whether `uri` names an AMQP broker (amqp:// or amqps://, no blanks).
bool isBrokerUri(const std::string& uri);

CfxConfig cfxConfig(const app::Options& o, const LineConfig& conf);

}  // namespace tc::run
