#include "records/sqlite/Checkpointer.h"

#include "records/sqlite/Sqlite.h"

namespace tc::records::sqlite {

Checkpointer::Checkpointer(std::filesystem::path file, int pages)
    : file_(std::move(file)), pages_(pages), thread_([this] { run(); }) {}

Checkpointer::~Checkpointer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Checkpointer::logged(int pages) {
    if (pages < pages_) return;
    {
        std::lock_guard lock(mutex_);
        due_ = true;
    }
    wake_.notify_one();
}

void Checkpointer::run() {
    Db db;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return due_ || stop_; });
            if (stop_) return;
            due_ = false;
        }
        try {
            // Its own connection, opened once it is first needed (the file exists by then).
            if (!db) db = Db(file_, /*create=*/false, /*readOnly=*/false);
            if (sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                          nullptr) == SQLITE_OK)
                ++done_;
        } catch (const SqliteError&) {
            // The file cannot be opened now: the next commit past the bound tries again,
            // and the store's connection checkpoints when it closes.
            db = Db();
        }
    }
}

}  // namespace tc::records::sqlite
