// The embedded store as the cycle's sink: every finished unit goes into records.db in one
// transaction before the cycle goes on. A store that cannot be opened or written is said
// once per outage (a log line and an error box), and the units wait in memory, up to a
// bound, until it works again; the log says it works again once they are all in. Units
// still held when the program ends go to a spill file (spill()), which the store takes in
// once it works again, at the next start or later.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/UnitRecorder.h"
#include "records/sqlite/Checkpointer.h"
#include "records/sqlite/RecordDb.h"

namespace tc::records::sqlite {

// Units kept in memory while the store does not work. A unit of 30 + 30 lines and a dozen
// commands takes about 2 KiB, so this is about 2 MiB at most.
inline constexpr std::size_t kHeldUnitsLimit = 1000;

// The spill file: records.db's schema, holding the units that were held in memory when a
// program ended.
inline constexpr const char* kSpillFileName = "records-held.db";

// What spill() did with the units held in memory.
struct SpillOutcome {
    std::size_t kept = 0;          // written to `where`
    std::filesystem::path where;
    std::vector<std::string> lost;  // the serials (or unit ids) of units kept nowhere
};

// Threads: main thread only.
class RecordStore final : public RecordSink {
public:
    struct Hooks {
        std::function<void(const std::string&)> log;    // a line of the log
        std::function<void(const std::string&)> error;  // an error box
        std::function<void()> changed;  // units reached the file, or wait in memory
        std::function<std::int64_t()> nowUtcMs;         // for the name of a file set aside
        // records.db is of an older version and is about to be brought up (from, to).
        std::function<void(int, int)> migrating = {};
    };
    // The log is checkpointed from a thread of the store's own once it holds
    // `checkpointPages` pages.
    RecordStore(std::filesystem::path file, Hooks hooks,
                std::size_t heldLimit = kHeldUnitsLimit, int checkpointPages = kCheckpointPages);

    // Opens the file (at start, and again from retry()).
    void open();
    // While units wait in memory: tries the file again, and writes them when it works.
    void retry();

    void unitFinished(const UnitRecord& record) override;

    // The folders a spill file may go to, in order (records.db's own folder at creation);
    // spill files found in any of them are taken in.
    void setSpillFolders(std::vector<std::filesystem::path> folders) {
        spillFolders_ = std::move(folders);
    }
    // At the end: the units held in memory go to the spill file of the first folder where
    // one can be written (one that has a spill file already first), and the log says so;
    // where none can, the log says which units are lost. Nothing held: nothing done.
    SpillOutcome spill();

    bool working() const { return bool(db_); }
    // The highest serial number stored under `prefix` while the file works (see
    // highestSerialNumber); nothing otherwise.
    std::optional<std::string> highestSerialNumber(const std::string& prefix) const;
    std::size_t held() const { return held_.size(); }
    std::uint64_t droppedWhileHeld() const { return dropped_; }
    const std::filesystem::path& file() const { return file_; }
    // Checkpoints of the log done so far, none of them on the store's thread.
    std::uint64_t checkpoints() const { return checkpointer_ ? checkpointer_->done() : 0; }

private:
    bool openNow();
    bool setAside(const std::string& why);
    void failed(const SqliteError& e);
    void writeHeld();
    // Takes in the spill files found; false when the store failed meanwhile.
    bool takeInSpills();
    void worksAgain();

    std::filesystem::path file_;
    Hooks hooks_;
    std::size_t heldLimit_;
    int checkpointPages_;
    Db db_;
    // Goes before the connection it is told by.
    std::unique_ptr<Checkpointer> checkpointer_;
    std::deque<UnitRecord> held_;
    std::uint64_t dropped_ = 0;
    bool failureShown_ = false;
    bool corrupt_ = false;  // a write found the file damaged: set it aside at the next open
    std::size_t writtenSinceFailure_ = 0;
    std::vector<std::filesystem::path> spillFolders_;
    std::vector<std::filesystem::path> unreadableSpills_;  // said once each
};

}  // namespace tc::records::sqlite
