#include "records/Schema.h"

#include <array>

namespace tc::records::schema {

namespace {

// Version 1: the unit, its lines, its corners and its station commands.
#define TC_RECORD_TABLES_V1(BIGINT, CHILD)                                                       \
    "CREATE TABLE units ("                                                                  \
    " unit_id TEXT PRIMARY KEY NOT NULL,"                                                   \
    " machine TEXT NOT NULL, customer TEXT NOT NULL, model TEXT NOT NULL,"                  \
    " serial TEXT NOT NULL, vendor_id INTEGER NOT NULL, product_id INTEGER NOT NULL,"       \
    " line_rows INTEGER NOT NULL, line_columns INTEGER NOT NULL,"                           \
    " start_utc_ms " BIGINT " NOT NULL, end_utc_ms " BIGINT " NOT NULL, day TEXT NOT NULL," \
    " origin TEXT NOT NULL, outcome TEXT NOT NULL, failing_step TEXT, error_code INTEGER,"  \
    " edge_width_x INTEGER, edge_width_y INTEGER, rom_flags INTEGER,"                       \
    " rom_eprom_present INTEGER, rom_checksum_failed INTEGER, label_answer TEXT);"          \
    "CREATE TABLE unit_lines ("                                                             \
    " unit_id TEXT NOT NULL REFERENCES units(unit_id), axis TEXT NOT NULL,"                 \
    " line_index INTEGER NOT NULL, minimum INTEGER NOT NULL, maximum INTEGER NOT NULL,"     \
    " minimum_limit INTEGER NOT NULL, maximum_limit INTEGER NOT NULL,"                      \
    " verdict TEXT NOT NULL, PRIMARY KEY (unit_id, axis, line_index))" CHILD ";"             \
    "CREATE TABLE unit_corners ("                                                           \
    " unit_id TEXT NOT NULL REFERENCES units(unit_id), corner INTEGER NOT NULL,"            \
    " x INTEGER NOT NULL, y INTEGER NOT NULL, PRIMARY KEY (unit_id, corner))" CHILD ";"      \
    "CREATE TABLE unit_commands ("                                                          \
    " unit_id TEXT NOT NULL REFERENCES units(unit_id), seq INTEGER NOT NULL,"               \
    " command TEXT NOT NULL, reply TEXT NOT NULL, duration_ms " BIGINT " NOT NULL,"         \
    " PRIMARY KEY (unit_id, seq))" CHILD ";"                                                 \
    "CREATE INDEX units_serial ON units (serial);"

// Version 2: each unit's fault kind kept beside it (worked out for the units already
// there), and the index the day's yield reads alone.
#define TC_RECORD_FAULT_V2                                                                   \
    "ALTER TABLE units ADD COLUMN fault TEXT NOT NULL DEFAULT '';"                           \
    "UPDATE units SET fault = CASE"                                                          \
    " WHEN outcome = 'PASS' THEN ''"                                                         \
    " WHEN outcome = 'ABORTED' THEN 'aborted'"                                               \
    " WHEN EXISTS (SELECT 1 FROM unit_lines l WHERE l.unit_id = units.unit_id"               \
    "   AND l.verdict = 'open') THEN 'open'"                                                 \
    " WHEN EXISTS (SELECT 1 FROM unit_lines l WHERE l.unit_id = units.unit_id"               \
    "   AND l.verdict = 'short') THEN 'short'"                                               \
    " WHEN EXISTS (SELECT 1 FROM unit_lines l WHERE l.unit_id = units.unit_id"               \
    "   AND l.verdict = 'below minimum') THEN 'below minimum'"                               \
    " WHEN EXISTS (SELECT 1 FROM unit_lines l WHERE l.unit_id = units.unit_id"               \
    "   AND l.verdict = 'above maximum') THEN 'above maximum'"                               \
    " WHEN failing_step = 'WriteROM' THEN 'rom'"                                             \
    " WHEN failing_step = 'WriteBarCode' THEN 'label'"                                       \
    " ELSE 'error' END;"                                                                     \
    "CREATE INDEX units_day ON units (day, model, machine, outcome, fault);"

// Version 3: the range faults in the words of the faults themselves ("minimum too high",
// "maximum too low"; earlier versions wrote "below minimum" and "above maximum" for the
// same faults, which said the opposite), and every fault of a line beside its first
// (`faults`, "open, minimum too high"); a line written before has its one verdict.
#define TC_RECORD_LINE_FAULTS_V3                                                             \
    "ALTER TABLE unit_lines ADD COLUMN faults TEXT NOT NULL DEFAULT '';"                     \
    "UPDATE unit_lines SET verdict = CASE verdict"                                           \
    "   WHEN 'below minimum' THEN 'minimum too high'"                                        \
    "   WHEN 'above maximum' THEN 'maximum too low' ELSE verdict END,"                       \
    " faults = CASE verdict"                                                                 \
    "   WHEN 'below minimum' THEN 'minimum too high'"                                        \
    "   WHEN 'above maximum' THEN 'maximum too low' ELSE verdict END"                        \
    " WHERE verdict <> 'good';"                                                              \
    "UPDATE units SET fault = CASE fault"                                                    \
    "   WHEN 'below minimum' THEN 'minimum too high' ELSE 'maximum too low' END"             \
    " WHERE fault IN ('below minimum', 'above maximum');"

// Version 4: the bar-code text a unit's label printed, and the unit's revision (a unit
// stored again with a label it took after it ended replaces itself with a higher one).
#define TC_RECORD_LABEL_V4                                                                   \
    "ALTER TABLE units ADD COLUMN label_text TEXT NOT NULL DEFAULT '';"                      \
    "ALTER TABLE units ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;"

// Version 5: how a printed label laid its bar-code out (the type, the place, the module
// size, as the commands sent them), so that the label can be drawn again; '' for the units
// stored before.
#define TC_RECORD_LABEL_LAYOUT_V5                                                            \
    "ALTER TABLE units ADD COLUMN label_type TEXT NOT NULL DEFAULT '';"                      \
    "ALTER TABLE units ADD COLUMN label_x TEXT NOT NULL DEFAULT '';"                         \
    "ALTER TABLE units ADD COLUMN label_y TEXT NOT NULL DEFAULT '';"                         \
    "ALTER TABLE units ADD COLUMN label_module TEXT NOT NULL DEFAULT '';"

// Version 6: each line's sums per production day and model, the figures its capability is
// made of (records/Capability.h): the units measured (open and short lines left out) and, for
// each end, the sum of its values, of its limits and of its squared margins, all whole
// numbers. Kept in the transaction that stores a unit, so that a period's capability reads
// a few rows a day instead of every line of every unit; filled here from the units there.
#define TC_RECORD_LINE_SUMS_FILL                                                             \
    "INSERT INTO line_sums (day, model, axis, line_index, units, minimum_sum,"               \
    " minimum_limit_sum, minimum_squares, maximum_sum, maximum_limit_sum, maximum_squares)"  \
    " SELECT u.day, u.model, l.axis, l.line_index, count(*), sum(l.minimum),"                \
    " sum(l.minimum_limit),"                                                                 \
    " sum(CAST(l.minimum_limit - l.minimum AS BIGINT) * (l.minimum_limit - l.minimum)),"     \
    " sum(l.maximum), sum(l.maximum_limit),"                                                 \
    " sum(CAST(l.maximum - l.maximum_limit AS BIGINT) * (l.maximum - l.maximum_limit))"      \
    " FROM units u JOIN unit_lines l ON l.unit_id = u.unit_id"                               \
    " WHERE l.verdict NOT IN ('open', 'short')"                                              \
    " GROUP BY u.day, u.model, l.axis, l.line_index"

#define TC_RECORD_LINE_SUMS_V6(CHILD)                                                        \
    "CREATE TABLE line_sums ("                                                               \
    " day TEXT NOT NULL, model TEXT NOT NULL, axis TEXT NOT NULL,"                           \
    " line_index INTEGER NOT NULL, units BIGINT NOT NULL,"                                   \
    " minimum_sum BIGINT NOT NULL, minimum_limit_sum BIGINT NOT NULL,"                       \
    " minimum_squares BIGINT NOT NULL, maximum_sum BIGINT NOT NULL,"                         \
    " maximum_limit_sum BIGINT NOT NULL, maximum_squares BIGINT NOT NULL,"                   \
    " PRIMARY KEY (day, model, axis, line_index))" CHILD ";"                                 \
    TC_RECORD_LINE_SUMS_FILL ";"

constexpr std::array<const char*, 6> kSqlite = {
    // A unit's lines, corners and commands are kept in their key's order: no second copy of
    // the key in a rowid table beside its index.
    TC_RECORD_TABLES_V1("INTEGER", " WITHOUT ROWID"),
    TC_RECORD_FAULT_V2
    // The outbox: one mark per unit and destination once that destination has it.
    "CREATE TABLE outbox_sent (unit_id TEXT NOT NULL, destination TEXT NOT NULL,"
    " sent_utc_ms INTEGER NOT NULL, PRIMARY KEY (unit_id, destination)) WITHOUT ROWID;",
    TC_RECORD_LINE_FAULTS_V3,
    TC_RECORD_LABEL_V4,
    TC_RECORD_LABEL_LAYOUT_V5,
    TC_RECORD_LINE_SUMS_V6(" WITHOUT ROWID"),
};

constexpr std::array<const char*, 6> kPostgres = {
    TC_RECORD_TABLES_V1("BIGINT", ""),
    TC_RECORD_FAULT_V2,
    TC_RECORD_LINE_FAULTS_V3,
    TC_RECORD_LABEL_V4,
    TC_RECORD_LABEL_LAYOUT_V5,
    TC_RECORD_LINE_SUMS_V6(""),
};

static_assert(kSqlite.size() == kPostgres.size(), "one migration set per kind, side by side");

}  // namespace

std::span<const char* const> sqliteMigrations() {
    return kSqlite;
}
std::span<const char* const> postgresMigrations() {
    return kPostgres;
}
const char* lineSumsFromRows() {
    return TC_RECORD_LINE_SUMS_FILL;
}
int currentVersion() {
    return int(kSqlite.size());
}

}  // namespace tc::records::schema
