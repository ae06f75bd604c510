/*
 * Opens the central store for reading and serves it as a Source. Queries pass straight to
 * PgConnection, and PgError becomes std::runtime_error. The constructor only reads the schema
 * version, creating and migrating nothing, and refuses a store whose version is missing, older or
 * newer than this program's.
 */
#include "records/pg/PgSource.h"

#include <optional>
#include <stdexcept>

#include "records/Schema.h"
#include "records/pg/PgConnection.h"

namespace tc::records::pg {

namespace {

class PgSource final : public Source {
public:
    // The function-try-block also catches PgError from connecting in c_'s constructor and adds the
    // store's log-safe URI. The runtime_errors thrown in the body are not PgError, so they pass
    // through unchanged.
    explicit PgSource(const std::string& uri) try : c_(uri) {
        // Read only: the report brings no schema up; a line PC's touchcal does when it
        // connects.
        std::optional<int> version;
        // A store without records_schema makes this query throw PgError. It is swallowed and
        // leaves version empty, so the store is reported as holding no records yet.
        try {
            const auto rows = c_.query(
                "SELECT max(version) FROM records_schema", {});
            if (!rows.empty() && rows[0][0]) version = std::stoi(*rows[0][0]);
        } catch (const PgError&) {
        }
        const std::string store = "the central store " + uriForLog(uri);
        if (!version) throw std::runtime_error(store + " holds no records yet");
        if (*version < schema::currentVersion())
            throw std::runtime_error(store + " is of an older version; a touchcal of this"
                                             " version brings it up to date when it connects");
        if (*version > schema::currentVersion())
            throw std::runtime_error(store + ": its schema version " + std::to_string(*version) +
                                     " is newer than this program's");
    } catch (const PgError& e) {
        throw std::runtime_error("the central store " + uriForLog(uri) + ": " +
                                 e.what());
    }
    std::vector<rows::TextRow> query(const std::string& sql,
                                              const std::vector<std::string>& params) override {
        try {
            return c_.query(sql, params);
        } catch (const PgError& e) {
            throw std::runtime_error(e.what());
        }
    }
    void forEach(const std::string& sql, const std::vector<std::string>& params,
                 const std::function<void(const rows::TextRow&)>& each) override {
        try {
            c_.queryEach(sql, params, each);
        } catch (const PgError& e) {
            throw std::runtime_error(e.what());
        }
    }

private:
    PgConnection c_;
};

}  // namespace

std::unique_ptr<Source> openSource(const std::string& uri) {
    return std::make_unique<PgSource>(uri);
}

}  // namespace tc::records::pg
