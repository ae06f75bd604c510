// touchcal-report's work: the yield per day, model and machine with the units by fault kind,
// the units of a period with their faults, every line of them for a spreadsheet, each
// line's capability and drift, and one unit's whole record, read the same way from
// records.db or the central store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "records/Capability.h"
#include "records/Query.h"
#include "records/RecordRows.h"
#include "records/UnitRecord.h"
#include "records/Yield.h"

namespace tc::report {

// The records' own reading: the report shares it with the status page.
using records::Filter;
using records::isDay;
using records::listUnits;
using records::Source;
using records::UnitEntry;
using records::unitsOf;

// records.db, read only; throws std::runtime_error with the reason (also for a file that is
// not there: the report never makes one).
std::unique_ptr<Source> openSqlite(const std::string& file);
// The central store; throws std::runtime_error (also for one that holds no records yet or
// whose schema is older than this program's).
std::unique_ptr<Source> openPostgres(const std::string& uri);

// One day, model and machine.
struct YieldRow {
    std::string day, model, machine;
    records::YieldCounts counts;
    // Units by their first fault kind (records::faultKind), in the order of
    // records::kFaultKinds: the columns add up to the units that did not pass.
    std::int64_t faults[records::kFaultKindCount] = {};
};

std::vector<YieldRow> yieldByDay(Source& s, const Filter& f);

enum class Format { Text, Csv, Json };
// JSON gives a yield as a fraction (0 to 1, null when no unit came to a verdict); the text
// and CSV give it as a percent with one decimal ("" in CSV, "-" in text, for none).
std::string formatYield(const std::vector<YieldRow>& rows, Format f);
std::string formatUnits(const std::vector<UnitEntry>& units, Format f);
// Each line's capability as records::capabilityByLine gives it (the lowest Cpk first), with
// its drift flags: text (for 100 columns; the flags listed after the table with their
// units), CSV (one row a line, its flags in a last column) or JSON (one object a line,
// with its flags). No figure is "-" in text, "" in CSV and null in JSON.
std::string formatCapability(const std::vector<records::LineCapability>& lines,
                             const std::vector<records::DriftFlag>& drift, Format f);
// One row per line of each unit of the period, oldest unit first, rows before columns;
// CSV (also for Text) or JSON, written as the rows come.
void exportLines(Source& s, const Filter& f, Format format, std::ostream& out);

}  // namespace tc::report
