// The outbox's sender: a thread of its own per destination that sends every stored unit
// the destination has not acknowledged, oldest first, and marks each once it is there. The
// main thread never waits for it: it is woken when units are stored, and it tells what it
// has to say through the hooks (which it calls on its own thread).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "records/Destination.h"

namespace tc::records::sqlite {

struct ForwarderTiming {
    std::chrono::milliseconds firstRetry{1000};  // after the first failure
    std::chrono::milliseconds maxRetry{60000};   // the back-off doubles up to this
    std::chrono::milliseconds idlePoll{30000};   // a look at the store without a wake
};

// Threads: the constructor, wake(), waiting() and the destructor from any one thread (the
// main thread); everything else on the forwarder's own thread.
class Forwarder {
public:
    struct Hooks {
        // A line for the log: the destination went away, came back. Called on the
        // forwarder's thread; post it to the main thread.
        std::function<void(const std::string&)> log;
        // How many units wait for this destination, whenever that changes.
        std::function<void(std::int64_t)> waiting;
        // What the destination is now, and in its own words why (empty while it takes the
        // units): after the first unit it took or failed, then whenever either changes.
        std::function<void(DestinationState, const std::string&)> state;
    };
    Forwarder(std::filesystem::path recordsDb, std::unique_ptr<Destination> destination,
              Hooks hooks, ForwarderTiming timing = {});
    ~Forwarder();  // stops the thread (a send under way finishes first)
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    // Units were stored: look now (a retry's wait is not cut short).
    void wake();
    std::int64_t waiting() const { return waiting_.load(); }
    std::uint64_t sent() const { return sent_.load(); }

private:
    void run();
    void setWaiting(std::int64_t n);

    std::filesystem::path file_;
    std::unique_ptr<Destination> dest_;
    Hooks hooks_;
    ForwarderTiming timing_;
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = true;
    bool stop_ = false;
    std::atomic<std::int64_t> waiting_{-1};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

}  // namespace tc::records::sqlite
