// Keeps records.db's write-ahead log short from a thread of its own. SQLite's automatic
// checkpoint runs inside the commit that fills the log, on the committing thread: copying
// the log into the file and syncing it took about 10 ms of the main thread every few
// hundred units. The store's connection reports the log's length after each commit; past
// a bound this thread checkpoints (PASSIVE: it never waits for, nor holds up, a writer).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tc::records::sqlite {

// SQLite's own default bound, in pages of the log.
inline constexpr int kCheckpointPages = 1000;

// Threads: constructed, told and destroyed on one thread (the store's); checkpoints on its
// own.
class Checkpointer {
public:
    explicit Checkpointer(std::filesystem::path file, int pages = kCheckpointPages);
    // Finishes a checkpoint under way and joins the thread.
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // After a commit: the log holds `pages` pages.
    void logged(int pages);
    // Checkpoints done so far.
    std::uint64_t done() const { return done_.load(); }

private:
    void run();

    std::filesystem::path file_;
    int pages_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stop_ = false;
    std::atomic<std::uint64_t> done_{0};
    std::thread thread_;
};

}  // namespace tc::records::sqlite
