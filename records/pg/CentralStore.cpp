#include "records/pg/CentralStore.h"

namespace tc::records::pg {

namespace {

void insertAll(PgConnection& c, rows::Table t, const std::vector<rows::Row>& all) {
    if (all.empty()) return;
    rows::Row params;
    for (const auto& row : all) params.insert(params.end(), row.begin(), row.end());
    c.exec(rows::insertRows(t, all.size()), params);
}

}  // namespace

void insertUnit(PgConnection& c, const UnitRecord& r) {
    c.exec("BEGIN");
    try {
        // Two sends of the same unit at once (two forwarders) one after the other: the
        // line sums take out what the store has of the unit and add back what it then has.
        c.exec("SELECT pg_advisory_xact_lock(hashtext($1))", {rows::Value(r.unitId)});
        c.exec(rows::kAddLineSums, {rows::Value(std::int64_t(-1)), rows::Value(r.unitId)});
        // A unit sent again (a label it took after it ended, or a send whose
        // acknowledgement was lost) replaces what the store has of it.
        for (const char* sql : rows::kDeleteUnit) c.exec(sql, {rows::Value(r.unitId)});
        c.exec(rows::kInsertUnit, rows::unitRow(r));
        insertAll(c, rows::Table::Lines, rows::lineRows(r));
        insertAll(c, rows::Table::Corners, rows::cornerRows(r));
        insertAll(c, rows::Table::Commands, rows::commandRows(r));
        c.exec(rows::kAddLineSums, {rows::Value(std::int64_t(1)), rows::Value(r.unitId)});
        c.exec("COMMIT");
    } catch (...) {
        if (c.ok()) {
            try {
                c.exec("ROLLBACK");
            } catch (const PgError&) {
            }
        }
        throw;
    }
}

void CentralStore::send(const UnitRecord& r) {
    try {
        if (!c_ || !c_->ok()) {
            c_.reset();
            c_.emplace(uri_);
            migrate(*c_);
        }
        insertUnit(*c_, r);
    } catch (const PgError& e) {
        c_.reset();
        throw DestinationError(e.what());
    }
}

}  // namespace tc::records::pg
