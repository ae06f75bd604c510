// A unit's whole record as one JSON object, for the report's --unit and for anyone who
// reads records with a JSON tool. Field names are the record's in snake case.
#pragma once

#include <string>
#include <string_view>

#include "records/UnitRecord.h"

namespace tc::records {

// `text` as a JSON string literal (quotes included). Control characters are escaped;
// bytes that are not valid UTF-8 become U+FFFD, so the output is always valid JSON.
std::string jsonString(std::string_view text);

// The record, pretty-printed with two-space indents (`indent` 0: on one line).
std::string toJson(const UnitRecord& r, int indent = 2);

// Milliseconds since the epoch as an ISO 8601 UTC time with milliseconds
// ("2026-12-10T09:30:00.000Z").
std::string isoUtc(std::int64_t utcMs);

}  // namespace tc::records
