#include "app/run/CfxForwarding.h"

#include "app/run/CfxConfig.h"
#include "app/run/Modules.h"
#include "cfx/BrokerUri.h"
#include "cfx/amqp/CfxModule.h"

namespace tc::run {

void connectRecordExtras(RunRecords& records, const app::Options& o, StatusPage* page,
                         const std::function<void(const std::string&)>& log) {
    StatusFeed* feed = page ? page->feed.get() : nullptr;
    if (feed) {
        records.onUnit = [feed](const records::UnitRecord& r) { feed->unitFinished(r); };
        auto before = records.onWaiting;
        records.onWaiting = [before, feed](std::int64_t n) {
            if (before) before(n);
            feed->outboxWaiting("records", std::uint64_t(std::max<std::int64_t>(n, 0)));
        };
        feed->outboxWaiting("records", std::uint64_t(std::max<std::int64_t>(records.waiting(), 0)));
        records.onDestinationWaiting = [feed](const std::string& destination, std::int64_t n) {
            feed->outboxWaiting(destination, std::uint64_t(std::max<std::int64_t>(n, 0)));
        };
        records.onDestinationState = [feed](const std::string& destination,
                                            records::DestinationState state, const std::string&) {
            feed->outboxState(destination, state == records::DestinationState::Refused ? "refused"
                                           : state == records::DestinationState::Away  ? "away"
                                                                                       : "taking");
        };
    }
    // touchcal.conf's own problems were said when the records started.
    const CfxConfig cfx = cfxConfig(o, readConf().values);
    for (const auto& p : cfx.problems) log(p);
    if (!cfx.enabled()) return;
    const cfx::CfxModule* sender = nullptr;
    try {
        sender = &runModule<cfx::CfxModule>(cfx::kCfxModuleFile);
    } catch (const platform::ModuleError& e) {
        log("records: no CFX messages (" + std::string(e.what()) + ")");
        return;
    }
    log("records: sending each unit as a CFX message to " + cfx::uriForLog(cfx.broker) + " (" +
        cfx.address + ") as " + cfx.handle);
    records.addDestination(std::unique_ptr<records::Destination>(sender->destination(
        cfx::AmqpOptions{cfx.broker, cfx.address}, cfx::Identity{cfx.handle})));
}

}  // namespace tc::run
