// The yield of a set of units (a day, a model, a machine): the one definition the report,
// the status page and its JSON share.
#pragma once

#include <cstdint>
#include <optional>

#include "records/RecordRows.h"
#include "records/UnitRecord.h"

namespace tc::records {

// Aborted units came to no verdict (the next unit began, the program ended): they count
// among the units but not in the yield.
struct YieldCounts {
    std::int64_t units = 0;  // every unit that ended
    std::int64_t passed = 0;
    std::int64_t aborted = 0;

    // The units that came to a verdict: passed, failed or in an error.
    std::int64_t judged() const { return units - aborted; }
    // Every judged unit that did not pass.
    std::int64_t failed() const { return judged() - passed; }
    // Passed among the judged units, as a fraction (0 to 1); nothing when no unit came to a
    // verdict.
    std::optional<double> yield() const;
    // Passed among every unit that ended, aborted ones included: what went through the line
    // at the first go. Nothing when there was no unit.
    std::optional<double> firstPassYield() const;

    void add(Outcome o);
    bool operator==(const YieldCounts&) const = default;
};

// The columns that count them over the rows a query selects, in the order
// yieldFromColumns reads them (units, passed, aborted); the same SQL for both kinds.
extern const char* const kYieldColumns;
// Reads them from `row` at `at`; a count of no rows (NULL) is 0. Throws std::runtime_error
// for a column that is no number.
YieldCounts yieldFromColumns(const rows::TextRow& row, std::size_t at);

}  // namespace tc::records
