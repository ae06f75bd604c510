// The central store as a destination of the outbox: each unit in one transaction, stored
// once however often it is sent.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "records/Destination.h"
#include "records/pg/PgConnection.h"

namespace tc::records::pg {

inline constexpr const char* kCentralDestination = "central";

// Threads: its forwarder's thread only.
class CentralStore final : public Destination {
public:
    explicit CentralStore(std::string uri) : uri_(std::move(uri)) {}
    std::string name() const override { return kCentralDestination; }
    std::string describe() const override { return "the central store " + uriForLog(uri_); }
    void send(const UnitRecord& r) override;
    void reset() override { c_.reset(); }

private:
    std::string uri_;
    std::optional<PgConnection> c_;
};

// Writes one unit in one transaction (for the destination and for tests).
void insertUnit(PgConnection& c, const UnitRecord& r);

}  // namespace tc::records::pg
