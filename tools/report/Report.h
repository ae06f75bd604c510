// touchcal-report's work: the yield per day, model and machine with the units by fault kind,
// the units of a period with their faults, every line of them for a spreadsheet, and one
// unit's whole record, read the same way from records.db or the central store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "records/RecordRows.h"
#include "records/UnitRecord.h"
#include "records/Yield.h"

namespace tc::report {

// Where the records are read: both kinds take the same SQL ($1.. parameters, texts back).
class Source {
public:
    virtual ~Source() = default;
    virtual std::vector<records::rows::TextRow> query(const std::string& sql,
                                                      const std::vector<std::string>& params) = 0;
    // Row by row, without holding the whole result.
    virtual void forEach(const std::string& sql, const std::vector<std::string>& params,
                         const std::function<void(const records::rows::TextRow&)>& each) = 0;
};
// records.db, read only; throws std::runtime_error with the reason (also for a file that is
// not there: the report never makes one).
std::unique_ptr<Source> openSqlite(const std::string& file);
// The central store; throws std::runtime_error (also for one that holds no records yet or
// whose schema is older than this program's).
std::unique_ptr<Source> openPostgres(const std::string& uri);

// Which units: days as YYYY-MM-DD, both ends included (empty: no bound); a model (empty:
// every model); an outcome (none: every outcome).
struct Filter {
    std::string since, until, model;
    std::optional<records::Outcome> outcome;
};

// One day, model and machine.
struct YieldRow {
    std::string day, model, machine;
    records::YieldCounts counts;
    // Units by their first fault kind (records::faultKind), in the order of
    // records::kFaultKinds: the columns add up to the units that did not pass.
    std::int64_t faults[records::kFaultKindCount] = {};
};

std::vector<YieldRow> yieldByDay(Source& s, const Filter& f);
// The units of a serial (or of a unit id), the latest first.
std::vector<records::UnitRecord> unitsOf(Source& s, const std::string& serialOrId);

// One unit of a period as --units lists it, with each of its fault kinds and the lines that
// have it (none for the kinds that are no line's: rom, label, aborted, error).
struct UnitEntry {
    std::string unitId, day, model, machine, failingStep, serial;
    std::int64_t startUtcMs = 0;
    records::Outcome outcome = records::Outcome::Aborted;
    struct Fault {
        std::string kind;
        std::vector<std::pair<records::Axis, int>> lines;
    };
    std::vector<Fault> faults;
};
// Oldest first.
std::vector<UnitEntry> listUnits(Source& s, const Filter& f);

enum class Format { Text, Csv, Json };
// JSON gives a yield as a fraction (0 to 1, null when no unit came to a verdict); the text
// and CSV give it as a percent with one decimal ("" in CSV, "-" in text, for none).
std::string formatYield(const std::vector<YieldRow>& rows, Format f);
std::string formatUnits(const std::vector<UnitEntry>& units, Format f);
// One row per line of each unit of the period, oldest unit first, rows before columns;
// CSV (also for Text) or JSON, written as the rows come.
void exportLines(Source& s, const Filter& f, Format format, std::ostream& out);

// Whether `text` is a day as the options take it (YYYY-MM-DD).
bool isDay(const std::string& text);

}  // namespace tc::report
