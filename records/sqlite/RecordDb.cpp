#include "records/sqlite/RecordDb.h"

#include <algorithm>

#include <chrono>
#include <thread>
#include <variant>

#include "records/RecordRows.h"
#include "records/Schema.h"

namespace tc::records::sqlite {

namespace {

constexpr auto kBusyWait = std::chrono::milliseconds(2000);

// Turns the file to WAL once. The switch needs the file to itself for a moment, and SQLite
// does not wait for that (no busy handler there): a second connection opening a new file
// at the same moment is waited for here, as long as any other lock would be.
void useWal(Db& db) {
    const auto end = std::chrono::steady_clock::now() + kBusyWait;
    for (;;) {
        try {
            db.exec("PRAGMA journal_mode = WAL");
            return;
        } catch (const SqliteError& e) {
            if (e.code() != SQLITE_BUSY || std::chrono::steady_clock::now() > end) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void bindRow(Stmt& s, const rows::Row& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int at = int(i) + 1;
        if (const auto* n = std::get_if<std::int64_t>(&row[i])) s.bind(at, *n);
        else if (const auto* t = std::get_if<std::string>(&row[i])) s.bind(at, std::string_view(*t));
        else s.bindNull(at);
    }
}

}  // namespace

int schemaVersion(const Db& db) {
    return int(db.scalar("PRAGMA user_version"));
}

void migrateTo(Db& db, int version) {
    const auto steps = schema::sqliteMigrations();
    for (;;) {
        // The version is read inside the write transaction: a second connection opening
        // the same file at the same moment waits, then finds the step done.
        Transaction t(db);
        const int have = schemaVersion(db);
        if (have > int(steps.size()))
            throw SqliteError(SQLITE_ERROR, "its schema version " + std::to_string(have) +
                                                " is newer than this program's (" +
                                                std::to_string(steps.size()) + ")");
        if (have >= version || have >= int(steps.size())) {
            t.commit();
            return;
        }
        db.exec(steps[std::size_t(have)]);
        db.exec("PRAGMA user_version = " + std::to_string(have + 1));
        t.commit();
    }
}

void migrate(Db& db) {
    migrateTo(db, schema::currentVersion());
}

Db openRecordDb(const std::filesystem::path& file, bool readOnly,
                const std::function<void(int from, int to)>& beforeMigration) {
    Db db(file, /*create=*/!readOnly, readOnly);
    sqlite3_busy_timeout(db.get(), int(kBusyWait.count()));
    // A file that is no database at all says so at its first read.
    schemaVersion(db);
    if (readOnly) {
        if (schemaVersion(db) > schema::currentVersion())
            throw SqliteError(SQLITE_ERROR, file.string() + ": its schema version " +
                                                std::to_string(schemaVersion(db)) +
                                                " is newer than this program's");
        return db;
    }
    // WAL: readers (the forwarder, a report) never hold up the unit's write, and a commit
    // is whole or not there after a kill. NORMAL syncs the log at checkpoints only: a kill
    // loses nothing committed; a power cut may lose the last commits, never the file.
    useWal(db);
    db.exec("PRAGMA synchronous = NORMAL");
    try {
        const int have = schemaVersion(db);
        if (beforeMigration && have > 0 && have < schema::currentVersion())
            beforeMigration(have, schema::currentVersion());
        migrate(db);
    } catch (const SqliteError& e) {
        throw SqliteError(e.code(), file.string() + ": " + e.what());
    }
    return db;
}

void insertUnit(Db& db, const UnitRecord& r) {
    Transaction t(db);
    const auto lineSums = [&](std::int64_t sign) {
        Stmt s = db.prepare(rows::kAddLineSums);
        s.bind(1, sign).bind(2, std::string_view(r.unitId));
        s.run();
    };
    lineSums(-1);
    std::int64_t lastSeq = 0;
    if (r.revision > 0) {
        // The same unit again, with a step it took after it ended: it replaces what was
        // stored, and every destination gets it again.
        {
            Stmt m = db.prepare("SELECT coalesce(max(rowid), 0) FROM units");
            if (m.step()) lastSeq = m.integer(0);
        }
        for (const char* sql : rows::kDeleteUnit) {
            Stmt s = db.prepare(sql);
            s.bind(1, std::string_view(r.unitId));
            s.run();
        }
        Stmt s = db.prepare("DELETE FROM outbox_sent WHERE unit_id = $1");
        s.bind(1, std::string_view(r.unitId));
        s.run();
    }
    {
        Stmt s = db.prepare(rows::kInsertUnit);
        bindRow(s, rows::unitRow(r));
        s.run();
    }
    const auto each = [&](const char* sql, const std::vector<rows::Row>& all) {
        if (all.empty()) return;
        Stmt s = db.prepare(sql);
        for (const rows::Row& row : all) {
            bindRow(s, row);
            s.run();
        }
    };
    if (r.revision > 0) {
        // Behind every unit stored so far, where a forwarder that has passed the old place
        // still finds it.
        Stmt m = db.prepare("UPDATE units SET rowid = $1 WHERE unit_id = $2");
        m.bind(1, lastSeq + 1).bind(2, std::string_view(r.unitId));
        m.run();
    }
    each(rows::kInsertLine, rows::lineRows(r));
    each(rows::kInsertCorner, rows::cornerRows(r));
    each(rows::kInsertCommand, rows::commandRows(r));
    lineSums(1);
    t.commit();
}

namespace {

std::vector<rows::TextRow> textRows(const Db& db, const char* sql, const std::string& id) {
    Stmt s = db.prepare(sql);
    s.bind(1, std::string_view(id));
    std::vector<rows::TextRow> out;
    while (s.step()) {
        rows::TextRow row;
        for (int c = 0; c < s.columns(); ++c) {
            row.push_back(s.isNull(c) ? std::nullopt : std::optional<std::string>(s.text(c)));
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

std::optional<UnitRecord> loadUnit(const Db& db, const std::string& unitId) {
    const auto unit = textRows(db, rows::kSelectUnit, unitId);
    if (unit.empty()) return std::nullopt;
    return rows::unitFromRows(unit.front(), textRows(db, rows::kSelectLines, unitId),
                              textRows(db, rows::kSelectCorners, unitId),
                              textRows(db, rows::kSelectCommands, unitId));
}

std::optional<std::string> highestSerialNumber(const Db& db, const std::string& prefix) {
    // Digits sort below ':', so the range is the prefix's serials, found through the index.
    Stmt s = db.prepare("SELECT DISTINCT serial FROM units WHERE serial > $1 AND serial < $2");
    const std::string to = prefix + ":";
    s.bind(1, std::string_view(prefix)).bind(2, std::string_view(to));
    std::optional<std::string> highest;
    while (s.step()) {
        if (s.isNull(0)) continue;
        const std::string serial = s.text(0).substr(prefix.size());
        if (serial.empty() ||
            !std::all_of(serial.begin(), serial.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        auto value = [](const std::string& d) {
            const auto first = d.find_first_not_of('0');
            return first == std::string::npos ? std::string() : d.substr(first);
        };
        if (!highest) {
            highest = serial;
            continue;
        }
        const std::string a = value(serial), b = value(*highest);
        if (a.size() > b.size() || (a.size() == b.size() && a > b)) highest = serial;
    }
    return highest;
}

std::vector<std::string> unitsOfSerial(const Db& db, const std::string& serial) {
    std::vector<std::string> ids;
    for (const auto& row : textRows(db, rows::kSelectUnitsOfSerial, serial))
        if (!row.empty() && row[0]) ids.push_back(*row[0]);
    return ids;
}

YieldCounts dayYield(const Db& db, const std::string& day) {
    // The day index holds every column the count reads.
    const auto rows = textRows(
        db, (std::string("SELECT ") + kYieldColumns + " FROM units WHERE day = $1").c_str(), day);
    return rows.empty() ? YieldCounts{} : yieldFromColumns(rows.front(), 0);
}

std::optional<YieldCounts> dayYield(const std::filesystem::path& file, const std::string& day,
                                    std::string* why) {
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) return YieldCounts{};
        return dayYield(openRecordDb(file, /*readOnly=*/true), day);
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return std::nullopt;
    }
}

std::vector<Pending> pendingUnits(const Db& db, const std::string& destination,
                                  std::int64_t afterSeq, int limit) {
    Stmt s = db.prepare(
        "SELECT rowid, unit_id FROM units u WHERE rowid > $1 AND NOT EXISTS (SELECT 1 FROM"
        " outbox_sent o WHERE o.unit_id = u.unit_id AND o.destination = $2)"
        " ORDER BY rowid LIMIT $3");
    s.bind(1, afterSeq).bind(2, std::string_view(destination)).bind(3, std::int64_t(limit));
    std::vector<Pending> out;
    while (s.step()) out.push_back({s.integer(0), s.text(1)});
    return out;
}

void markSent(Db& db, const std::string& unitId, const std::string& destination,
              std::int64_t nowUtcMs) {
    Stmt s = db.prepare(
        "INSERT INTO outbox_sent (unit_id, destination, sent_utc_ms) VALUES ($1, $2, $3)"
        " ON CONFLICT DO NOTHING");
    s.bind(1, std::string_view(unitId)).bind(2, std::string_view(destination)).bind(3, nowUtcMs);
    s.run();
}

std::int64_t countWaiting(const Db& db, const std::string& destination) {
    Stmt s = db.prepare(
        "SELECT (SELECT count(*) FROM units) - (SELECT count(*) FROM outbox_sent WHERE"
        " destination = $1)");
    s.bind(1, std::string_view(destination));
    return s.step() ? s.integer(0) : 0;
}

}  // namespace tc::records::sqlite
