#include "records/sqlite/SqliteSource.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "records/Schema.h"
#include "records/sqlite/RecordDb.h"

namespace tc::records::sqlite {

namespace {

class SqliteSource final : public Source {
public:
    explicit SqliteSource(const std::string& file) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            throw std::runtime_error(file + ": no records (the file is not there)");
        try {
            db_ = open(file);
            if (schemaVersion(db_) < schema::currentVersion())
                throw std::runtime_error(
                    file + ": an older records.db; run touchcal once to bring it up to date");
        } catch (const SqliteError& e) {
            throw std::runtime_error(e.what());
        }
    }
    std::vector<rows::TextRow> query(const std::string& sql,
                                              const std::vector<std::string>& params) override {
        std::vector<rows::TextRow> out;
        forEach(sql, params, [&](const rows::TextRow& row) { out.push_back(row); });
        return out;
    }
    void forEach(const std::string& sql, const std::vector<std::string>& params,
                 const std::function<void(const rows::TextRow&)>& each) override {
        try {
            auto s = db_.prepare(sql);
            for (std::size_t i = 0; i < params.size(); ++i)
                s.bind(int(i) + 1, std::string_view(params[i]));
            rows::TextRow row;
            while (s.step()) {
                row.clear();
                for (int c = 0; c < s.columns(); ++c)
                    row.push_back(s.isNull(c) ? std::nullopt
                                              : std::optional<std::string>(s.text(c)));
                each(row);
            }
        } catch (const SqliteError& e) {
            throw std::runtime_error(e.what());
        }
    }

private:
    static Db open(const std::string& file) {
        try {
            return openRecordDb(file, /*readOnly=*/true);
        } catch (const SqliteError&) {
            // Reading a store in WAL mode needs its shared-memory file, which a reader who
            // may not write the folder cannot make ("attempt to write a readonly
            // database"). Nothing writes the file then but touchcal, which would have made
            // it: the file is read as it stands, without its log or a lock.
            const std::filesystem::path folder = std::filesystem::path(file).parent_path();
            if (::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0) throw;
            Db db(file, /*create=*/false, /*readOnly=*/true, /*immutable=*/true);
            schemaVersion(db);
            return db;
        }
    }
    Db db_;
};

}  // namespace

std::unique_ptr<Source> openSource(const std::string& file) {
    return std::make_unique<SqliteSource>(file);
}

}  // namespace tc::records::sqlite
