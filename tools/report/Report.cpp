#include "tools/report/Report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "records/RecordJson.h"
#include "records/Schema.h"
#include "records/Uuid.h"
#include "records/pg/PgSource.h"
#include "records/sqlite/SqliteSource.h"

namespace tc::report {

namespace {

using records::DriftFlag;
using records::LineCapability;
using records::query::kLineOrder;
using records::query::kWhere;
using records::query::lineFaults;
using records::query::number;
using records::query::params;

std::string percent(const std::optional<double>& v, const char* none) {
    if (!v) return none;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", *v * 100.0);
    return buf;
}

std::string fraction(const std::optional<double>& v) {
    if (!v) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", *v);
    return buf;
}

std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csvLine(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) out += (c ? "," : "") + csvField(cells[c]);
    return out + '\n';
}

// Columns as wide as their widest cell; the first `left` columns to the left, the others
// (numbers) to the right.
std::string textTable(const std::vector<std::string>& head,
                      const std::vector<std::vector<std::string>>& table, std::size_t left,
                      const char* gap = "  ") {
    std::vector<std::size_t> width(head.size());
    for (std::size_t c = 0; c < head.size(); ++c) width[c] = head[c].size();
    for (const auto& line : table)
        for (std::size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
    std::string out;
    const auto emit = [&](const std::vector<std::string>& line) {
        std::string l;
        for (std::size_t c = 0; c < line.size(); ++c) {
            const std::string pad(width[c] - line[c].size(), ' ');
            if (c) l += gap;
            l += c < left ? line[c] + pad : pad + line[c];
        }
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out += l + '\n';
    };
    emit(head);
    for (const auto& line : table) emit(line);
    if (table.empty()) out += "(no units)\n";
    return out;
}

std::string lineName(records::Axis axis, int index) {
    return std::string(records::axisWord(axis)) + " " + std::to_string(index);
}

std::string faultsText(const UnitEntry& u) {
    std::string out;
    for (const auto& f : u.faults) {
        if (!out.empty()) out += "; ";
        out += f.kind;
        for (std::size_t i = 0; i < f.lines.size(); ++i)
            out += (i ? ", " : ": ") + lineName(f.lines[i].first, f.lines[i].second);
    }
    return out;
}

std::string number(const char* format, const std::optional<double>& v, const char* none) {
    if (!v) return none;
    char buf[32];
    std::snprintf(buf, sizeof buf, format, *v);
    return buf;
}

bool sameLine(const records::DriftFlag& d, const records::LineCapability& c) {
    return d.model == c.model && d.axis == c.axis && d.index == c.index;
}

// "minimum 6 towards limit: ID ID ..."
std::string driftText(const records::DriftFlag& d, const char* between) {
    std::string out =
        std::string(records::lineEndWord(d.end)) + " " + records::driftRuleWord(d.rule) + ":";
    for (std::size_t i = 0; i < d.unitIds.size(); ++i) out += (i ? between : " ") + d.unitIds[i];
    return out;
}

}  // namespace

std::unique_ptr<Source> openSqlite(const std::string& file) {
    return records::sqlite::openSource(file);
}
std::unique_ptr<Source> openPostgres(const std::string& uri) {
    return records::pg::openSource(uri);
}

std::vector<YieldRow> yieldByDay(Source& s, const Filter& f) {
    // One pass over the day index (day, model, machine, outcome, fault), which holds every
    // column the count needs.
    std::string sql = std::string("SELECT u.day, u.model, u.machine, ") + records::kYieldColumns;
    for (const char* kind : records::kFaultKinds)
        sql += std::string(", sum(CASE WHEN u.fault = '") + kind + "' THEN 1 ELSE 0 END)";
    sql += std::string(" FROM units u") + kWhere +
           " GROUP BY u.day, u.model, u.machine ORDER BY u.day, u.model, u.machine";
    Filter all = f;
    all.outcome.reset();  // a yield is over every outcome
    std::vector<YieldRow> out;
    for (const auto& r : s.query(sql, params(all))) {
        YieldRow y;
        y.day = r[0].value_or("");
        y.model = r[1].value_or("");
        y.machine = r[2].value_or("");
        y.counts = records::yieldFromColumns(r, 3);
        for (std::size_t k = 0; k < records::kFaultKindCount; ++k) y.faults[k] = number(r[6 + k]);
        out.push_back(std::move(y));
    }
    return out;
}

std::string formatYield(const std::vector<YieldRow>& rows, Format f) {
    std::vector<std::string> head = {"day", "model", "machine", "units", "passed"};
    for (const char* kind : records::kFaultKinds) head.emplace_back(kind);
    head.emplace_back("yield %");
    head.emplace_back("first-pass yield %");
    std::vector<std::vector<std::string>> table;
    const char* none = f == Format::Csv ? "" : "-";
    for (const YieldRow& y : rows) {
        std::vector<std::string> line = {y.day, y.model, y.machine, std::to_string(y.counts.units),
                                         std::to_string(y.counts.passed)};
        for (auto n : y.faults) line.push_back(std::to_string(n));
        line.push_back(percent(y.counts.yield(), none));
        line.push_back(percent(y.counts.firstPassYield(), none));
        table.push_back(std::move(line));
    }
    std::string out;
    if (f == Format::Json) {
        out = "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const YieldRow& y = rows[i];
            out += i ? ",\n {" : "\n {";
            out += "\"day\": " + records::jsonString(y.day) +
                   ", \"model\": " + records::jsonString(y.model) +
                   ", \"machine\": " + records::jsonString(y.machine) +
                   ", \"units\": " + std::to_string(y.counts.units) +
                   ", \"passed\": " + std::to_string(y.counts.passed) +
                   ", \"aborted\": " + std::to_string(y.counts.aborted) + ", \"faults\": {";
            for (std::size_t k = 0; k < records::kFaultKindCount; ++k)
                out += (k ? ", " : "") + records::jsonString(records::kFaultKinds[k]) + ": " +
                       std::to_string(y.faults[k]);
            out += "}, \"yield\": " + fraction(y.counts.yield()) +
                   ", \"first_pass_yield\": " + fraction(y.counts.firstPassYield()) + "}";
        }
        out += rows.empty() ? "]\n" : "\n]\n";
        return out;
    }
    if (f == Format::Csv) {
        out = csvLine(head);
        for (const auto& line : table) out += csvLine(line);
        return out;
    }
    // Text, for a terminal of 100 columns: short heads (a legend under the table), model
    // and machine cut to a width (CSV and JSON carry them whole), one space between
    // columns, and a totals row.
    const std::vector<std::string> shortHead = {"day",   "model", "machine", "units", "pass",
                                                "open",  "short", "mhigh",   "mlow",  "rom",
                                                "label", "abort", "error",   "yield%", "1st%"};
    constexpr std::size_t kModelWidth = 10, kMachineWidth = 8;
    const auto cut = [](std::string t, std::size_t n) {
        if (t.size() > n) t = t.substr(0, n - 1) + "~";
        return t;
    };
    for (auto& line : table) {
        line[1] = cut(line[1], kModelWidth);
        line[2] = cut(line[2], kMachineWidth);
    }
    if (!table.empty()) {
        YieldRow total;
        for (const YieldRow& y : rows) {
            total.counts.units += y.counts.units;
            total.counts.passed += y.counts.passed;
            total.counts.aborted += y.counts.aborted;
            for (std::size_t k = 0; k < records::kFaultKindCount; ++k) total.faults[k] += y.faults[k];
        }
        std::vector<std::string> line = {"total", "", "", std::to_string(total.counts.units),
                                         std::to_string(total.counts.passed)};
        for (auto n : total.faults) line.push_back(std::to_string(n));
        line.push_back(percent(total.counts.yield(), none));
        line.push_back(percent(total.counts.firstPassYield(), none));
        table.push_back(std::move(line));
    }
    out = textTable(shortHead, table, 3, " ");
    if (!table.empty())
        out += "mhigh, mlow: minimum too high, maximum too low; abort: aborted; "
               "1st%: first-pass yield %\n";
    return out;
}

std::string formatUnits(const std::vector<UnitEntry>& units, Format f) {
    std::string out;
    if (f == Format::Json) {
        out = "[";
        for (std::size_t i = 0; i < units.size(); ++i) {
            const UnitEntry& u = units[i];
            out += i ? ",\n {" : "\n {";
            out += "\"unit_id\": " + records::jsonString(u.unitId) +
                   ", \"start\": " + records::jsonString(records::isoUtc(u.startUtcMs)) +
                   ", \"start_utc_ms\": " + std::to_string(u.startUtcMs) +
                   ", \"day\": " + records::jsonString(u.day) +
                   ", \"model\": " + records::jsonString(u.model) +
                   ", \"machine\": " + records::jsonString(u.machine) +
                   ", \"outcome\": " + records::jsonString(records::outcomeWord(u.outcome)) +
                   ", \"failing_step\": " +
                   (u.failingStep.empty() ? "null" : records::jsonString(u.failingStep)) +
                   ", \"faults\": [";
            for (std::size_t k = 0; k < u.faults.size(); ++k) {
                out += (k ? ", " : "") + std::string("{\"kind\": ") +
                       records::jsonString(u.faults[k].kind) + ", \"lines\": [";
                for (std::size_t l = 0; l < u.faults[k].lines.size(); ++l)
                    out += (l ? ", " : "") + std::string("{\"axis\": ") +
                           records::jsonString(records::axisWord(u.faults[k].lines[l].first)) +
                           ", \"index\": " + std::to_string(u.faults[k].lines[l].second) + "}";
                out += "]}";
            }
            out += "], \"serial\": " + records::jsonString(u.serial) + "}";
        }
        out += units.empty() ? "]\n" : "\n]\n";
        return out;
    }
    std::vector<std::vector<std::string>> table;
    for (const UnitEntry& u : units)
        table.push_back({u.unitId, records::isoUtc(u.startUtcMs), u.model,
                         records::outcomeWord(u.outcome), u.failingStep, faultsText(u), u.serial});
    if (f == Format::Csv) {
        out = csvLine({"unit_id", "start", "model", "outcome", "failing_step", "faults", "serial"});
        for (const auto& line : table) out += csvLine(line);
        return out;
    }
    return textTable({"unit id", "start", "model", "outcome", "failing step", "faults", "serial"},
                     table, 7);
}

void exportLines(Source& s, const Filter& f, Format format, std::ostream& out) {
    const bool json = format == Format::Json;
    if (json)
        out << '[';
    else
        out << csvLine({"unit_id", "axis", "line", "minimum", "maximum", "minimum_limit",
                        "maximum_limit", "verdict", "faults"});
    bool first = true;
    s.forEach(
        std::string("SELECT l.unit_id, l.axis, l.line_index, l.minimum, l.maximum,"
                    " l.minimum_limit, l.maximum_limit, l.verdict, l.faults FROM units u"
                    " JOIN unit_lines l ON l.unit_id = u.unit_id") +
            kWhere + " ORDER BY u.start_utc_ms, u.unit_id, " + kLineOrder,
        params(f), [&](const records::rows::TextRow& r) {
            const records::LineFaults faults = lineFaults(r[7], r[8]);
            const std::string verdict = records::verdictWord(faults.first());
            if (json) {
                out << (first ? "\n {" : ",\n {") << "\"unit_id\": " << records::jsonString(r[0].value_or(""))
                    << ", \"axis\": " << records::jsonString(r[1].value_or(""))
                    << ", \"line\": " << number(r[2]) << ", \"minimum\": " << number(r[3])
                    << ", \"maximum\": " << number(r[4])
                    << ", \"minimum_limit\": " << number(r[5])
                    << ", \"maximum_limit\": " << number(r[6])
                    << ", \"verdict\": " << records::jsonString(verdict) << ", \"faults\": [";
                bool firstFault = true;
                for (records::LineVerdict v : faults.list()) {
                    out << (firstFault ? "" : ", ") << records::jsonString(records::verdictWord(v));
                    firstFault = false;
                }
                out << "]}";
            } else {
                out << csvLine({r[0].value_or(""), r[1].value_or(""), r[2].value_or(""),
                                r[3].value_or(""), r[4].value_or(""), r[5].value_or(""),
                                r[6].value_or(""), verdict, records::faultsWords(faults)});
            }
            first = false;
            if (!out) throw std::runtime_error("the output cannot be written");
        });
    if (json) out << (first ? "]\n" : "\n]\n");
    out.flush();
}

}  // namespace tc::report

namespace tc::report {

std::string formatCapability(const std::vector<LineCapability>& lines,
                             const std::vector<DriftFlag>& drift, Format f) {
    const char* none = f == Format::Json ? "null" : f == Format::Csv ? "" : "-";
    const bool full = f != Format::Text;
    // Text rounds to what a reader compares; CSV and JSON keep what a double holds.
    const char* const mean = full ? "%.17g" : "%.1f";
    const char* const sigma = full ? "%.17g" : "%.2f";
    const char* const cpk = full ? "%.17g" : "%.2f";
    const auto ends = [&](const LineCapability& c) {
        std::vector<std::string> cells;
        for (const records::EndStats* e : {&c.minimum, &c.maximum}) {
            cells.push_back(number(mean, e->mean, none));
            cells.push_back(number(sigma, e->sigma, none));
            cells.push_back(number(mean, e->limit, none));
            cells.push_back(number(cpk, e->cpk, none));
        }
        return cells;
    };
    std::string out;
    if (f == Format::Json) {
        out = "[";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const LineCapability& c = lines[i];
            const auto cells = ends(c);
            out += i ? ",\n {" : "\n {";
            out += "\"model\": " + records::jsonString(c.model) +
                   ", \"axis\": " + records::jsonString(records::axisWord(c.axis)) +
                   ", \"line\": " + std::to_string(c.index) +
                   ", \"units\": " + std::to_string(c.units);
            for (std::size_t e = 0; e < 2; ++e)
                out += std::string(", \"") + (e ? "maximum" : "minimum") +
                       "\": {\"mean\": " + cells[4 * e] + ", \"sigma\": " + cells[4 * e + 1] +
                       ", \"limit\": " + cells[4 * e + 2] + ", \"cpk\": " + cells[4 * e + 3] + "}";
            out += ", \"cpk\": " + number(cpk, c.cpk(), none) + ", \"drift\": [";
            bool first = true;
            for (const DriftFlag& d : drift) {
                if (!sameLine(d, c)) continue;
                out += std::string(first ? "" : ", ") +
                       "{\"end\": " + records::jsonString(records::lineEndWord(d.end)) +
                       ", \"rule\": " + records::jsonString(records::driftRuleWord(d.rule)) +
                       ", \"unit_ids\": [";
                for (std::size_t k = 0; k < d.unitIds.size(); ++k)
                    out += (k ? ", " : "") + records::jsonString(d.unitIds[k]);
                out += "]}";
                first = false;
            }
            out += "]}";
        }
        out += lines.empty() ? "]\n" : "\n]\n";
        return out;
    }
    if (f == Format::Csv) {
        out = csvLine({"model", "axis", "line", "units", "minimum_mean", "minimum_sigma",
                       "minimum_limit", "minimum_cpk", "maximum_mean", "maximum_sigma",
                       "maximum_limit", "maximum_cpk", "cpk", "drift"});
        for (const LineCapability& c : lines) {
            std::vector<std::string> cells = {c.model, records::axisWord(c.axis),
                                              std::to_string(c.index), std::to_string(c.units)};
            for (auto& cell : ends(c)) cells.push_back(std::move(cell));
            cells.push_back(number(cpk, c.cpk(), none));
            std::string flags;
            for (const DriftFlag& d : drift)
                if (sameLine(d, c)) flags += (flags.empty() ? "" : "; ") + driftText(d, " ");
            cells.push_back(flags);
            out += csvLine(cells);
        }
        return out;
    }
    // Text for a terminal of 100 columns: the model cut to a width, then each drift flag
    // with its units, two unit ids a line.
    constexpr std::size_t kModelWidth = 12;
    std::vector<std::vector<std::string>> table;
    for (const LineCapability& c : lines) {
        std::string model = c.model;
        if (model.size() > kModelWidth) model = model.substr(0, kModelWidth - 1) + "~";
        std::vector<std::string> cells = {model, lineName(c.axis, c.index),
                                          std::to_string(c.units)};
        for (auto& cell : ends(c)) cells.push_back(std::move(cell));
        cells.push_back(std::any_of(drift.begin(), drift.end(),
                                    [&](const DriftFlag& d) { return sameLine(d, c); })
                            ? "drift"
                            : "");
        table.push_back(std::move(cells));
    }
    out = textTable({"model", "line", "units", "min mean", "sd", "limit", "Cpk", "max mean", "sd",
                     "limit", "Cpk", ""},
                    table, 2, " ");
    if (table.empty()) return out;
    out += "sd: standard deviation of the margins to each unit's limit; Cpk: mean margin / 3 sd\n";
    if (drift.empty()) return out;
    out += "\ndrift (the last units of each line against the period's mean and sd):\n";
    for (const DriftFlag& d : drift) {
        out += d.model + " " + lineName(d.axis, d.index) + " " + records::lineEndWord(d.end) +
               ": " + records::driftRuleWord(d.rule) + ", " + std::to_string(d.unitIds.size()) +
               (d.unitIds.size() == 1 ? " unit\n" : " units\n");
        for (std::size_t k = 0; k < d.unitIds.size(); k += 2)
            out += "  " + d.unitIds[k] + (k + 1 < d.unitIds.size() ? "  " + d.unitIds[k + 1] : "") +
                   "\n";
    }
    return out;
}

}  // namespace tc::report
