/*
 * Writes each finished unit into records.db through one RecordStore, whose open connection `db_`
 * stands for "the file works": a closed `db_` means an outage. While the store is closed or fails,
 * units wait in the bounded `held_` queue. open(), retry() and unitFinished() reopen the file,
 * take in any spill files first and then write `held_` front to back. A damaged file is renamed
 * aside and a new one is created. At the end, spill() moves whatever is still held into a spill
 * file that takeInSpills() reads back on a later opening.
 */
#include "records/sqlite/RecordStore.h"

#include <algorithm>
#include <ctime>
#include <system_error>

namespace tc::records::sqlite {

namespace {

// Milliseconds are cut to whole seconds and printed in UTC as a fixed-width stamp, which fits in
// 32 bytes; with no clock hook the caller passes 0.
std::string stamp(std::int64_t utcMs) {
    const std::time_t t = std::time_t(utcMs / 1000);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Codes that say the file is damaged or no database: it is set aside, not retried.
bool damaged(int code) {
    // Any other code, such as a busy or full disk, goes through failed() and the same file is
    // opened again later as it is.
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// The error code swallows each failure, so side files that do not exist are no problem.
void removeDbFiles(const std::filesystem::path& file) {
    std::error_code ec;
    for (const char* side : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(file.string() + side, ec);
}

// The unit's name for a person: its serial, else its id.
std::string unitName(const UnitRecord& r) {
    return r.serial.empty() ? "unit " + r.unitId : r.serial;
}

// A destination no forwarder uses: every unit of a spill file waits for it.
constexpr const char* kSpillReader = "spill-take-in";

}  // namespace

// A bare file name has an empty parent, so its spill folder becomes the current directory.
RecordStore::RecordStore(std::filesystem::path file, Hooks hooks, std::size_t heldLimit,
                         int checkpointPages)
    : file_(std::move(file)),
      hooks_(std::move(hooks)),
      heldLimit_(heldLimit),
      checkpointPages_(checkpointPages),
      spillFolders_{file_.parent_path().empty() ? std::filesystem::path(".")
                                                : file_.parent_path()} {}

void RecordStore::open() {
    // writeHeld() runs only after a successful open, so spill files and held units go into the new
    // connection.
    if (openNow()) writeHeld();
}

void RecordStore::retry() {
    // An open store is left alone; only failed() or setAside() close it and make this reopen.
    if (!db_ && openNow()) writeHeld();
}

bool RecordStore::setAside(const std::string& why) {
    // Kept beside under another name, untouched, and a new store starts, so recording
    // goes on and whatever the file is can still be looked at.
    db_ = Db();
    // The connection and its checkpointer are dropped before the rename, so nothing keeps the old
    // file open under its new name.
    checkpointer_.reset();
    const auto aside = std::filesystem::path(
        file_.string() + ".damaged-" + stamp(hooks_.nowUtcMs ? hooks_.nowUtcMs() : 0));
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    if (ec) {
        failed(SqliteError(SQLITE_CANTOPEN,
                           why + "; it could not be set aside: " + ec.message()));
        // The store stays closed, and the units keep waiting in memory.
        return false;
    }
    // The side files follow the main file, and their rename errors are not checked, so a missing
    // `-wal` or `-shm` does not stop the set-aside.
    for (const char* side : {"-wal", "-shm"})
        std::filesystem::rename(file_.string() + side, aside.string() + side, ec);
    const std::string text = "records: " + file_.string() + " " + why + "; kept as " +
                             aside.string() + ", a new one is started";
    if (hooks_.log) hooks_.log(text);
    if (hooks_.error) hooks_.error(text);
    return true;
}

bool RecordStore::openNow() {
    // A write that found the file damaged left `corrupt_`; the file is renamed aside before any
    // open is tried.
    if (corrupt_) {
        corrupt_ = false;
        if (!setAside("is damaged")) return false;
    }
    try {
        db_ = openRecordDb(file_, /*readOnly=*/false, hooks_.migrating);
    } catch (const SqliteError& e) {
        // Only an open that fails as damaged or no database is retried, and only once, on a fresh
        // file after the set-aside; a second failure is reported.
        if (!damaged(e.code())) {
            failed(e);
            return false;
        }
        if (!setAside(e.code() == SQLITE_NOTADB ? "is no database"
                                                : "is damaged (" + std::string(e.what()) + ")"))
            return false;
        try {
            db_ = openRecordDb(file_, /*readOnly=*/false, hooks_.migrating);
        } catch (const SqliteError& again) {
            failed(again);
            return false;
        }
    }
    // The commits tell the checkpointer how long the log is; with a hook of our own SQLite
    // no longer checkpoints inside them. A new one for each opening, so its connection is
    // to the file the store has now.
    checkpointer_ = std::make_unique<Checkpointer>(file_, checkpointPages_);
    // The hook is told the log's page count after each commit. Its context is the raw Checkpointer
    // pointer, and `db_` was reassigned above before the old Checkpointer was replaced, so no open
    // connection's hook points at a freed one.
    sqlite3_wal_hook(
        db_.get(),
        [](void* to, sqlite3*, const char*, int pages) {
            static_cast<Checkpointer*>(to)->logged(pages);
            return SQLITE_OK;
        },
        checkpointer_.get());
    return true;
}

void RecordStore::failed(const SqliteError& e) {
    db_ = Db();
    // `corrupt_` makes the next openNow() set this file aside instead of reopening it.
    if (damaged(e.code())) corrupt_ = true;
    // One box per outage: it ends only when everything held is in the file.
    if (failureShown_) return;
    failureShown_ = true;
    // From here `writtenSinceFailure_` counts the units written during this outage, and
    // worksAgain() reports that count.
    writtenSinceFailure_ = 0;
    const std::string text = "records: cannot use " + file_.string() + " (" + e.what() +
                             "); units are held in memory (up to " +
                             std::to_string(heldLimit_) + ") until it works";
    if (hooks_.log) hooks_.log(text);
    if (hooks_.error) hooks_.error(text);
}

void RecordStore::worksAgain() {
    // An outage ends only when it was reported, the file is open and nothing waits in memory;
    // until then the log stays silent.
    if (!failureShown_ || !db_ || !held_.empty()) return;
    failureShown_ = false;
    if (hooks_.log)
        hooks_.log("records: " + file_.string() + " works again; " +
                   std::to_string(writtenSinceFailure_) +
                   " unit(s) held in memory are written to it");
}

bool RecordStore::takeInSpills() {
    for (const auto& folder : spillFolders_) {
        const std::filesystem::path spillFile = folder / kSpillFileName;
        std::error_code ec;
        // A spill path equal to the store's own file is skipped, so the store never reads itself
        // as a spill.
        if (!std::filesystem::exists(spillFile, ec) || spillFile == file_) continue;
        std::size_t taken = 0;
        try {
            Db spillDb = openRecordDb(spillFile);
            // Read only: the spill's disk may be the full one.
            for (std::int64_t after = 0;;) {
                // No forwarder marks `kSpillReader`, so every unit of the spill is pending; pages
                // of 100 are read by rowid, and `after` moves to the last one seen.
                const auto units = pendingUnits(spillDb, kSpillReader, after, 100);
                if (units.empty()) break;
                for (const auto& u : units) {
                    after = u.seq;
                    const auto record = loadUnit(spillDb, u.unitId);
                    if (!record) continue;
                    try {
                        insertUnit(db_, *record);
                    } catch (const SqliteError& e) {
                        // The spill file stays where it is for a later opening; the units already
                        // copied from it remain in the store.
                        failed(e);
                        return false;
                    }
                    ++taken;
                }
            }
        } catch (const SqliteError& e) {
            // `unreadableSpills_` keeps the error box to one per path across retries.
            if (std::find(unreadableSpills_.begin(), unreadableSpills_.end(), spillFile) ==
                unreadableSpills_.end()) {
                unreadableSpills_.push_back(spillFile);
                const std::string text = "records: " + spillFile.string() + " cannot be read (" +
                                         e.what() + "); it is left as it is";
                if (hooks_.log) hooks_.log(text);
                if (hooks_.error) hooks_.error(text);
            }
            continue;
        }
        // The spill's files are removed only after every unit in it was read and inserted.
        removeDbFiles(spillFile);
        if (hooks_.log)
            hooks_.log("records: " + std::to_string(taken) + " unit(s) kept in " +
                       spillFile.string() + " when the program last ended are in " +
                       file_.string() + " now");
        if (taken && hooks_.changed) hooks_.changed();
    }
    return true;
}

void RecordStore::writeHeld() {
    // Spilled units from an earlier run go in before the units held now, keeping the order they
    // finished in.
    if (db_ && !takeInSpills()) return;
    bool wrote = false;
    while (db_ && !held_.empty()) {
        try {
            insertUnit(db_, held_.front());
        } catch (const SqliteError& e) {
            failed(e);
            break;
        }
        // The unit leaves the queue only after its insert succeeded, so a failure leaves it at the
        // front for the next try.
        held_.pop_front();
        ++writtenSinceFailure_;
        wrote = true;
    }
    worksAgain();
    if (wrote && hooks_.changed) hooks_.changed();
}

void RecordStore::unitFinished(const UnitRecord& record) {
    // The spill files go in first; held units follow through writeHeld() below.
    if (!db_ && openNow()) takeInSpills();  // a failure is said; the unit is held below
    // A direct write happens only when nothing waits, so a new unit never overtakes older held
    // ones.
    if (db_ && held_.empty()) {
        try {
            insertUnit(db_, record);
            ++writtenSinceFailure_;
            worksAgain();
            if (hooks_.changed) hooks_.changed();
            return;
        } catch (const SqliteError& e) {
            failed(e);
        }
    }
    // When the queue is full the oldest unit goes. For example, with a limit of 1000 and 1000
    // held, one is dropped, `dropped_` grows by one, and the size stays 1000 after the push.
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
    // Units that still wait also notify the change, so their count can be shown.
    if (!held_.empty() && hooks_.changed) hooks_.changed();
}

std::optional<std::string> RecordStore::highestSerialNumber(const std::string& prefix) const {
    // A closed store or a failing query both give nothing; a read error does not close the store
    // the way failed() does.
    if (!db_) return std::nullopt;
    try {
        return sqlite::highestSerialNumber(db_, prefix);
    } catch (const SqliteError&) {
        return std::nullopt;
    }
}

SpillOutcome RecordStore::spill() {
    SpillOutcome out;
    if (held_.empty()) return out;
    // A folder that has a spill file already first: one file to take in, not two.
    std::vector<std::filesystem::path> order = spillFolders_;
    // The partition is stable, so within each group the folders keep the order set by
    // setSpillFolders().
    std::stable_partition(order.begin(), order.end(), [](const std::filesystem::path& f) {
        std::error_code ec;
        return std::filesystem::exists(f / kSpillFileName, ec);
    });
    std::string reasons;
    for (const auto& folder : order) {
        const std::filesystem::path spillFile = folder / kSpillFileName;
        // The store's own file is never used as its spill.
        if (spillFile == file_) continue;
        try {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            Db spillDb = openRecordDb(spillFile);
            for (const auto& r : held_) insertUnit(spillDb, r);
        } catch (const SqliteError& e) {
            // What went in stays: a unit in two spill files is taken in once.
            reasons += "; " + spillFile.string() + ": " + e.what();
            continue;
        }
        // Success means every held unit went into this one file.
        out.kept = held_.size();
        out.where = spillFile;
        if (hooks_.log)
            hooks_.log("records: " + std::to_string(out.kept) +
                       " unit(s) held in memory are kept in " + spillFile.string() +
                       " until " + file_.string() + " works");
        held_.clear();
        return out;
    }
    for (const auto& r : held_) out.lost.push_back(unitName(r));
    std::string names;
    for (std::size_t i = 0; i < out.lost.size(); ++i) {
        // Only the first 20 names are listed; for example, 25 lost units give 20 names and ", and
        // 5 more".
        if (i == 20) {
            names += ", and " + std::to_string(out.lost.size() - 20) + " more";
            break;
        }
        names += (i ? ", " : "") + out.lost[i];
    }
    const std::string text = "records: " + std::to_string(out.lost.size()) +
                             " unit(s) held in memory could not be kept anywhere (" + names +
                             ")" + reasons;
    if (hooks_.log) hooks_.log(text);
    // The units are cleared even when lost, so a second call finds nothing and does nothing.
    held_.clear();
    return out;
}

}  // namespace tc::records::sqlite
