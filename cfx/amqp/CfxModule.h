// The CFX sender as the program holds it. Qpid Proton comes with a module of its own
// (touchcal-cfx.so), loaded only by a run that names a broker, so that a run without one
// maps none of its libraries.
#pragma once

#include "cfx/UnitsTested.h"
#include "cfx/amqp/AmqpSender.h"
#include "records/Destination.h"

namespace tc::cfx {

// What the module gives the program.
struct CfxModule {
    // The outbox's destination that sends each unit to the broker as one UnitsTested
    // message (the caller owns it).
    records::Destination* (*destination)(const AmqpOptions& options, const Identity& id);
};

inline constexpr const char* kCfxModuleFile = "touchcal-cfx.so";

}  // namespace tc::cfx
