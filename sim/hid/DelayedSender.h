// Sends datagrams on sockets at set moments from a thread of its own, so that the virtual
// controller answers a request while the host's main thread sleeps, as a real unit does:
// a raw block asked for before a 100 ms wait is there when the wait ends, not one message
// pass later.
//
// Threads: sendAt from the main thread; the sends run on the sender's thread. A socket
// stays open until its last pending send is done (each job holds it); a socket whose
// interface has gone is shut down by its owner, so a late send fails and reaches nobody.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace tc::sim::hid {

class DelayedSender {
public:
    using Clock = std::chrono::steady_clock;
    DelayedSender() = default;
    // Pending sends are dropped; the thread is joined.
    ~DelayedSender();
    DelayedSender(const DelayedSender&) = delete;
    DelayedSender& operator=(const DelayedSender&) = delete;

    // Sends `bytes` as one datagram on `socket` at `due` (at once when it has passed).
    // Jobs with the same moment go in the order they were given.
    void sendAt(Clock::time_point due, std::shared_ptr<const platform::UniqueFd> socket,
                std::vector<std::uint8_t> bytes);

private:
    struct Job {
        std::shared_ptr<const platform::UniqueFd> socket;
        std::vector<std::uint8_t> bytes;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Job> jobs_;
    bool stop_ = false;
    std::thread thread_;  // started with the first job
};

}  // namespace tc::sim::hid
