// A thin RAII layer over libpq: a connection from a connection URI, statements with text
// parameters, results as texts.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/RecordRows.h"

namespace tc::records::pg {

class PgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether libpq can read `uri` as connection settings; the reason when it cannot.
std::optional<std::string> uriProblem(const std::string& uri);
// The URI as the log may show it: no password.
std::string uriForLog(const std::string& uri);

// Threads: one thread at a time.
class PgConnection {
public:
    // Connects (waiting at most `connectTimeoutSeconds` unless the URI says otherwise);
    // throws PgError with the server's or libpq's reason.
    explicit PgConnection(const std::string& uri, int connectTimeoutSeconds = 5);
    PgConnection(PgConnection&&) noexcept = default;

    // Runs a statement; throws PgError with the server's message.
    void exec(const std::string& sql);
    void exec(const std::string& sql, const rows::Row& params);
    std::vector<rows::TextRow> query(const std::string& sql,
                                     const std::vector<std::string>& params = {});
    // The same row by row as the server sends them, without holding the whole result (an
    // export of a year's lines); `each` may throw, which ends the query.
    void queryEach(const std::string& sql, const std::vector<std::string>& params,
                   const std::function<void(const rows::TextRow&)>& each);
    bool ok() const;

private:
    struct Close {
        void operator()(PGconn* c) const { PQfinish(c); }
    };
    std::unique_ptr<PGconn, Close> c_;
};

// Brings the central store's schema to this program's version (under an advisory lock, as
// several line PCs may connect at once). Throws PgError, also for a newer version.
void migrate(PgConnection& c);
void migrateTo(PgConnection& c, int version);
int schemaVersion(PgConnection& c);

}  // namespace tc::records::pg
