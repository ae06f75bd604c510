// The CFX broker as a destination of the unit records' outbox: each stored unit goes as one
// UnitsTested message, marked sent once the broker has settled it.
#pragma once

#include <string>

#include "cfx/UnitsTested.h"
#include "cfx/amqp/AmqpSender.h"
#include "records/Destination.h"

namespace tc::cfx {

// Threads: its forwarder's thread only.
class CfxDestination final : public records::Destination {
public:
    CfxDestination(AmqpOptions options, Identity id)
        : sender_(std::move(options)), id_(std::move(id)) {}
    // The outbox's name for it.
    std::string name() const override { return "cfx"; }
    std::string describe() const override {
        return "the CFX broker " + uriForLog(sender_.options().url) + " (" +
               sender_.options().address + ")";
    }
    void send(const records::UnitRecord& r) override {
        try {
            sender_.send(message(r, id_));
        } catch (const AmqpError& e) {
            throw records::DestinationError(e.what(), e.refused());
        }
    }
    // The unit's message with what the transport carries beside the envelope.
    static CfxMessage message(const records::UnitRecord& r, const Identity& id) {
        return {unitsTestedMessage(r, id), messageId(r), kUnitsTested, id.handle, r.endUtcMs};
    }
    void reset() override { sender_.reset(); }

private:
    AmqpSender sender_;
    Identity id_;
};

}  // namespace tc::cfx
