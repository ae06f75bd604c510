/*
 * Turns counts of units, passes and aborts into yield fractions, and reads those counts back from
 * a row built with kYieldColumns, in the same order.
 */
#include "records/Yield.h"

#include <charconv>
#include <stdexcept>

namespace tc::records {

const char* const kYieldColumns =
    "count(*), sum(CASE WHEN outcome = 'PASS' THEN 1 ELSE 0 END),"
    " sum(CASE WHEN outcome = 'ABORTED' THEN 1 ELSE 0 END)";

// With units 10, aborted 2 and passed 6: judged is 8, yield 6/8 = 0.75, and firstPassYield 6/10 =
// 0.6.
std::optional<double> YieldCounts::yield() const {
    if (judged() <= 0) return std::nullopt;
    return double(passed) / double(judged());
}

std::optional<double> YieldCounts::firstPassYield() const {
    if (units <= 0) return std::nullopt;
    return double(passed) / double(units);
}

void YieldCounts::add(Outcome o) {
    ++units;
    if (o == Outcome::Pass) ++passed;
    if (o == Outcome::Aborted) ++aborted;
}

YieldCounts yieldFromColumns(const rows::TextRow& row, std::size_t at) {
    const auto count = [&](std::size_t i) -> std::int64_t {
        // A column past the row's end, or NULL, counts as 0.
        if (at + i >= row.size() || !row[at + i]) return 0;
        const std::string& t = *row[at + i];
        std::int64_t v = 0;
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole text must be a number: "12 " or "" throws.
        if (ec != std::errc() || p != t.data() + t.size())
            throw std::runtime_error("a count '" + t + "' is no number");
        return v;
    };
    return {count(0), count(1), count(2)};
}

}  // namespace tc::records
