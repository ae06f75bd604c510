// touchcal-report's work: the yield per day, model and machine with the units by fault kind,
// and one unit's whole record, read the same way from records.db or the central store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/RecordRows.h"
#include "records/UnitRecord.h"

namespace tc::report {

// Where the records are read: both kinds take the same SQL ($1.. parameters, texts back).
class Source {
public:
    virtual ~Source() = default;
    virtual std::vector<records::rows::TextRow> query(const std::string& sql,
                                                      const std::vector<std::string>& params) = 0;
};
// records.db, read only; throws std::runtime_error with the reason (also for a file that is
// not there: the report never makes one).
std::unique_ptr<Source> openSqlite(const std::string& file);
// The central store; throws std::runtime_error.
std::unique_ptr<Source> openPostgres(const std::string& uri);

// One day, model and machine.
struct YieldRow {
    std::string day, model, machine;
    std::int64_t units = 0, passed = 0;
    // Units by fault kind, in the order of records::kFaultKinds.
    std::int64_t faults[8] = {};
    // Passed among the units that came to a verdict (aborted ones left out).
    double yield() const;
    // Passed among every unit started, aborted and repeated ones included: what went
    // through the line at the first go.
    double firstPassYield() const;
};

// Days as YYYY-MM-DD, both ends included; empty: no bound.
std::vector<YieldRow> yieldByDay(Source& s, const std::string& since, const std::string& until);
// The units of a serial (or of a unit id), the latest first.
std::vector<records::UnitRecord> unitsOf(Source& s, const std::string& serialOrId);

enum class Format { Text, Csv, Json };
std::string formatYield(const std::vector<YieldRow>& rows, Format f);

// Whether `text` is a day as the options take it (YYYY-MM-DD).
bool isDay(const std::string& text);

}  // namespace tc::report
