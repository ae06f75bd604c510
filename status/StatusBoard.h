// Where the main thread leaves the latest snapshot and the status server's threads pick it
// up. Publishing swaps a pointer under a lock that readers hold only to copy that pointer,
// and wakes the readers that wait for a change; it never waits for a reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "status/Snapshot.h"

namespace tc::status {

// A published snapshot with what the server renders from it, rendered once, on the first
// reader's thread (never the main thread's).
class Published {
public:
    explicit Published(Snapshot s) : snapshot_(std::move(s)) {}
    const Snapshot& snapshot() const { return snapshot_; }
    // /status.json's body on one line (what each server-sent event carries).
    const std::string& statusJson() const;

private:
    Snapshot snapshot_;
    mutable std::once_flag once_;
    mutable std::string statusJson_;
};

// Threads: publish and close on any one thread (the main thread); the rest on any thread.
class StatusBoard {
public:
    StatusBoard();
    void publish(Snapshot s);
    std::shared_ptr<const Published> current() const;
    // The snapshot after `sequence` once there is one, else the current one when `limit`
    // has passed or the board is closed.
    std::shared_ptr<const Published> waitNewer(std::uint64_t sequence,
                                               std::chrono::milliseconds limit) const;
    // Wakes every waiting reader for good (the server is going away).
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::shared_ptr<const Published> current_;
    bool closed_ = false;
};

}  // namespace tc::status
