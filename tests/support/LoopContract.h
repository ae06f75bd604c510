// What every real-time event loop of the program keeps, as one typed suite: each loop's own
// test file instantiates it with a maker of that loop (tests/qt for the Qt loop,
// tests/platform for the epoll loop), so both are held to the same tests.
// A maker is a type with `using Loop = ...;` and `static std::unique_ptr<Loop> make();`;
// the loop also has queuedWork(). Every wait is for a condition with a limit.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "device/ControllerLink.h"
#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"
#include "tests/device/FakeView.h"
#include "tests/device/SocketBackend.h"
#include "tests/support/Eventually.h"

namespace tc::testing {

using namespace std::chrono_literals;

// Runs the loop until `done` holds or `limit` has passed, on the loop's own timers.
inline bool runLoopUntil(platform::EventLoop& loop, const std::function<bool()>& done,
                         std::chrono::milliseconds limit = 5000ms) {
    bool timedOut = false;
    platform::TimerHandle guard = loop.after(limit, [&] {
        timedOut = true;
        loop.quit();
    });
    // Not too often, or a loaded machine would never find the loop idle.
    platform::TimerHandle check = loop.every(10ms, [&] {
        if (done()) loop.quit();
    });
    if (!done()) loop.run();
    return done() && !timedOut;
}

// A connected pair of non-blocking stream sockets: ours is watched, the peer plays the
// other side.
struct SocketPair {
    platform::UniqueFd ours, peer;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            throw std::system_error(errno, std::generic_category(), "socketpair");
        ours.reset(fds[0]);
        peer.reset(fds[1]);
    }
    void send() const { ASSERT_EQ(::write(peer.get(), "x", 1), 1); }
    void drain() const {
        char buf[64];
        while (::read(ours.get(), buf, sizeof buf) > 0) {
        }
    }
};

template <class Maker>
class LoopContract : public ::testing::Test {
protected:
    using Loop = typename Maker::Loop;
    std::unique_ptr<Loop> made_ = Maker::make();
    Loop& loop = *made_;

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
        return runLoopUntil(loop, done, limit);
    }
    // Lets the loop run for `d` of real time: for what must not happen meanwhile.
    void runFor(std::chrono::milliseconds d) {
        bool over = false;
        platform::TimerHandle end = loop.after(d, [&] { over = true; });
        EXPECT_TRUE(runUntil([&] { return over; }));
    }
};

TYPED_TEST_SUITE_P(LoopContract);

TYPED_TEST_P(LoopContract, TimersFollowTheEnabledRules) {
    auto& loop = this->loop;
    std::vector<platform::Millis> ticks;
    platform::Timer t(loop, 20ms, [&] { ticks.push_back(loop.monotonic()); });
    t.setEnabled(true);
    const auto started = loop.monotonic();
    ASSERT_TRUE(this->runUntil([&] { return ticks.size() >= 2; }));
    EXPECT_GE((ticks[1] - started).count(), 35);
    t.setEnabled(false);
    const auto stopped = ticks.size();
    loop.sleep(50ms);
    loop.processMessages();
    EXPECT_EQ(ticks.size(), stopped);
    // Enabled again, it counts its interval from now.
    const auto restarted = loop.monotonic();
    t.setEnabled(true);
    EXPECT_TRUE(this->runUntil([&] { return ticks.size() > stopped; }));
    EXPECT_GE((ticks.back() - restarted).count(), 18);
}

TYPED_TEST_P(LoopContract, ARepeatingTimerThatFellBehindTicksOnceAndDoesNotCatchUp) {
    auto& loop = this->loop;
    int ticks = 0;
    platform::TimerHandle t = loop.every(30ms, [&] { ++ticks; });
    loop.sleep(100ms);  // three intervals missed
    loop.processMessages();
    EXPECT_EQ(ticks, 1);
    loop.processMessages();
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(this->runUntil([&] { return ticks == 2; }));
}

// What a one-shot's handle going does at each moment of its life.
TYPED_TEST_P(LoopContract, AOneShotFiresOnceAtItsTimeAndNeverAfterItsHandleWent) {
    auto& loop = this->loop;
    const struct {
        const char* name;
        bool cancelBefore;     // reset before the time comes
        bool cancelInside;     // reset by the handler itself
        bool ownerGoesInside;  // the owner, and with it the handle, goes inside the handler
        int runs;
    } cases[] = {{"untouched", false, false, false, 1},
                 {"reset before its time", true, false, false, 0},
                 {"reset inside its handler", false, true, false, 1},
                 {"owner destroyed inside its handler", false, false, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct Owner {
            platform::TimerHandle shot;
        };
        auto owner = std::make_unique<Owner>();
        int runs = 0;
        platform::Millis firedAfter{-1};
        const auto started = loop.monotonic();
        owner->shot = loop.after(15ms, [&] {
            ++runs;
            firedAfter = loop.monotonic() - started;
            if (c.cancelInside) owner->shot.reset();
            if (c.ownerGoesInside) owner.reset();
        });
        EXPECT_TRUE(owner->shot.active());
        if (c.cancelBefore) owner->shot.reset();
        // A later one-shot of the same loop: by its time the first one's is long past.
        bool later = false;
        platform::TimerHandle after = loop.after(40ms, [&] { later = true; });
        EXPECT_TRUE(this->runUntil([&] { return later; }));
        EXPECT_EQ(runs, c.runs);
        if (runs > 0) {
            EXPECT_GE(firedAfter.count(), 14);
        }
        if (owner) {
            EXPECT_FALSE(owner->shot.active());
        }
    }
}

// A command sequence sleeps and then lets everything pending run once: timers that fell
// due while it slept, posted work and the hand-over a thread queued meanwhile all run in
// that one pass, however many kinds of event are waiting.
TYPED_TEST_P(LoopContract, OneMessagePassRunsEveryTimerThatFellDueAndAllQueuedWork) {
    auto& loop = this->loop;
    const char* const where[] = {"at top level", "inside a descriptor's handler",
                                 "inside posted work"};
    // As a station command runs it: inside the handler of a descriptor, and inside posted work.
    for (int nesting = 0; nesting < 3; ++nesting) {
        SCOPED_TRACE(where[nesting]);
        auto body = [&] {
            int fired = 0, posted = 0;
            std::vector<platform::TimerHandle> shots;
            for (int i = 0; i < 4; ++i) shots.push_back(loop.after(5ms, [&] { ++fired; }));
            loop.post([&] { ++posted; });
            std::atomic<bool> handedOver{false};
            std::thread worker([&] { loop.invokeAndWait([&] { handedOver = true; }); });
            while (loop.queuedWork() < 2) std::this_thread::yield();
            loop.sleep(20ms);
            loop.processMessages();
            EXPECT_EQ(fired, 4);
            EXPECT_EQ(posted, 1);
            EXPECT_TRUE(handedOver);
            worker.join();
        };
        if (nesting == 0) {
            body();
            continue;
        }
        bool ran = false;
        SocketPair s;
        platform::WatchHandle watch;
        if (nesting == 1) {
            watch = loop.watch(s.ours.get(), platform::FdEvent::Read, [&](platform::FdEvent) {
                s.drain();
                if (!ran) {
                    ran = true;
                    body();
                }
            });
            s.send();
        } else {
            loop.post([&] {
                ran = true;
                body();
            });
        }
        EXPECT_TRUE(this->runUntil([&] { return ran; }));
    }
}

TYPED_TEST_P(LoopContract, HandOversFromAThreadRunOnTheMainThreadInOrder) {
    auto& loop = this->loop;
    std::vector<int> seen;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            loop.invokeAndWait([&, i] {
                EXPECT_TRUE(loop.isMainThread());
                seen.push_back(i);
            });
        done = true;
    });
    EXPECT_TRUE(this->runUntil([&] { return done.load(); }));
    worker.join();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

// Eight threads posting and handing over at once: everything arrives, on the main thread,
// each thread's work in the order it was sent.
TYPED_TEST_P(LoopContract, PostsFromManyThreadsAtOnceAllArriveInEachThreadsOrder) {
    auto& loop = this->loop;
    constexpr int kThreads = 8, kEach = 250;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offMain{0}, finished{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int k = 0; k < kEach; ++k) {
                auto task = [&, t, k] {
                    if (!loop.isMainThread()) ++offMain;
                    seen[t].push_back(k);
                };
                // Every tenth waits for its turn, as a read thread's hand-over does.
                if (k % 10 == 9) {
                    loop.invokeAndWait(task);
                } else {
                    loop.post(task);
                }
            }
            ++finished;
        });
    go = true;
    const auto allThere = [&] {
        if (finished != kThreads) return false;
        for (const auto& s : seen)
            if (s.size() != std::size_t(kEach)) return false;
        return true;
    };
    EXPECT_TRUE(this->runUntil(allThere));
    for (auto& th : threads) th.join();
    EXPECT_EQ(offMain, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(kEach)) << "thread " << t;
        for (int k = 0; k < kEach; ++k) ASSERT_EQ(seen[t][k], k) << "thread " << t;
    }
}

// Waiting for the worker without the loop running: only runQueuedWork gets it out, at top
// level and inside a handler (there the hand-over is queued behind that very handler).
TYPED_TEST_P(LoopContract, AMainThreadWaitingForAWorkerKeepsRunningItsHandOvers) {
    auto& loop = this->loop;
    for (bool insideAHandler : {false, true}) {
        SCOPED_TRACE(insideAHandler ? "inside a handler" : "at top level");
        std::atomic<bool> handedOver{false}, finished{false};
        bool waited = false;
        // Bounded, so a loop that cannot reach the hand-over fails rather than hangs.
        auto wait = [&] {
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (!finished && std::chrono::steady_clock::now() < end) {
                loop.runQueuedWork();
                std::this_thread::yield();
            }
            waited = true;
        };
        if (insideAHandler) loop.post(wait);
        std::thread worker([&] {
            loop.invokeAndWait([&] { handedOver = true; });
            finished = true;
        });
        if (insideAHandler) {
            while (loop.queuedWork() < 2) std::this_thread::yield();
            EXPECT_TRUE(this->runUntil([&] { return waited; }));
        } else {
            wait();
        }
        worker.join();
        EXPECT_TRUE(handedOver);
        EXPECT_TRUE(finished);
    }
}

TYPED_TEST_P(LoopContract, AScanQueuedAheadOfAReadersHandOverChecksInWithoutHanging) {
    auto& loop = this->loop;
    test::SocketBackend backend(true);  // a streaming data interface and a mouse
    device::HidCtrl ctrl(loop, backend);
    test::FakeView view;
    device::ControllerLink link(ctrl, view);
    link.connectHandlers();
    ASSERT_TRUE(this->runUntil([&] { return link.DataDevice() != nullptr; }));
    // The mouse goes, then a report is read: its hand-over is queued behind the scan that
    // checks the data interface in and so waits for this very reader.
    backend.removeMouse();
    backend.send({0x22, 1, 3, 4});
    ASSERT_TRUE(eventually([&] { return loop.queuedWork() == 2; }));
    {
        test::HangGuard guard(10s, "a check-in waiting for a hand-over queued behind it");
        EXPECT_TRUE(this->runUntil([&] { return view.unplugs > 0; }));
    }
    EXPECT_EQ(view.unplugs, 1);
    EXPECT_EQ(link.testDataBuffer()[2], 3);  // handled during the check-in
    ASSERT_NE(link.DataDevice(), nullptr);   // found again in the same scan
    backend.send({0x22, 1, 5, 6});
    EXPECT_TRUE(this->runUntil([&] { return link.testDataBuffer()[2] == 5; }));
}

TYPED_TEST_P(LoopContract, IdleHookRunsWhenTheQueueEmptiesAndTheLoopDoesNotSpin) {
    auto& loop = this->loop;
    int idle = 0;
    loop.setIdleHook([&] { ++idle; });
    bool posted = false;
    loop.post([&] { posted = true; });
    loop.processMessages();
    EXPECT_TRUE(posted);
    EXPECT_EQ(idle, 0) << "the idle hook ran inside processMessages";
    posted = false;
    loop.post([&] { posted = true; });
    EXPECT_TRUE(this->runUntil([&] { return posted && idle > 0; }));
    // With nothing to do the loop waits: over 100 ms of quiet the hook runs a handful of
    // times (our own check timer wakes it every 10 ms), not thousands.
    idle = 0;
    this->runFor(100ms);
    EXPECT_GT(idle, 0);
    EXPECT_LT(idle, 100);
    loop.setIdleHook({});
}

TYPED_TEST_P(LoopContract, AnExceptionEndsItsHandlerAndGoesToTheErrorSink) {
    auto& loop = this->loop;
    std::vector<std::string> errors;
    loop.setErrorSink([&](const std::string& e) { errors.push_back(e); });
    SocketPair s;
    platform::WatchHandle watch;
    platform::TimerHandle shot;
    std::thread handOver;
    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"posted work", [&] { loop.post([] { throw std::runtime_error("posted work"); }); }},
        {"a one-shot",
         [&] { shot = loop.after(1ms, [] { throw std::runtime_error("a one-shot"); }); }},
        {"a descriptor's handler",
         [&] {
             watch = loop.watch(s.ours.get(), platform::FdEvent::Read, [&](platform::FdEvent) {
                 s.drain();
                 throw std::runtime_error("a descriptor's handler");
             });
             s.send();
         }},
        {"a hand-over",
         [&] {
             // The thread's wait returns: the exception is the loop's, not the caller's.
             handOver = std::thread(
                 [&] { loop.invokeAndWait([] { throw std::runtime_error("a hand-over"); }); });
         }},
    };
    for (const auto& [name, arrange] : kinds) {
        SCOPED_TRACE(name);
        errors.clear();
        arrange();
        EXPECT_TRUE(this->runUntil([&] { return !errors.empty(); }));
        bool after = false;
        loop.post([&] { after = true; });  // the loop goes on
        EXPECT_TRUE(this->runUntil([&] { return after; }));
        EXPECT_EQ(errors, (std::vector<std::string>{name}));
    }
    handOver.join();
}

TYPED_TEST_P(LoopContract, AWatchIsToldWhatIsReadyAndAlwaysOfAHangUp) {
    using platform::FdEvent;
    auto& loop = this->loop;
    const struct {
        const char* name;
        FdEvent wanted;
        bool peerWrites, peerCloses;
        FdEvent told;
    } cases[] = {
        {"data for a reader", FdEvent::Read, true, false, FdEvent::Read},
        {"room for a writer", FdEvent::Write, false, false, FdEvent::Write},
        {"data and room for a writer", FdEvent::Write, true, false, FdEvent::Write},
        {"a hang-up for a reader", FdEvent::Read, false, true, FdEvent::Read | FdEvent::HangUp},
        {"a hang-up for a watch that wants nothing", FdEvent::None, false, true, FdEvent::HangUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair s;
        std::vector<FdEvent> told;
        platform::WatchHandle w = loop.watch(s.ours.get(), c.wanted, [&](FdEvent e) {
            told.push_back(e);
            s.drain();
            w.reset();  // once is enough: a hang-up stays
        });
        if (c.peerWrites) s.send();
        if (c.peerCloses) s.peer.reset();
        EXPECT_TRUE(this->runUntil([&] { return !told.empty(); }));
        EXPECT_EQ(told, (std::vector<FdEvent>{c.told}));
    }
}

TYPED_TEST_P(LoopContract, AWatchEndsWithItsHandleAndItsEventsCanChange) {
    auto& loop = this->loop;
    SocketPair s;
    int reads = 0;
    {
        platform::WatchHandle w =
            loop.watch(s.ours.get(), platform::FdEvent::Read, [&](platform::FdEvent) {
                s.drain();
                ++reads;
            });
        s.send();
        EXPECT_TRUE(this->runUntil([&] { return reads == 1; }));
        w.setEvents(platform::FdEvent::None);
        s.send();
        this->runFor(30ms);
        EXPECT_EQ(reads, 1);
        w.setEvents(platform::FdEvent::Read);
        EXPECT_TRUE(this->runUntil([&] { return reads == 2; }));
    }
    // Once the handle has gone nothing more is heard, though the descriptor is ready.
    s.send();
    this->runFor(30ms);
    EXPECT_EQ(reads, 2);
}

// Two descriptors are ready in one pass; the first handler to run ends the other's watch,
// which then never runs, in that pass or later, though its data is still there.
TYPED_TEST_P(LoopContract, AWatchEndedByAnotherHandlerInTheSamePassNeverRuns) {
    auto& loop = this->loop;
    enum class End { Reset, OwnerDestroyed, Replaced };
    const std::pair<const char*, End> ends[] = {{"reset", End::Reset},
                                                {"owner destroyed", End::OwnerDestroyed},
                                                {"replaced by a new watch", End::Replaced}};
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        const End how = end;
        struct Owner {
            platform::WatchHandle w;
        };
        std::array<SocketPair, 2> pairs;
        std::array<std::unique_ptr<Owner>, 2> owners;
        std::array<int, 2> runs{0, 0};
        int replacementRuns = 0;
        auto endTheOther = [&](int i) {
            const int j = 1 - i;
            if (!owners[j]) return;
            switch (how) {
                case End::Reset:
                    owners[j]->w.reset();
                    break;
                case End::OwnerDestroyed:
                    owners[j].reset();
                    break;
                case End::Replaced:
                    owners[j]->w = loop.watch(pairs[j].ours.get(), platform::FdEvent::Read,
                                              [&, j](platform::FdEvent) {
                                                  ++replacementRuns;
                                                  pairs[j].drain();
                                              });
                    break;
            }
        };
        for (int i = 0; i < 2; ++i) {
            owners[i] = std::make_unique<Owner>();
            owners[i]->w =
                loop.watch(pairs[i].ours.get(), platform::FdEvent::Read, [&, i](platform::FdEvent) {
                    ++runs[i];
                    pairs[i].drain();
                    endTheOther(i);
                });
        }
        pairs[0].send();
        pairs[1].send();
        loop.processMessages();
        EXPECT_EQ(runs[0] + runs[1], 1);
        this->runFor(30ms);
        EXPECT_EQ(runs[0] + runs[1], 1);
        EXPECT_EQ(replacementRuns, how == End::Replaced ? 1 : 0);
    }
}

// Two descriptors are ready in one pass and the first handler to run reads both: the other
// handler is not told of data that is gone (a blocking read would hang there).
TYPED_TEST_P(LoopContract, AHandlerIsNotToldOfDataAnEarlierHandlerOfThePassTook) {
    auto& loop = this->loop;
    std::array<SocketPair, 2> pairs;
    int runs = 0;
    auto takeBoth = [&](platform::FdEvent) {
        ++runs;
        for (auto& p : pairs) p.drain();
    };
    platform::WatchHandle a = loop.watch(pairs[0].ours.get(), platform::FdEvent::Read, takeBoth);
    platform::WatchHandle b = loop.watch(pairs[1].ours.get(), platform::FdEvent::Read, takeBoth);
    pairs[0].send();
    pairs[1].send();
    loop.processMessages();
    EXPECT_EQ(runs, 1);
    this->runFor(30ms);
    EXPECT_EQ(runs, 1);
}

// A sleep blocks: a timer that falls due and a thread's hand-over both wait until the next
// message pass.
TYPED_TEST_P(LoopContract, SleepBlocksAndWorkQueuesUpMeanwhile) {
    auto& loop = this->loop;
    bool fired = false;
    platform::TimerHandle shot = loop.after(1ms, [&] { fired = true; });
    std::atomic<bool> handedOver{false}, returned{false};
    std::thread worker([&] {
        loop.invokeAndWait([&] { handedOver = true; });
        returned = true;
    });
    while (loop.queuedWork() < 1) std::this_thread::yield();
    const auto before = loop.monotonic();
    loop.sleep(30ms);
    EXPECT_GE((loop.monotonic() - before).count(), 30);
    EXPECT_FALSE(fired);
    EXPECT_FALSE(handedOver);
    EXPECT_FALSE(returned);
    loop.processMessages();
    EXPECT_TRUE(fired);
    EXPECT_TRUE(handedOver);
    worker.join();
    EXPECT_TRUE(returned);
}

TYPED_TEST_P(LoopContract, QuitFromAnotherThreadEndsTheRun) {
    auto& loop = this->loop;
    std::atomic<bool> running{false};
    loop.post([&] { running = true; });
    bool timedOut = false;
    platform::TimerHandle guard = loop.after(5s, [&] {
        timedOut = true;
        loop.quit();
    });
    std::thread quitter([&] {
        if (eventually([&] { return running.load(); })) loop.quit();
    });
    loop.run();
    quitter.join();
    EXPECT_TRUE(running);
    EXPECT_FALSE(timedOut);
}

REGISTER_TYPED_TEST_SUITE_P(LoopContract, TimersFollowTheEnabledRules,
                            ARepeatingTimerThatFellBehindTicksOnceAndDoesNotCatchUp,
                            AOneShotFiresOnceAtItsTimeAndNeverAfterItsHandleWent,
                            OneMessagePassRunsEveryTimerThatFellDueAndAllQueuedWork,
                            HandOversFromAThreadRunOnTheMainThreadInOrder,
                            PostsFromManyThreadsAtOnceAllArriveInEachThreadsOrder,
                            AMainThreadWaitingForAWorkerKeepsRunningItsHandOvers,
                            AScanQueuedAheadOfAReadersHandOverChecksInWithoutHanging,
                            IdleHookRunsWhenTheQueueEmptiesAndTheLoopDoesNotSpin,
                            AnExceptionEndsItsHandlerAndGoesToTheErrorSink,
                            AWatchIsToldWhatIsReadyAndAlwaysOfAHangUp,
                            AWatchEndsWithItsHandleAndItsEventsCanChange,
                            AWatchEndedByAnotherHandlerInTheSamePassNeverRuns,
                            AHandlerIsNotToldOfDataAnEarlierHandlerOfThePassTook,
                            SleepBlocksAndWorkQueuesUpMeanwhile, QuitFromAnotherThreadEndsTheRun);

}  // namespace tc::testing
