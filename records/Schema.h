// The record's tables, one migration set per database kind side by side: version n of
// each is the list's entry n-1. A database at version k gets entries k..end, each in the
// transaction that also sets its new version; a database newer than the list is not
// touched. Change the schema only by adding an entry to both lists.
#pragma once

#include <span>

namespace tc::records::schema {

// The embedded store (SQLite): the version is PRAGMA user_version.
std::span<const char* const> sqliteMigrations();
// The central store (PostgreSQL): the version is the one row of records_schema.
std::span<const char* const> postgresMigrations();

// The line sums (line_sums, version 6) of every unit's lines there, as one INSERT into the
// empty table: what the migration fills it with, and what a store written around the
// records' own inserts (a benchmark's rows made in bulk) needs to read right.
const char* lineSumsFromRows();

// The version this program writes.
int currentVersion();

}  // namespace tc::records::schema
