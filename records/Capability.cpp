#include "records/Capability.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>

namespace tc::records {

namespace {

using query::kWhere;
using query::number;

// A line found open or short has no extremes that measure the process. Its verdict is the
// first of its faults, and these two come first, so the verdict alone says it.
const char* const kMeasured = " AND l.verdict NOT IN ('open', 'short')";

// The sums one end's figures are made of, all whole numbers: the stores add them up
// exactly (SQLite's 64-bit integers, PostgreSQL's numeric), so records.db, the central
// store and a list of samples give the same figures to the last bit.
struct EndSums {
    std::int64_t n = 0;
    std::int64_t values = 0;
    std::int64_t limits = 0;
    std::int64_t squaredMargins = 0;

    void add(std::int64_t value, std::int64_t limit, bool limitAbove) {
        const std::int64_t margin = limitAbove ? limit - value : value - limit;
        ++n;
        values += value;
        limits += limit;
        squaredMargins += margin * margin;
    }

    EndStats stats(bool limitAbove) const {
        EndStats e;
        if (n == 0) return e;
        e.mean = double(values) / double(n);
        e.limit = double(limits) / double(n);
        const std::int64_t margins = limitAbove ? limits - values : values - limits;
        // n Σm² - (Σm)², exactly: the variance without the cancellation of the naive sum.
        const __int128 spread = __int128(n) * squaredMargins - __int128(margins) * margins;
        if (n < 2 || spread <= 0) return e;
        e.sigma = std::sqrt(double(spread) / (double(n) * double(n - 1)));
        e.cpk = double(margins) / double(n) / (3.0 * e.sigma);
        return e;
    }
};

// SQL for the sums of both ends, the columns EndSums reads back (count first).
const char* const kSumColumns =
    "count(*), sum(l.minimum), sum(l.minimum_limit),"
    " sum(CAST(l.minimum_limit - l.minimum AS BIGINT) * (l.minimum_limit - l.minimum)),"
    " sum(l.maximum), sum(l.maximum_limit),"
    " sum(CAST(l.maximum - l.maximum_limit AS BIGINT) * (l.maximum - l.maximum_limit))";

// A line's axis and index as one whole number: rows from 0, columns from kLineKeyAxis, an
// axis that is neither word from twice that; a model's lines take kLineKeyModel numbers.
constexpr std::int64_t kLineKeyAxis = 1 << 20;
constexpr std::int64_t kLineKeyModel = 4 * kLineKeyAxis;
const char* const kLineKey =
    "(CASE l.axis WHEN 'row' THEN 0 WHEN 'column' THEN 1048576 ELSE 2097152 END"
    " + l.line_index)";
static_assert(kLineKeyAxis == 1048576);

Axis axisOf(const std::optional<std::string>& word) {
    const auto a = axisFromWord(word.value_or(""));
    if (!a) throw std::runtime_error("axis '" + word.value_or("") + "' is not known");
    return *a;
}

std::uint16_t value16(const std::optional<std::string>& t) {
    const std::int64_t v = number(t);
    if (v < 0 || v > 0xFFFF) throw std::runtime_error(std::to_string(v) + " is no line value");
    return std::uint16_t(v);
}

// Rows before columns, each in index order, as the window and the stores name them.
auto lineKey(const std::string& model, Axis axis, int index) {
    return std::make_tuple(model, int(axis), index);
}

// The columns of a sample, from `first` on: unit id, start, minimum, maximum, both limits.
const char* const kSampleColumns =
    "u.unit_id, u.start_utc_ms, l.minimum, l.maximum, l.minimum_limit, l.maximum_limit";

LineSample sampleFrom(const rows::TextRow& r, std::size_t first) {
    LineSample s;
    s.unitId = r[first].value_or("");
    s.startUtcMs = number(r[first + 1]);
    s.minimum = value16(r[first + 2]);
    s.maximum = value16(r[first + 3]);
    s.minimumLimit = value16(r[first + 4]);
    s.maximumLimit = value16(r[first + 5]);
    return s;
}

// Every unit of a filter, whatever its outcome.
Filter everyOutcome(Filter f) {
    f.outcome.reset();
    return f;
}

// The lowest Cpk first, lines with no Cpk last, then by model and line.
void sortByCpk(std::vector<LineCapability>& out) {
    std::sort(out.begin(), out.end(), [](const LineCapability& a, const LineCapability& b) {
        const auto ca = a.cpk(), cb = b.cpk();
        if (ca.has_value() != cb.has_value()) return ca.has_value();
        if (ca && *ca != *cb) return *ca < *cb;
        return lineKey(a.model, a.axis, a.index) < lineKey(b.model, b.axis, b.index);
    });
}

}  // namespace

const char* lineEndWord(LineEnd e) {
    return e == LineEnd::Minimum ? "minimum" : "maximum";
}

const char* driftRuleWord(DriftRule r) {
    switch (r) {
        case DriftRule::BeyondThreeSigma:
            return "beyond 3 sigma";
        case DriftRule::EightOnOneSide:
            return "8 on one side";
        case DriftRule::SixTowardsLimit:
            return "6 towards limit";
    }
    return "";
}

std::optional<double> LineCapability::cpk() const {
    if (minimum.cpk && maximum.cpk) return std::min(*minimum.cpk, *maximum.cpk);
    return minimum.cpk ? minimum.cpk : maximum.cpk;
}

LineEnd LineCapability::weakerEnd() const {
    if (!minimum.cpk) return maximum.cpk ? LineEnd::Maximum : LineEnd::Minimum;
    if (!maximum.cpk) return LineEnd::Minimum;
    return *maximum.cpk < *minimum.cpk ? LineEnd::Maximum : LineEnd::Minimum;
}

LineCapability lineCapability(const std::string& model, Axis axis, int index,
                              const std::vector<LineSample>& samples) {
    EndSums low, high;
    for (const LineSample& s : samples) {
        low.add(s.minimum, s.minimumLimit, true);
        high.add(s.maximum, s.maximumLimit, false);
    }
    LineCapability c;
    c.model = model;
    c.axis = axis;
    c.index = index;
    c.units = std::int64_t(samples.size());
    c.minimum = low.stats(true);
    c.maximum = high.stats(false);
    return c;
}

std::vector<RuleBreach> runRuleBreaches(const std::vector<double>& values, double mean,
                                        double sigma, bool limitAbove) {
    std::vector<RuleBreach> out;
    if (!(sigma > 0)) return out;
    constexpr std::size_t kOneSide = 8, kTowards = 6;
    // The runs going on: where each began, and its breach in `out` once it is one.
    std::size_t sideStart = 0, towardsStart = 0;
    int side = 0;
    std::optional<std::size_t> sideBreach, towardsBreach;
    const auto extend = [&](std::optional<std::size_t>& breach, DriftRule rule, std::size_t start,
                            std::size_t i, std::size_t length) {
        if (breach) {
            out[*breach].at.push_back(i);
        } else if (i + 1 - start >= length) {
            RuleBreach b{rule, {}};
            for (std::size_t k = start; k <= i; ++k) b.at.push_back(k);
            breach = out.size();
            out.push_back(std::move(b));
        }
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (std::abs(v - mean) > 3.0 * sigma) out.push_back({DriftRule::BeyondThreeSigma, {i}});

        const int s = v > mean ? 1 : v < mean ? -1 : 0;
        if (s != side || s == 0) {
            side = s;
            sideStart = i;
            sideBreach.reset();
        }
        if (s != 0) extend(sideBreach, DriftRule::EightOnOneSide, sideStart, i, kOneSide);

        const bool towards = i > 0 && (limitAbove ? v > values[i - 1] : v < values[i - 1]);
        if (!towards) {
            towardsStart = i;
            towardsBreach.reset();
        } else {
            extend(towardsBreach, DriftRule::SixTowardsLimit, towardsStart, i, kTowards);
        }
    }
    return out;
}

std::vector<LineCapability> capabilityByLine(Source& s, const Filter& f) {
    // The sums each day keeps of its lines, added up over the period's days: a few rows a
    // day and line, whatever the number of units. The outcome is not in them (every unit
    // measured counts); a line whose units were all taken out again has a count of 0.
    const auto p = query::params(f);
    std::vector<LineCapability> out;
    for (const auto& r :
         s.query("SELECT model, axis, line_index, sum(units), sum(minimum_sum),"
                 " sum(minimum_limit_sum), sum(minimum_squares), sum(maximum_sum),"
                 " sum(maximum_limit_sum), sum(maximum_squares) FROM line_sums"
                 " WHERE day >= $1 AND day <= $2 AND ($3 = '' OR model = $3)"
                 " GROUP BY model, axis, line_index HAVING sum(units) > 0",
                 {p[0], p[1], p[2]})) {
        LineCapability c;
        c.model = r[0].value_or("");
        c.axis = axisOf(r[1]);
        c.index = int(number(r[2]));
        c.units = number(r[3]);
        EndSums low{c.units, number(r[4]), number(r[5]), number(r[6])};
        EndSums high{c.units, number(r[7]), number(r[8]), number(r[9])};
        c.minimum = low.stats(true);
        c.maximum = high.stats(false);
        out.push_back(std::move(c));
    }
    sortByCpk(out);
    return out;
}

std::vector<LineCapability> capabilityByLineFromRows(Source& s, const Filter& f) {
    // One pass over the lines of the filter's units, summed in the store: a million units'
    // lines never leave it. The lines are grouped by one whole number, the model's place in
    // the list and the line's axis and index: a store that sorts to group (SQLite) sorts
    // whole numbers several times faster than a model's text beside an axis word. Models
    // go eight at a time, so that the number is worked out from a short list.
    const Filter all = everyOutcome(f);
    std::vector<std::string> models;
    for (const auto& r :
         s.query(std::string("SELECT DISTINCT u.model FROM units u") + kWhere + " ORDER BY u.model",
                 query::params(all)))
        models.push_back(r[0].value_or(""));
    constexpr std::size_t kModelsAtOnce = 8;
    std::vector<LineCapability> out;
    for (std::size_t first = 0; first < models.size(); first += kModelsAtOnce) {
        const std::size_t count = std::min(kModelsAtOnce, models.size() - first);
        auto p = query::params(all);
        std::string key = "(CASE u.model", in;
        for (std::size_t m = 0; m < count; ++m) {
            const std::string param = "$" + std::to_string(5 + m);
            key += " WHEN " + param + " THEN " + std::to_string(std::int64_t(m) * kLineKeyModel);
            in += (m ? ", " : "") + param;
            p.push_back(models[first + m]);
        }
        key += " END + " + std::string(kLineKey) + ")";
        // The units first: SQLite numbers the parameters as they first come in the text.
        for (const auto& r : s.query(std::string("WITH chosen AS (SELECT u.unit_id, u.model FROM"
                                                 " units u") +
                                         kWhere + " AND u.model IN (" + in + ")) SELECT " + key +
                                         ", " + kSumColumns +
                                         " FROM chosen u JOIN unit_lines l ON l.unit_id ="
                                         " u.unit_id WHERE 1 = 1" +
                                         kMeasured + " GROUP BY " + key,
                                     p)) {
            const std::int64_t k = number(r[0]);
            const std::size_t m = std::size_t(k / kLineKeyModel);
            const std::int64_t line = k % kLineKeyModel;
            if (k < 0 || m >= count || line >= 2 * kLineKeyAxis)
                throw std::runtime_error("a line of the records has an unknown axis");
            LineCapability c;
            c.model = models[first + m];
            c.axis = line < kLineKeyAxis ? Axis::Row : Axis::Column;
            c.index = int(line % kLineKeyAxis);
            c.units = number(r[1]);
            EndSums low{c.units, number(r[2]), number(r[3]), number(r[4])};
            EndSums high{c.units, number(r[5]), number(r[6]), number(r[7])};
            c.minimum = low.stats(true);
            c.maximum = high.stats(false);
            out.push_back(std::move(c));
        }
    }
    sortByCpk(out);
    return out;
}

std::vector<DriftFlag> driftByLine(Source& s, const Filter& f, std::size_t last) {
    return driftByLine(s, f, capabilityByLine(s, f), last);
}

std::vector<DriftFlag> driftByLine(Source& s, const Filter& f,
                                   const std::vector<LineCapability>& period, std::size_t last) {
    // The period's figures of every line, then, model by model, the lines of its last units
    // only: the rules watch where a line is going now.
    std::map<std::tuple<std::string, int, int>, const LineCapability*> lines;
    std::vector<std::string> models;
    for (const auto& c : period) {
        if (std::find(models.begin(), models.end(), c.model) == models.end())
            models.push_back(c.model);
        lines.emplace(lineKey(c.model, c.axis, c.index), &c);
    }
    std::sort(models.begin(), models.end());
    std::vector<DriftFlag> out;
    if (last == 0) return out;
    for (const std::string& model : models) {
        Filter one = everyOutcome(f);
        one.model = model;
        std::map<std::tuple<std::string, int, int>, std::vector<LineSample>> samples;
        // The last units first (a top-N of the units alone), then their lines by their key.
        s.forEach(std::string("SELECT l.axis, l.line_index, ") + kSampleColumns +
                      " FROM (SELECT u.unit_id, u.start_utc_ms FROM units u" + kWhere +
                      " ORDER BY u.start_utc_ms DESC, u.unit_id DESC LIMIT " +
                      std::to_string(last) +
                      ") u JOIN unit_lines l ON l.unit_id = u.unit_id WHERE 1 = 1" + kMeasured +
                      " ORDER BY u.start_utc_ms, u.unit_id",
                  query::params(one), [&](const rows::TextRow& r) {
                      samples[lineKey(model, axisOf(r[0]), int(number(r[1])))].push_back(
                          sampleFrom(r, 2));
                  });
        for (const auto& [key, seq] : samples) {
            const auto it = lines.find(key);
            if (it == lines.end()) continue;
            const LineCapability& c = *it->second;
            for (LineEnd end : {LineEnd::Minimum, LineEnd::Maximum}) {
                const bool low = end == LineEnd::Minimum;
                const EndStats& e = low ? c.minimum : c.maximum;
                // Each unit's value as far from the period's mean limit as it was from its
                // own: its margin is what is watched.
                std::vector<double> values;
                for (const LineSample& x : seq)
                    values.push_back(low ? x.minimum + (e.limit - x.minimumLimit)
                                         : x.maximum + (e.limit - x.maximumLimit));
                for (const RuleBreach& b : runRuleBreaches(values, e.mean, e.sigma, low)) {
                    DriftFlag flag{c.model, c.axis, c.index, end, b.rule, {}};
                    for (std::size_t k : b.at) flag.unitIds.push_back(seq[k].unitId);
                    out.push_back(std::move(flag));
                }
            }
        }
    }
    return out;
}

std::vector<LineSample> lineSamples(Source& s, const Filter& f, Axis axis, int index,
                                    std::size_t last) {
    auto p = query::params(everyOutcome(f));
    p.push_back(axisWord(axis));
    p.push_back(std::to_string(index));
    std::vector<LineSample> out;
    s.forEach(std::string("SELECT ") + kSampleColumns +
                  " FROM units u JOIN unit_lines l ON l.unit_id = u.unit_id" + kWhere + kMeasured +
                  " AND l.axis = $5 AND l.line_index = $6" +
                  " ORDER BY u.start_utc_ms DESC, u.unit_id DESC" +
                  (last > 0 ? " LIMIT " + std::to_string(last) : std::string()),
              p, [&](const rows::TextRow& r) { out.push_back(sampleFrom(r, 0)); });
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace tc::records
