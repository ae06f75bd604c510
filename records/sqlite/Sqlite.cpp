/*
 * Wraps a SQLite connection (Db), its prepared statements (Stmt) and a transaction guard
 * (Transaction). Every SQLite call goes through Db::check, which turns any code other than OK, ROW
 * or DONE into a SqliteError carrying the connection's message. A Stmt holds a pointer to its Db
 * to report its errors, and a Transaction rolls back in its destructor unless commit() succeeded.
 */
#include "records/sqlite/Sqlite.h"

#include <cstdio>

namespace tc::records::sqlite {

Db::Db(const std::filesystem::path& file, bool create, bool readOnly, bool immutable) {
    // Read only ignores `create`; the URI flag is set only for the immutable form built below.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY
                                : SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0)) |
                      SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0);
    std::string name = file.string();
    if (immutable) {
        // A URI: the characters that mean something in one are escaped.
        std::string path;
        for (char c : name) {
            if (c == '%' || c == '?' || c == '#') {
                char hex[4];
                // Each of `%`, `?` and `#` becomes a percent sign and two hex digits, so a path
                // holding them is not cut into a query or fragment.
                std::snprintf(hex, sizeof hex, "%%%02X", unsigned(static_cast<unsigned char>(c)));
                path += hex;
            } else {
                path += c;
            }
        }
        name = "file:" + path + "?immutable=1";
    }
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle holding the message; it is closed here, and
        // closing a null handle does nothing.
        const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(rc, file.string() + ": " + why);
    }
    // Primary codes only, so comparisons such as `== SQLITE_BUSY` or `SQLITE_CORRUPT` elsewhere
    // match.
    sqlite3_extended_result_codes(db_, 0);
}

Db::~Db() {
    sqlite3_close_v2(db_);
}

Db& Db::operator=(Db&& o) noexcept {
    if (this != &o) {
        // The connection held so far is closed before the other's is taken over.
        sqlite3_close_v2(db_);
        db_ = o.db_;
        o.db_ = nullptr;
    }
    return *this;
}

void Db::check(int rc, const std::string& doing) const {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    throw SqliteError(rc, doing + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
}

void Db::exec(const std::string& sql) {
    check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), "SQL");
}

Stmt Db::prepare(std::string_view sql) const {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &s, nullptr), "SQL");
    return Stmt(*this, s);
}

std::int64_t Db::scalar(std::string_view sql) const {
    Stmt s = prepare(sql);
    return s.step() ? s.integer(0) : 0;
}

Stmt& Stmt::bind(int i, std::int64_t v) {
    db_->check(sqlite3_bind_int64(s_, i, v), "bind");
    return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
    db_->check(sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT), "bind");
    return *this;
}
Stmt& Stmt::bindNull(int i) {
    db_->check(sqlite3_bind_null(s_, i), "bind");
    return *this;
}

bool Stmt::step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement's own error is in the connection; reset so it can run again.
    sqlite3_reset(s_);
    db_->check(rc, "SQL");
    return false;
}

void Stmt::run() {
    // Steps to the end, then resets and clears the bindings, so the same statement can be bound
    // and run again for the next row.
    while (step()) {
    }
    reset();
}

void Stmt::reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

std::string Stmt::text(int col) const {
    const auto* p = sqlite3_column_text(s_, col);
    // A NULL column gives an empty string; the length comes from the byte count, not from a
    // terminator.
    return p ? std::string(reinterpret_cast<const char*>(p), std::size_t(sqlite3_column_bytes(s_, col)))
             : std::string();
}

Transaction::Transaction(Db& db, bool immediate) : db_(db) {
    // IMMEDIATE takes the write lock at BEGIN rather than at the first write.
    db_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    // The rollback's result is ignored, so an exception leaving the scope undoes the transaction.
    if (!done_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // `done_` is set only after COMMIT succeeded; a failed commit is rolled back by the
    // destructor.
    done_ = true;
}

}  // namespace tc::records::sqlite
