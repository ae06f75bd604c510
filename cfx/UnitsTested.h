// A finished unit as the IPC-CFX message CFX.Production.TestAndInspection.UnitsTested in its
// envelope: the names and enumerations of the published CFX schema, one tested unit, one
// test per step the unit went through. The message is a function of the record and the
// machine's identity alone, so building it again gives the same bytes and the same ids.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "records/UnitRecord.h"

namespace tc::cfx {

inline constexpr const char* kUnitsTested = "CFX.Production.TestAndInspection.UnitsTested";
// The CFX version whose names and enumerations the message follows.
inline constexpr const char* kCfxVersion = "1.7";

struct Identity {
    // The CFX handle of this machine (the envelope's Source).
    std::string handle;
};

// The default handle: "touchcal." and the host name, with characters a handle does not
// use replaced by '-'.
std::string defaultHandle();

// UTC milliseconds as an ISO 8601 local time with its zone offset
// ("2026-12-13T09:23:51.178+01:00").
std::string isoLocalTime(std::int64_t utcMs);

nlohmann::json unitsTestedEnvelope(const records::UnitRecord& unit, const Identity& id);
// The envelope as the bytes a message carries: compact UTF-8 JSON; text that is not UTF-8
// gets U+FFFD in its place.
std::string unitsTestedMessage(const records::UnitRecord& unit, const Identity& id);
// The envelope's UniqueID for this unit (what a consumer dedupes by).
std::string messageId(const records::UnitRecord& unit);

}  // namespace tc::cfx
