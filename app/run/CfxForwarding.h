// What this run adds to its unit records beyond the stores: the status page hears each unit
// and the outbox's counts, and the CFX broker becomes one more destination of the outbox
// when one is named (--cfx-broker, or cfx-broker in touchcal.conf).
#pragma once

#include <functional>
#include <string>

#include "app/CommandLine.h"
#include "app/run/Records.h"
#include "app/run/StatusFeed.h"

namespace tc::run {

// `log` takes lines for the log. Call once, after the records have started.
void connectRecordExtras(RunRecords& records, const app::Options& o, const LineConfig& conf,
                         StatusPage* page, const std::function<void(const std::string&)>& log);

}  // namespace tc::run
