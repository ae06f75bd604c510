// The event loop on the kernel's own primitives, for the program without a display: epoll
// for descriptor readiness, one timerfd armed for the nearest timer, an eventfd that tells
// the loop work from another thread is queued. It keeps the contract of the Qt loop, so
// headless needs no Qt. The signals that end the program reach it as they reach the Qt loop,
// through the pipe of platform/EndSignals.
//
// Timers keep their deadlines here, on CLOCK_MONOTONIC; a pass runs every timer that is due
// whatever woke it, and the timerfd only wakes the wait for the nearest one. It is armed
// just before the loop waits and disarmed when no timer is left, so a loop at rest is
// woken by nothing. A repeating timer that fell behind ticks once and goes on from then.
// Watches are level-triggered, one registration per descriptor shared by all its watches.
// A handler is told what its descriptor has ready when its turn comes: once any handler
// has run since epoll_wait answered, the descriptor is asked again. A watch should go
// before its descriptor closes; if the descriptor closes first the kernel forgets it, and
// a new descriptor that gets the same number is registered anew.
//
// Threads: the loop belongs to the thread that made it (the main thread). post,
// invokeAndWait, queuedWork, quit, now and monotonic may be called from any thread; work
// from other threads waits in a HandOverQueue until the main thread runs it. Every other
// call only from the main thread, and they check it (EventLoop::assertMainThread). Every
// handler runs on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/HandOverQueue.h"
#include "platform/UniqueFd.h"

namespace tc::platform {

class EpollEventLoop final : public EventLoop {
public:
    EpollEventLoop();
    ~EpollEventLoop() override;
    EpollEventLoop(const EpollEventLoop&) = delete;
    EpollEventLoop& operator=(const EpollEventLoop&) = delete;

    void post(Task task) override;
    void invokeAndWait(Task task) override;
    void processMessages() override;
    void runQueuedWork() override;
    void sleep(Millis duration) override;
    void setIdleHook(Task hook) override;
    LocalDateTime now() const override { return systemLocalTime(); }
    // Milliseconds since the loop was made.
    Millis monotonic() const override;
    void run() override;
    // Ends the run() in progress once the handler that asked has returned. A quit that no
    // run() has seen yet (asked before run(), or from another thread just before it) ends
    // the next run() at once, so it cannot be lost in that gap.
    void quit() override;
    bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }
    // Posts and hand-overs from other threads that wait to run.
    std::size_t queuedWork() const { return queue_.size(); }

protected:
    TimerId startTimer(Millis interval, Task tick) override;
    void stopTimer(TimerId id) override;
    WatchId watchFd(int fd, FdEvent events, std::function<void(FdEvent)> handler) override;
    void setWatchEvents(WatchId id, FdEvent events) override;
    void removeWatch(WatchId id) override;

private:
    using Nanos = std::chrono::nanoseconds;  // on CLOCK_MONOTONIC, as the timerfd counts
    struct TimerEntry {
        Nanos interval;
        Nanos due;
        std::uint64_t order;  // start order breaks ties between equal deadlines
        std::shared_ptr<const Task> tick;
    };
    struct Watch {
        int fd;
        FdEvent events;
        std::shared_ptr<const std::function<void(FdEvent)>> handler;
    };
    // The epoll registration of one descriptor, shared by every watch on it.
    struct FdEntry {
        std::vector<WatchId> watches;
        std::uint32_t mask = 0;
        bool registered = false;
    };

    static Nanos clockNow();
    bool pass(int timeoutMs);
    bool runQueue(bool woken);
    bool runWatches(int fd, std::uint32_t ready, std::uint64_t handlersSeen);
    bool runDueTimers();
    void runIdleHook();
    int blockingTimeout();
    void armTimer(std::optional<Nanos> deadline);
    // Brings the epoll registration of `fd` in line with its watches; returns an errno or 0.
    int applyRegistration(int fd, bool added);
    void runHandler(const Task& task);
    void wake();
    void signalWake();

    std::thread::id mainThread_;
    Nanos start_;
    UniqueFd epoll_;
    UniqueFd wakeFd_;
    UniqueFd timerFd_;

    std::map<TimerId, TimerEntry> timers_;
    TimerId nextTimer_ = 1;
    std::uint64_t order_ = 0;
    std::optional<Nanos> armedFor_;  // the deadline the timerfd waits for, if any

    std::map<WatchId, Watch> watches_;
    std::map<int, FdEntry> fds_;
    WatchId nextWatch_ = 1;

    std::shared_ptr<const Task> idleHook_;
    bool inIdle_ = false;
    // Counts the handlers run, so a batch knows when one of them may have changed what a
    // descriptor has ready since epoll_wait said so.
    std::uint64_t handlersRun_ = 0;

    HandOverQueue queue_;
    std::atomic<bool> wakePending_{false};  // the eventfd has been written since the last drain
    std::atomic<bool> quit_{false};
};

}  // namespace tc::platform
