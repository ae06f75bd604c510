// Reading the records back: a store seen as a source of rows (records.db and the central
// store take the same SQL), the units a filter selects, and the queries that several readers
// share (touchcal-report, the status page).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/RecordRows.h"
#include "records/UnitRecord.h"

namespace tc::records {

// Where the records are read: both kinds take the same SQL ($1.. parameters, texts back).
// The implementations throw std::runtime_error with the store's reason.
class Source {
public:
    virtual ~Source() = default;
    virtual std::vector<rows::TextRow> query(const std::string& sql,
                                             const std::vector<std::string>& params) = 0;
    // Row by row, without holding the whole result.
    virtual void forEach(const std::string& sql, const std::vector<std::string>& params,
                         const std::function<void(const rows::TextRow&)>& each) = 0;
};

// Which units: days as YYYY-MM-DD, both ends included (empty: no bound); a model (empty:
// every model); an outcome (none: every outcome).
struct Filter {
    std::string since, until, model;
    std::optional<Outcome> outcome;
};

// Whether `text` is a day as a filter takes it (YYYY-MM-DD).
bool isDay(const std::string& text);

namespace query {
// The WHERE clause of the units a filter selects (`u` the units table) and its parameters
// ($1 to $4; a query adds its own from $5).
extern const char* const kWhere;
std::vector<std::string> params(const Filter& f);
// Rows before columns, each in index order (`l` the lines table).
extern const char* const kLineOrder;
// A count or number column; NULL reads as 0. Throws std::runtime_error for no number.
std::int64_t number(const std::optional<std::string>& t);
// A line's faults as the stores keep them: its verdict and its `faults` column. Throws
// std::runtime_error for a word that is not known.
LineFaults lineFaults(const std::optional<std::string>& verdict,
                      const std::optional<std::string>& faults);
}  // namespace query

// The units of a serial (or of a unit id), the latest first.
std::vector<UnitRecord> unitsOf(Source& s, const std::string& serialOrId);

// One unit of a period as a list shows it, with each of its fault kinds and the lines that
// have it (none for the kinds that are no line's: rom, label, aborted, error).
struct UnitEntry {
    std::string unitId, day, model, machine, failingStep, serial;
    std::int64_t startUtcMs = 0;
    Outcome outcome = Outcome::Aborted;
    struct Fault {
        std::string kind;
        std::vector<std::pair<Axis, int>> lines;
    };
    std::vector<Fault> faults;
};
// Oldest first.
std::vector<UnitEntry> listUnits(Source& s, const Filter& f);
// The same entry of one whole record (a unit read back by id, a unit that just ended).
UnitEntry unitEntry(const UnitRecord& r);

}  // namespace tc::records
