// records.db: the embedded store of every unit, and the outbox the forwarders send from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/UnitRecord.h"
#include "records/Yield.h"
#include "records/sqlite/Sqlite.h"

namespace tc::records::sqlite {

inline constexpr const char* kRecordsFileName = "records.db";

// Opens records.db (created when missing, unless `readOnly`), in WAL mode, and brings its
// schema to this program's version. Throws SqliteError: a file that is no database, a
// damaged one, one of a newer version than this program knows, one that cannot be opened.
// `beforeMigration` (from, to) is told before a file of an older version is brought up: a
// migration over years of units takes minutes once.
Db openRecordDb(const std::filesystem::path& file, bool readOnly = false,
                const std::function<void(int from, int to)>& beforeMigration = {});

// The schema's version in the file, and the migrations from there (each in its own
// transaction with its new version). Throws for a version newer than this program's.
int schemaVersion(const Db& db);
void migrate(Db& db);
// Brings an empty database only up to `version` (for tests of the migrations).
void migrateTo(Db& db, int version);

// One unit, whole, in one transaction; a unit that is there already is left as it is.
void insertUnit(Db& db, const UnitRecord& r);
std::optional<UnitRecord> loadUnit(const Db& db, const std::string& unitId);
// The highest serial number stored under `prefix` (the machine letter and the day): the
// digits after it, compared by value; nothing when there is none.
std::optional<std::string> highestSerialNumber(const Db& db, const std::string& prefix);
// The units of a serial, the latest first.
std::vector<std::string> unitsOfSerial(const Db& db, const std::string& serial);

// The units of one production day (YYYY-MM-DD), every model and machine: what the status
// page starts from.
YieldCounts dayYield(const Db& db, const std::string& day);
// The same from the file, opened read only for the moment; nothing when it cannot be read
// (not there yet, no database, a newer version), with the reason in `why`.
std::optional<YieldCounts> dayYield(const std::filesystem::path& file, const std::string& day,
                                    std::string* why = nullptr);

// The outbox. Each destination ("central", "cfx", ...) marks the units it has; a unit is
// waiting for it until then. Units come in the order they were stored.
struct Pending {
    std::int64_t seq = 0;  // the unit's place in the store, to resume after
    std::string unitId;
};
std::vector<Pending> pendingUnits(const Db& db, const std::string& destination,
                                  std::int64_t afterSeq, int limit);
void markSent(Db& db, const std::string& unitId, const std::string& destination,
              std::int64_t nowUtcMs);
std::int64_t countWaiting(const Db& db, const std::string& destination);

}  // namespace tc::records::sqlite
