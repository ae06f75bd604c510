#include "records/sqlite/RecordStore.h"

#include <ctime>
#include <system_error>

namespace tc::records::sqlite {

namespace {

std::string stamp(std::int64_t utcMs) {
    const std::time_t t = std::time_t(utcMs / 1000);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

}  // namespace

RecordStore::RecordStore(std::filesystem::path file, Hooks hooks, std::size_t heldLimit,
                         int checkpointPages)
    : file_(std::move(file)),
      hooks_(std::move(hooks)),
      heldLimit_(heldLimit),
      checkpointPages_(checkpointPages) {}

void RecordStore::open() {
    if (openNow()) writeHeld();
}

void RecordStore::retry() {
    if (!db_ && openNow()) writeHeld();
}

bool RecordStore::openNow() {
    try {
        db_ = openRecordDb(file_);
    } catch (const SqliteError& e) {
        if (e.code() != SQLITE_NOTADB) {
            failed(e.what());
            return false;
        }
        // Something that is no database at all holds the name: it is kept beside under
        // another name, untouched, and a new store starts, so recording goes on and
        // whatever the file is can still be looked at.
        const auto aside = std::filesystem::path(
            file_.string() + ".damaged-" + stamp(hooks_.nowUtcMs ? hooks_.nowUtcMs() : 0));
        std::error_code ec;
        std::filesystem::rename(file_, aside, ec);
        if (ec) {
            failed(std::string(e.what()) + "; it could not be set aside: " + ec.message());
            return false;
        }
        for (const char* side : {"-wal", "-shm"})
            std::filesystem::rename(file_.string() + side, aside.string() + side, ec);
        const std::string text = "records: " + file_.string() +
                                 " is no database; kept as " + aside.string() +
                                 ", a new one is started";
        if (hooks_.log) hooks_.log(text);
        if (hooks_.error) hooks_.error(text);
        try {
            db_ = openRecordDb(file_);
        } catch (const SqliteError& again) {
            failed(again.what());
            return false;
        }
    }
    // The commits tell the checkpointer how long the log is; with a hook of our own SQLite
    // no longer checkpoints inside them. A new one for each opening, so its connection is
    // to the file the store has now.
    checkpointer_ = std::make_unique<Checkpointer>(file_, checkpointPages_);
    sqlite3_wal_hook(
        db_.get(),
        [](void* to, sqlite3*, const char*, int pages) {
            static_cast<Checkpointer*>(to)->logged(pages);
            return SQLITE_OK;
        },
        checkpointer_.get());
    if (failureShown_ && hooks_.log)
        hooks_.log("records: " + file_.string() + " works again; " + std::to_string(held_.size()) +
                   " unit(s) held in memory are written to it");
    failureShown_ = false;
    return true;
}

void RecordStore::failed(const std::string& what) {
    db_ = Db();
    if (failureShown_) return;
    failureShown_ = true;
    const std::string text = "records: cannot use " + file_.string() + " (" + what +
                             "); units are held in memory (up to " +
                             std::to_string(heldLimit_) + ") until it works";
    if (hooks_.log) hooks_.log(text);
    if (hooks_.error) hooks_.error(text);
}

void RecordStore::writeHeld() {
    bool wrote = false;
    while (db_ && !held_.empty()) {
        try {
            insertUnit(db_, held_.front());
        } catch (const SqliteError& e) {
            failed(e.what());
            break;
        }
        held_.pop_front();
        wrote = true;
    }
    if (wrote && hooks_.changed) hooks_.changed();
}

void RecordStore::unitFinished(const UnitRecord& record) {
    if (!db_) openNow();
    if (db_ && held_.empty()) {
        try {
            insertUnit(db_, record);
            if (hooks_.changed) hooks_.changed();
            return;
        } catch (const SqliteError& e) {
            failed(e.what());
        }
    }
    if (held_.size() >= heldLimit_) {
        held_.pop_front();
        ++dropped_;
        if (hooks_.log)
            hooks_.log("records: more than " + std::to_string(heldLimit_) +
                       " units held in memory; the oldest is dropped (" +
                       std::to_string(dropped_) + " so far)");
    }
    held_.push_back(record);
    writeHeld();
    if (!held_.empty() && hooks_.changed) hooks_.changed();
}

}  // namespace tc::records::sqlite
