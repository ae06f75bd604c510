// A thin RAII layer over SQLite's C interface: a connection, a prepared statement, and an
// error that carries SQLite's own code and text beside what was being done.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tc::records::sqlite {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    // SQLite's primary result code (SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CANTOPEN, ...).
    int code() const { return code_ & 0xFF; }

private:
    int code_;
};

class Stmt;

// Threads: one thread at a time (SQLite's own serialisation is not relied upon).
class Db {
public:
    Db() = default;
    // Opens (and with `create`, creates) the file; throws SqliteError. `immutable` (read
    // only) takes the file as it is, without its log or any lock: for a reader who may not
    // write the folder while nothing writes the file.
    Db(const std::filesystem::path& file, bool create, bool readOnly = false,
       bool immutable = false);
    ~Db();
    Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    Db& operator=(Db&& o) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* get() const { return db_; }
    void exec(const std::string& sql);
    Stmt prepare(std::string_view sql) const;
    std::int64_t scalar(std::string_view sql) const;
    // Throws SqliteError for `rc` unless it is SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
    void check(int rc, const std::string& doing) const;

private:
    sqlite3* db_ = nullptr;
};

class Stmt {
public:
    Stmt(const Db& db, sqlite3_stmt* s) : db_(&db), s_(s) {}
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::int64_t v);
    Stmt& bind(int i, std::string_view v);
    Stmt& bindNull(int i);
    template <typename T>
    Stmt& bind(int i, const std::optional<T>& v) {
        return v ? bind(i, *v) : bindNull(i);
    }
    // One step: true while it gives a row.
    bool step();
    // step() until done, then reset for the next use.
    void run();
    void reset();
    std::int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
    std::string text(int col) const;
    int columns() const { return sqlite3_column_count(s_); }
    bool isNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

private:
    const Db* db_;
    sqlite3_stmt* s_;
};

// A transaction that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Db& db, bool immediate = true);
    ~Transaction();
    void commit();

private:
    Db& db_;
    bool done_ = false;
};

}  // namespace tc::records::sqlite
