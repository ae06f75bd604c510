#include "tools/report/Report.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "records/RecordJson.h"
#include "records/Uuid.h"
#include "records/pg/PgConnection.h"
#include "records/sqlite/RecordDb.h"

namespace tc::report {

namespace {

class SqliteSource final : public Source {
public:
    explicit SqliteSource(const std::string& file) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            throw std::runtime_error(file + ": no records (the file is not there)");
        try {
            db_ = open(file);
            if (records::sqlite::schemaVersion(db_) < 2)
                throw std::runtime_error(
                    file + ": an older records.db; run touchcal once to bring it up to date");
        } catch (const records::sqlite::SqliteError& e) {
            throw std::runtime_error(e.what());
        }
    }
    std::vector<records::rows::TextRow> query(const std::string& sql,
                                              const std::vector<std::string>& params) override {
        try {
            auto s = db_.prepare(sql);
            for (std::size_t i = 0; i < params.size(); ++i)
                s.bind(int(i) + 1, std::string_view(params[i]));
            std::vector<records::rows::TextRow> out;
            while (s.step()) {
                records::rows::TextRow row;
                for (int c = 0; c < s.columns(); ++c)
                    row.push_back(s.isNull(c) ? std::nullopt
                                              : std::optional<std::string>(s.text(c)));
                out.push_back(std::move(row));
            }
            return out;
        } catch (const records::sqlite::SqliteError& e) {
            throw std::runtime_error(e.what());
        }
    }

private:
    static records::sqlite::Db open(const std::string& file) {
        try {
            return records::sqlite::openRecordDb(file, /*readOnly=*/true);
        } catch (const records::sqlite::SqliteError&) {
            // Reading a store in WAL mode needs its shared-memory file, which a reader who
            // may not write the folder cannot make ("attempt to write a readonly
            // database"). Nothing writes the file then but touchcal, which would have made
            // it: the file is read as it stands, without its log or a lock.
            const std::filesystem::path folder = std::filesystem::path(file).parent_path();
            if (::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0) throw;
            records::sqlite::Db db(file, /*create=*/false, /*readOnly=*/true, /*immutable=*/true);
            records::sqlite::schemaVersion(db);
            return db;
        }
    }
    records::sqlite::Db db_;
};

class PgSource final : public Source {
public:
    explicit PgSource(const std::string& uri) try : c_(uri) {
    } catch (const records::pg::PgError& e) {
        throw std::runtime_error("the central store " + records::pg::uriForLog(uri) + ": " +
                                 e.what());
    }
    std::vector<records::rows::TextRow> query(const std::string& sql,
                                              const std::vector<std::string>& params) override {
        try {
            return c_.query(sql, params);
        } catch (const records::pg::PgError& e) {
            throw std::runtime_error(e.what());
        }
    }

private:
    records::pg::PgConnection c_;
};

std::int64_t number(const std::optional<std::string>& t) {
    return t ? std::stoll(*t) : 0;
}

std::string percent(double v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", v * 100.0);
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

}  // namespace

std::unique_ptr<Source> openSqlite(const std::string& file) {
    return std::make_unique<SqliteSource>(file);
}
std::unique_ptr<Source> openPostgres(const std::string& uri) {
    return std::make_unique<PgSource>(uri);
}

double YieldRow::yield() const {
    const std::int64_t judged = units - faults[6];
    return judged > 0 ? double(passed) / double(judged) : 0.0;
}
double YieldRow::firstPassYield() const {
    return units > 0 ? double(passed) / double(units) : 0.0;
}

bool isDay(const std::string& t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    const int month = std::stoi(t.substr(5, 2)), day = std::stoi(t.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::vector<YieldRow> yieldByDay(Source& s, const std::string& since, const std::string& until) {
    // One pass over the day index (day, model, machine, outcome, fault), which holds every
    // column the count needs.
    std::string sql =
        "SELECT day, model, machine, count(*),"
        " sum(CASE WHEN outcome = 'PASS' THEN 1 ELSE 0 END)";
    for (const char* kind : records::kFaultKinds)
        sql += std::string(", sum(CASE WHEN fault = '") + kind + "' THEN 1 ELSE 0 END)";
    sql += " FROM units WHERE day >= $1 AND day <= $2 GROUP BY day, model, machine"
           " ORDER BY day, model, machine";
    std::vector<YieldRow> out;
    for (const auto& r : s.query(sql, {since.empty() ? "0000-00-00" : since,
                                       until.empty() ? "9999-99-99" : until})) {
        YieldRow y;
        y.day = r[0].value_or("");
        y.model = r[1].value_or("");
        y.machine = r[2].value_or("");
        y.units = number(r[3]);
        y.passed = number(r[4]);
        for (std::size_t k = 0; k < 8; ++k) y.faults[k] = number(r[5 + k]);
        out.push_back(std::move(y));
    }
    return out;
}

std::vector<records::UnitRecord> unitsOf(Source& s, const std::string& key) {
    std::vector<std::string> ids;
    if (records::isUuid(key)) {
        ids.push_back(key);
    } else {
        for (const auto& r : s.query(records::rows::kSelectUnitsOfSerial, {key}))
            if (r[0]) ids.push_back(*r[0]);
    }
    std::vector<records::UnitRecord> out;
    for (const auto& id : ids) {
        const auto unit = s.query(records::rows::kSelectUnit, {id});
        if (unit.empty()) continue;
        out.push_back(records::rows::unitFromRows(unit[0],
                                                  s.query(records::rows::kSelectLines, {id}),
                                                  s.query(records::rows::kSelectCorners, {id}),
                                                  s.query(records::rows::kSelectCommands, {id})));
    }
    return out;
}

std::string formatYield(const std::vector<YieldRow>& rows, Format f) {
    const std::vector<std::string> head = {"day",  "model", "machine", "units", "passed",
                                           "open", "short", "below minimum", "above maximum",
                                           "rom",  "label", "aborted", "error", "yield %",
                                           "first-pass yield %"};
    std::vector<std::vector<std::string>> table;
    for (const YieldRow& y : rows) {
        std::vector<std::string> line = {y.day, y.model, y.machine, std::to_string(y.units),
                                         std::to_string(y.passed)};
        for (auto n : y.faults) line.push_back(std::to_string(n));
        line.push_back(percent(y.yield()));
        line.push_back(percent(y.firstPassYield()));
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
                   ", \"units\": " + std::to_string(y.units) +
                   ", \"passed\": " + std::to_string(y.passed) + ", \"faults\": {";
            for (std::size_t k = 0; k < 8; ++k)
                out += (k ? ", " : "") + records::jsonString(records::kFaultKinds[k]) + ": " +
                       std::to_string(y.faults[k]);
            out += "}, \"yield\": " + percent(y.yield()) +
                   ", \"first_pass_yield\": " + percent(y.firstPassYield()) + "}";
        }
        out += rows.empty() ? "]\n" : "\n]\n";
        return out;
    }
    if (f == Format::Csv) {
        for (std::size_t c = 0; c < head.size(); ++c) out += (c ? "," : "") + csvField(head[c]);
        out += '\n';
        for (const auto& line : table) {
            for (std::size_t c = 0; c < line.size(); ++c)
                out += (c ? "," : "") + csvField(line[c]);
            out += '\n';
        }
        return out;
    }
    // Text, for a terminal of 100 columns: short heads (a legend under the table), model
    // and machine cut to a width (CSV and JSON carry them whole), columns as wide as their
    // widest cell, numbers to the right, and a totals row.
    const std::vector<std::string> shortHead = {"day",   "model", "machine", "units",  "pass",
                                                "open",  "short", "bmin",    "amax",   "rom",
                                                "label", "abort", "error",   "yield%", "1st%"};
    constexpr std::size_t kModelWidth = 10, kMachineWidth = 8;
    const auto cut = [](std::string s, std::size_t n) {
        if (s.size() > n) s = s.substr(0, n - 1) + "~";
        return s;
    };
    for (auto& line : table) {
        line[1] = cut(line[1], kModelWidth);
        line[2] = cut(line[2], kMachineWidth);
    }
    if (!table.empty()) {
        YieldRow total;
        for (const YieldRow& y : rows) {
            total.units += y.units;
            total.passed += y.passed;
            for (std::size_t k = 0; k < 8; ++k) total.faults[k] += y.faults[k];
        }
        std::vector<std::string> line = {"total", "", "", std::to_string(total.units),
                                         std::to_string(total.passed)};
        for (auto n : total.faults) line.push_back(std::to_string(n));
        line.push_back(percent(total.yield()));
        line.push_back(percent(total.firstPassYield()));
        table.push_back(std::move(line));
    }
    std::vector<std::size_t> width(shortHead.size());
    for (std::size_t c = 0; c < shortHead.size(); ++c) width[c] = shortHead[c].size();
    for (const auto& line : table)
        for (std::size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
    const auto emit = [&](const std::vector<std::string>& line) {
        std::string l;
        for (std::size_t c = 0; c < line.size(); ++c) {
            const std::string pad(width[c] - line[c].size(), ' ');
            if (c) l += ' ';
            l += c < 3 ? line[c] + pad : pad + line[c];
        }
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out += l + '\n';
    };
    emit(shortHead);
    for (const auto& line : table) emit(line);
    if (table.empty()) {
        out += "(no units)\n";
        return out;
    }
    out += "bmin, amax: below minimum, above maximum; abort: aborted; 1st%: first-pass yield %\n";
    return out;
}

}  // namespace tc::report
