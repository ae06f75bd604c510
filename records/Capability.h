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

// The statistics of one line from its samples (model, axis and index as given).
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
};
// The breaches of the rules in a sequence of one end's values, oldest first, with the
// period's mean and σ; `limitAbove` when the limit lies above the values (a minimum's), so
// that rising values move towards it. Each breach is given once, at the sample that
// completes it, with the samples that make it up.
std::vector<RuleBreach> runRuleBreaches(const std::vector<double>& values, double mean, double sigma,
                                        bool limitAbove);

// A line that drifts: its model, axis, index and end, the rule, and the units that broke it.
struct DriftFlag {
    std::string model;
    Axis axis = Axis::Row;
    int index = 0;
    LineEnd end = LineEnd::Minimum;
    DriftRule rule = DriftRule::BeyondThreeSigma;
    std::vector<std::string> unitIds;
};

// Every line of the units a filter selects (outcome ignored: a capability is over every
// unit that was measured), grouped by model, axis and index; the lowest Cpk first (lines
// with no Cpk last).
std::vector<LineCapability> capabilityByLine(Source& s, const Filter& f);
// The drift flags of the same lines, over the same units, oldest unit first in each.
std::vector<DriftFlag> driftByLine(Source& s, const Filter& f);
// One line's samples over the filter's units (give the filter a model), oldest first; at most `last` of the newest
// when `last` > 0 (a chart of a line's recent values).
std::vector<LineSample> lineSamples(Source& s, const Filter& f, Axis axis, int index,
                                    std::size_t last = 0);

}  // namespace tc::records
