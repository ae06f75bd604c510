/*
 * Holds timed datagram sends in a multimap ordered by due time, drained by one worker thread that
 * the first sendAt starts. sendAt and the destructor share one mutex and wake the worker through
 * one condition variable; the destructor sets stop_ and then joins.
 */
#include "sim/hid/DelayedSender.h"

#include <sys/socket.h>

namespace tc::sim::hid {

DelayedSender::~DelayedSender() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so the worker cannot miss the notify between checking stop_ and
        // waiting.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DelayedSender::sendAt(Clock::time_point due, std::shared_ptr<const platform::UniqueFd> socket,
                           std::vector<std::uint8_t> bytes) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.emplace(due, Job{std::move(socket), std::move(bytes)});
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void DelayedSender::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (jobs_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto due = jobs_.begin()->first;
        if (Clock::now() < due) {
            // A newly added earlier job also wakes this wait; continue re-reads the front.
            wake_.wait_until(lock, due);
            continue;
        }
        Job job = std::move(jobs_.begin()->second);
        jobs_.erase(jobs_.begin());
        lock.unlock();
        // A reader that has fallen behind loses the datagram, as a full hidraw queue does;
        // a socket shut down by an unplug refuses it.
        if (job.socket && *job.socket) {
            [[maybe_unused]] const auto sent = ::send(job.socket->get(), job.bytes.data(),
                                                      job.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        // Drops this job's hold on the socket before relocking, so a last release happens outside
        // the mutex.
        job = {};
        lock.lock();
    }
}

}  // namespace tc::sim::hid
