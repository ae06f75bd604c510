// The record as rows of the schema's tables, the same for every database kind: the SQL
// texts (numbered parameters $1.., which both SQLite and PostgreSQL take) and the values
// that go with them, and the way back from rows to a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/UnitRecord.h"

namespace tc::records::rows {

// One parameter or column value: NULL, a whole number or a text.
using Value = std::variant<std::monostate, std::int64_t, std::string>;
using Row = std::vector<Value>;

// Inserts that leave a row that is already there as it is, so a unit sent twice is
// stored once. The line, corner and command inserts take one row each.
extern const char* const kInsertUnit;
// What a unit stored before left, child rows first (one statement each, `$1` the unit id):
// a unit stored again replaces itself whole.
extern const char* const kDeleteUnit[4];
// A unit's lines as stored, added to (`$1` 1) or taken out of (`$1` -1) the line sums of
// its day and model (`$2` the unit id; SQLite numbers parameters as they first come in the
// text, so the sign comes first in both), open and short lines left out as the capability
// leaves them. Every store of a unit takes its stored lines out first and adds them back
// last, in the same transaction: the sums stay those of the lines there, whether the unit
// was new, replaced by a higher revision or already there and left as it was.
extern const char* const kAddLineSums;
extern const char* const kInsertLine;
extern const char* const kInsertCorner;
extern const char* const kInsertCommand;

// The same insert for `rows` rows at once (one statement, parameters numbered on).
enum class Table { Lines, Corners, Commands };
std::string insertRows(Table t, std::size_t rows);

Row unitRow(const UnitRecord& r);
std::vector<Row> lineRows(const UnitRecord& r);
std::vector<Row> cornerRows(const UnitRecord& r);
std::vector<Row> commandRows(const UnitRecord& r);

// The selects that read one unit back ($1 the unit id), and what they read. Columns come
// as texts (NULL as nothing), as both kinds give them.
using TextRow = std::vector<std::optional<std::string>>;
extern const char* const kSelectUnit;
extern const char* const kSelectLines;
extern const char* const kSelectCorners;
extern const char* const kSelectCommands;
// The unit ids of a serial, the latest first ($1 the serial).
extern const char* const kSelectUnitsOfSerial;

// Throws std::runtime_error for a row that does not read as a record.
UnitRecord unitFromRows(const TextRow& unit, const std::vector<TextRow>& lines,
                        const std::vector<TextRow>& corners,
                        const std::vector<TextRow>& commands);

}  // namespace tc::records::rows
