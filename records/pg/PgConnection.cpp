/*
 * Wraps libpq: it parses URIs and makes them fit for the log, opens a connection with timeout and
 * keepalive defaults, and runs statements with text parameters. Rows come back as optional
 * strings, either all at once or one at a time. Every result goes through checked, which frees it
 * through Result and turns any status other than COMMAND_OK or TUPLES_OK into PgError.
 * schemaVersion and migrateTo keep records_schema at one row naming the last migration applied,
 * with the steps run in one transaction under an advisory lock.
 */
#include "records/pg/PgConnection.h"

#include <exception>
#include <variant>

#include "records/Schema.h"

namespace tc::records::pg {

namespace {

struct ClearResult {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// libpq's messages end in a newline; stripping it keeps each reason on one log line.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

Result checked(PGconn* c, PGresult* raw) {
    Result r(raw);
    // A null result is taken as fatal, and the reason is then read from the connection.
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw PgError(trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(c)));
    return r;
}

}  // namespace

std::optional<std::string> uriProblem(const std::string& uri) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(uri.c_str(), &err);
    if (!opts) {
        // A null err is taken to mean libpq could not allocate the message.
        std::string why = err ? trimmed(err) : "out of memory";
        PQfreemem(err);
        return why;
    }
    PQconninfoFree(opts);
    return std::nullopt;
}

std::string uriForLog(const std::string& uri) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(uri.c_str(), &err);
    PQfreemem(err);
    if (!opts) return "(a URI that does not parse)";
    std::string user, host, port, db;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
        if (!o->val) continue;
        const std::string k = o->keyword;
        if (k == "user") user = o->val;
        if (k == "host") host = o->val;
        if (k == "port") port = o->val;
        if (k == "dbname") db = o->val;
    }
    PQconninfoFree(opts);
    return "postgresql://" + (user.empty() ? "" : user + "@") + host + (port.empty() ? "" : ":" + port) +
           "/" + db;
}

PgConnection::PgConnection(const std::string& uri, int connectTimeoutSeconds) {
    if (auto why = uriProblem(uri)) throw PgError("the URI does not parse: " + *why);
    const std::string timeout = std::to_string(connectTimeoutSeconds);
    // The URI comes last, so what it says itself wins over these defaults.
    // A server that stops answering in the middle of a unit is given up after 30 s of
    // unacknowledged data, so the forwarder (and the program's end, which waits for it)
    // never hangs on a dead connection.
    const char* keys[] = {"connect_timeout", "keepalives_idle", "tcp_user_timeout",
                          "application_name", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), "30", "30000", "touchcal", uri.c_str(), nullptr};
    // With expand_dbname set, libpq reads the dbname value as a whole connection string, so host,
    // user and the rest come from the URI.
    c_.reset(PQconnectdbParams(keys, values, /*expand_dbname=*/1));
    if (!c_ || PQstatus(c_.get()) != CONNECTION_OK)
        throw PgError(trimmed(c_ ? PQerrorMessage(c_.get()) : "out of memory"));
    // The server's notices ("already exists, skipping") are not for the program's output.
    PQsetNoticeProcessor(c_.get(), [](void*, const char*) {}, nullptr);
}

bool PgConnection::ok() const {
    return c_ && PQstatus(c_.get()) == CONNECTION_OK;
}

void PgConnection::exec(const std::string& sql) {
    checked(c_.get(), PQexec(c_.get(), sql.c_str()));
}

void PgConnection::exec(const std::string& sql, const rows::Row& params) {
    // texts keeps each integer's decimal form alive until PQexecParams returns, since values
    // points into it: Value(-1) is sent as "-1". Strings point into params directly, and any other
    // alternative is sent as SQL NULL.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
            texts[i] = std::to_string(*n);
            values[i] = texts[i].c_str();
        } else if (const auto* t = std::get_if<std::string>(&params[i])) {
            values[i] = t->c_str();
        } else {
            values[i] = nullptr;
        }
    }
    // No parameter types, lengths or formats: the server infers the types, every parameter is
    // text, and results come back as text.
    checked(c_.get(), PQexecParams(c_.get(), sql.c_str(), int(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0));
}

std::vector<rows::TextRow> PgConnection::query(const std::string& sql,
                                               const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    Result r = checked(c_.get(), PQexecParams(c_.get(), sql.c_str(), int(values.size()), nullptr,
                                              values.data(), nullptr, nullptr, 0));
    std::vector<rows::TextRow> out;
    const int n = PQntuples(r.get()), cols = PQnfields(r.get());
    out.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        rows::TextRow row;
        // NULL becomes nullopt, so a caller can tell NULL from an empty string.
        for (int c = 0; c < cols; ++c)
            row.push_back(PQgetisnull(r.get(), i, c)
                              ? std::nullopt
                              : std::optional<std::string>(PQgetvalue(r.get(), i, c)));
        out.push_back(std::move(row));
    }
    return out;
}

void PgConnection::queryEach(const std::string& sql, const std::vector<std::string>& params,
                             const std::function<void(const rows::TextRow&)>& each) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    if (!PQsendQueryParams(c_.get(), sql.c_str(), int(values.size()), nullptr, values.data(),
                           nullptr, nullptr, 0))
        throw PgError(trimmed(PQerrorMessage(c_.get())));
    // Single-row mode has to be set right after the send, before any PQgetResult. Each row then
    // arrives as its own PGRES_SINGLE_TUPLE result, and the end as a zero-row TUPLES_OK.
    PQsetSingleRowMode(c_.get());
    // The connection takes no new query before every result of this one is read, so a
    // failure (the server's, or the caller's) is thrown only once they are.
    std::exception_ptr failed;
    while (PGresult* raw = PQgetResult(c_.get())) {
        Result r(raw);
        const auto status = PQresultStatus(r.get());
        if (status == PGRES_SINGLE_TUPLE) {
            // After a failure the remaining rows are still read, but they are not passed to each.
            if (failed) continue;
            rows::TextRow row;
            for (int c = 0; c < PQnfields(r.get()); ++c)
                row.push_back(PQgetisnull(r.get(), 0, c)
                                  ? std::nullopt
                                  : std::optional<std::string>(PQgetvalue(r.get(), 0, c)));
            try {
                each(row);
            } catch (...) {
                failed = std::current_exception();
            }
        } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && !failed) {
            failed = std::make_exception_ptr(PgError(trimmed(PQresultErrorMessage(r.get()))));
        }
    }
    if (failed) std::rethrow_exception(failed);
}

int schemaVersion(PgConnection& c) {
    // Creating the table when it is missing lets a new store report version 0.
    c.exec("CREATE TABLE IF NOT EXISTS records_schema (version INTEGER NOT NULL)");
    const auto rows = c.query("SELECT max(version) FROM records_schema");
    // max over an empty table gives one NULL row, which counts as version 0, as does no row at
    // all.
    return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
}

void migrateTo(PgConnection& c, int version) {
    const auto steps = schema::postgresMigrations();
    c.exec("BEGIN");
    try {
        // One line PC migrates; the others wait here and then find nothing to do.
        c.exec("SELECT pg_advisory_xact_lock(7237001)");
        // The version is read only once the lock is held, so a PC that waited sees what the first
        // applied and runs no step.
        const int have = schemaVersion(c);
        if (have > int(steps.size()))
            throw PgError("the central store's schema version " + std::to_string(have) +
                          " is newer than this program's (" + std::to_string(steps.size()) + ")");
        // Step v takes the schema from v to v+1: with have 2, version 4 and five steps, steps[2]
        // and steps[3] run and 4 is recorded.
        for (int v = have; v < version && v < int(steps.size()); ++v) {
            c.exec(steps[std::size_t(v)]);
            c.exec("DELETE FROM records_schema");
            c.exec("INSERT INTO records_schema (version) VALUES (" + std::to_string(v + 1) + ")");
        }
        c.exec("COMMIT");
    } catch (...) {
        // A failing ROLLBACK is swallowed, so the first error is the one that propagates.
        try {
            c.exec("ROLLBACK");
        } catch (const PgError&) {
        }
        throw;
    }
}

void migrate(PgConnection& c) {
    migrateTo(c, schema::currentVersion());
}

}  // namespace tc::records::pg
