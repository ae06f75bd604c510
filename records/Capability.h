// How capable each line of a model is, and whether it drifts: the minimum of a line is held
// to the controller's reference / 4 from above, its maximum to 3 / 4 of it from below. A
// line whose values sit close to their limit, or move towards it unit after unit, fails
// soon; these say so before it does.
//
// The statistics are plain functions over a line's samples; the queries read the samples
// from any store (records.db, the central store) with the same SQL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/Query.h"
#include "records/UnitRecord.h"

namespace tc::records {

// Which of a line's two values: its minimum (limit above it) or its maximum (limit below).
enum class LineEnd { Minimum, Maximum };
const char* lineEndWord(LineEnd e);  // "minimum", "maximum"

// One unit's values of one line, as recorded (the limits are the unit's own, from the
// reference the controller gave that unit).
struct LineSample {
    std::string unitId;
    std::int64_t startUtcMs = 0;
    std::uint16_t minimum = 0;
    std::uint16_t maximum = 0;
    std::uint16_t minimumLimit = 0;
    std::uint16_t maximumLimit = 0;
};

// Mean and standard deviation of one end of a line over a period, and its one-sided
// capability against its limit: Cpk = distance of the mean from the limit (on the good
// side; negative beyond it) / 3σ. No Cpk with fewer than two samples or no spread.
//
// Each unit is held to its own limit (the reference its controller gave), so the spread is
// that of each unit's margin to its own limit (the minimum's limit - minimum, the maximum -
// its limit), the sample standard deviation (n - 1). With one reference for every unit
// this is the spread of the values themselves; a reference that changed within the period
// does not pass for process spread. `mean` and `limit` are the plain means, so that
// `limit - mean` (`mean - limit` for a maximum) is the mean margin and Cpk is it over 3σ.
struct EndStats {
    double mean = 0;
    double sigma = 0;
    double limit = 0;  // the mean of the units' limits
    std::optional<double> cpk;
};

struct LineCapability {
    std::string model;
    Axis axis = Axis::Row;
    int index = 0;
    std::int64_t units = 0;
    EndStats minimum;
    EndStats maximum;
    // The lower of the two ends' Cpk, and which end it is; none when neither has one.
    std::optional<double> cpk() const;
    LineEnd weakerEnd() const;
};

// The statistics of one line from its samples (model, axis and index as given); the same
// figures the queries work out in SQL, to the last bit.
LineCapability lineCapability(const std::string& model, Axis axis, int index,
                              const std::vector<LineSample>& samples);

// The run rules a line's end is watched with, against the period's mean and σ of that end.
enum class DriftRule {
    BeyondThreeSigma,  // one value more than 3σ from the mean
    EightOnOneSide,    // eight in a row on one side of the mean
    SixTowardsLimit,   // six in a row each closer to the limit than the one before
};
const char* driftRuleWord(DriftRule r);  // "beyond 3 sigma", "8 on one side", "6 towards limit"

// One breach of a rule: the samples (by their place in the sequence given) that broke it.
struct RuleBreach {
    DriftRule rule = DriftRule::BeyondThreeSigma;
    std::vector<std::size_t> at;
    bool operator==(const RuleBreach&) const = default;
};
// The breaches of the rules in a sequence of one end's values, oldest first, with the
// period's mean and σ; `limitAbove` when the limit lies above the values (a minimum's), so
// that rising values move towards it. A value beyond 3σ (either side) is a breach of its
// own; a run on one side of the mean (a value on the mean ends it) or towards the limit (a
// value that is not strictly closer ends it) is one breach once it is long enough, with
// every sample of the run, however long it goes on. In the order they are completed; no
// rule with a σ of 0 (nothing to measure a value against).
std::vector<RuleBreach> runRuleBreaches(const std::vector<double>& values, double mean,
                                        double sigma, bool limitAbove);

// A line that drifts: its model, axis, index and end, the rule, and the units that broke it.
struct DriftFlag {
    std::string model;
    Axis axis = Axis::Row;
    int index = 0;
    LineEnd end = LineEnd::Minimum;
    DriftRule rule = DriftRule::BeyondThreeSigma;
    std::vector<std::string> unitIds;
};

// A line found open or short in a unit has no extremes that measure the process (its
// contact failed, not its film): it is left out of every figure here for that unit, and so
// are units with no lines (they ended before a measurement).
//
// Every line of the units a filter selects (outcome ignored: a capability is over every
// unit that was measured), grouped by model, axis and index; the lowest Cpk first (lines
// with no Cpk last). Read from the line sums each production day keeps (line_sums): a few
// rows a day, whatever the number of units.
std::vector<LineCapability> capabilityByLine(Source& s, const Filter& f);
// The same figures summed from every line row of the period's units: what the line sums must
// always equal (a check of them), and the way to read a store whose rows were written
// around the records' own inserts. Its time grows with the units (tens of seconds for a
// million).
std::vector<LineCapability> capabilityByLineFromRows(Source& s, const Filter& f);
// The drift flags of the same lines, each line by its samples among the last `last` units
// of its model that the filter selects, against the period's mean and σ; by model, line
// and end, oldest unit first in each. A unit held to another reference is moved by the
// difference of its limit from the period's mean limit (its margin is what is watched).
inline constexpr std::size_t kDriftUnits = 25;
std::vector<DriftFlag> driftByLine(Source& s, const Filter& f, std::size_t last = kDriftUnits);
// The same with the lines' figures over the same filter at hand (capabilityByLine's), so that
// a reader that shows both sums the lines once.
std::vector<DriftFlag> driftByLine(Source& s, const Filter& f,
                                   const std::vector<LineCapability>& lines,
                                   std::size_t last = kDriftUnits);
// One line's samples over the filter's units (give the filter a model), oldest first; at most
// `last` of the newest when `last` > 0 (a chart of a line's recent values).
std::vector<LineSample> lineSamples(Source& s, const Filter& f, Axis axis, int index,
                                    std::size_t last = 0);

}  // namespace tc::records
