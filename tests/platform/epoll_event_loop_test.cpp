// The epoll loop, in real time: the loop contract both real loops keep, then what only this
// loop has (the signals that end the program, a loop that nothing wakes at rest, several
// watches on one descriptor, its main-thread checks).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "platform/EndSignals.h"
#include "platform/EpollEventLoop.h"
#include "platform/ThreadAffinity.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopContract.h"

using namespace tc;
using namespace std::chrono_literals;
using platform::EpollEventLoop;
using platform::FdEvent;
using tc::testing::SocketPair;

namespace {

struct EpollLoopMaker {
    using Loop = EpollEventLoop;
    static std::unique_ptr<Loop> make() { return std::make_unique<Loop>(); }
};

struct EpollLoop : ::testing::Test {
    EpollEventLoop loop;
    bool runUntil(const std::function<bool()>& done) {
        return tc::testing::runLoopUntil(loop, done);
    }
};

}  // namespace

namespace tc::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Epoll, LoopContract, EpollLoopMaker);
}  // namespace tc::testing

// SIGTERM and SIGINT end the program through the loop, wherever and whenever they come: one
// that came before any loop watched (the program was starting) is heard as soon as one does.
TEST_F(EpollLoop, EndingSignalsReachTheLoopWhereverAndWheneverTheyCame) {
    platform::catchEndSignals();
    ASSERT_GE(platform::endSignalFd(), 0);
    enum class From { BeforeTheWatch, TheLoopItself, AnotherThread };
    const struct {
        const char* name;
        int sig;
        From from;
    } cases[] = {
        {"SIGTERM before any loop watched", SIGTERM, From::BeforeTheWatch},
        {"SIGINT from a handler on the loop", SIGINT, From::TheLoopItself},
        {"SIGTERM from another thread", SIGTERM, From::AnotherThread},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.from == From::BeforeTheWatch) ::kill(::getpid(), c.sig);
        int heard = 0;
        platform::WatchHandle w = platform::watchEndSignals(loop, [&] {
            ++heard;
            loop.quit();
        });
        ASSERT_TRUE(w.active());
        std::thread sender;
        if (c.from == From::TheLoopItself) loop.post([&] { ::kill(::getpid(), c.sig); });
        if (c.from == From::AnotherThread) sender = std::thread([&] { ::kill(::getpid(), c.sig); });
        bool timedOut = false;
        platform::TimerHandle guard = loop.after(5s, [&] {
            timedOut = true;
            loop.quit();
        });
        loop.run();
        if (sender.joinable()) sender.join();
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(heard, 1);
    }
}

// A loop at rest makes no wake-up at all: each wake-up runs the idle hook once more, so
// the hook's count stays put. The timerfd was armed for a timer that is stopped while the
// loop waits; its deadline passes without waking the loop.
TEST_F(EpollLoop, NothingWakesALoopAtRest) {
    std::atomic<int> idle{0};
    loop.setIdleHook([&] { ++idle; });
    bool fired = false;
    platform::TimerHandle stoppedWhileWaiting = loop.after(150ms, [&] { fired = true; });
    SocketPair s;
    platform::WatchHandle w = loop.watch(s.ours.get(), FdEvent::Read, [&](FdEvent) {
        s.drain();
        stoppedWhileWaiting.reset();
    });
    std::atomic<int> idleAtRest{-1};
    std::thread observer([&] {
        // The loop waits with the timerfd armed; the byte makes it stop the timer.
        if (!tc::testing::eventually([&] { return idle == 1; })) return loop.quit();
        s.send();
        if (!tc::testing::eventually([&] { return idle == 2; })) return loop.quit();
        // Nothing can be waited for here: it is the absence of wake-ups that counts.
        tc::testing::eventually([&] { return loop.monotonic() >= 200ms; }, 1000ms);
        idleAtRest = idle.load();
        loop.quit();
    });
    loop.run();
    observer.join();
    EXPECT_FALSE(fired);
    EXPECT_EQ(idleAtRest, 2);
    loop.setIdleHook({});
}

// A quit that no run has seen yet is kept: the next run returns at once instead of losing
// it (the Qt loop drops a quit asked outside its run).
TEST_F(EpollLoop, AQuitAskedBeforeTheRunEndsItAtOnce) {
    for (bool fromAThread : {false, true}) {
        SCOPED_TRACE(fromAThread ? "from a thread" : "on the main thread");
        if (fromAThread) {
            std::thread([&] { loop.quit(); }).join();
        } else {
            loop.quit();
        }
        bool ran = false;
        platform::TimerHandle guard = loop.after(2s, [&] {
            ran = true;
            loop.quit();
        });
        loop.run();
        EXPECT_FALSE(ran);
        // And it is used up: the following run goes on until its own quit.
        bool posted = false;
        loop.post([&] {
            posted = true;
            loop.quit();
        });
        loop.run();
        EXPECT_TRUE(posted);
    }
}

namespace {
std::atomic<int> interruptions{0};
void countInterruption(int) {
    ++interruptions;
}
}  // namespace

TEST_F(EpollLoop, ASleepInterruptedByASignalHandlerSleepsItsFullTime) {
    struct sigaction sa = {};
    struct sigaction old = {};
    sa.sa_handler = countInterruption;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
    interruptions = 0;
    const pthread_t main = pthread_self();
    std::atomic<bool> awake{false};
    // Signals keep coming all through the sleep (paced, not to flood the machine).
    std::thread interrupter([&] {
        while (!awake) {
            pthread_kill(main, SIGUSR2);
            std::this_thread::sleep_for(2ms);
        }
    });
    const auto before = loop.monotonic();
    loop.sleep(40ms);
    const auto slept = loop.monotonic() - before;
    awake = true;
    interrupter.join();
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_GE(slept.count(), 40);
    EXPECT_GT(interruptions, 0);
}

TEST_F(EpollLoop, TwoWatchesOnOneDescriptorBothHearAndOneCanGoAlone) {
    SocketPair s;
    int readers = 0;
    std::vector<FdEvent> writer;
    platform::WatchHandle r = loop.watch(s.ours.get(), FdEvent::Read, [&](FdEvent) {
        ++readers;
        s.drain();
    });
    platform::WatchHandle w = loop.watch(s.ours.get(), FdEvent::Write, [&](FdEvent e) {
        writer.push_back(e);
        w.setEvents(FdEvent::None);
    });
    s.send();
    EXPECT_TRUE(runUntil([&] { return readers == 1 && writer.size() == 1; }));
    EXPECT_EQ(writer[0], FdEvent::Write);
    r.reset();
    w.setEvents(FdEvent::Write);
    s.send();  // for nobody now
    EXPECT_TRUE(runUntil([&] { return writer.size() == 2; }));
    EXPECT_EQ(readers, 1);
}

// A descriptor closed under its watch: the kernel forgets it, and a new descriptor that
// gets the same number is watched as if for the first time.
TEST_F(EpollLoop, ADescriptorsNumberUsedAgainUnderAStaleWatchIsHeard) {
    auto first = std::make_unique<SocketPair>();
    const int number = first->ours.get();
    platform::WatchHandle stale = loop.watch(number, FdEvent::Read, [](FdEvent) {});
    first.reset();
    SocketPair again;
    ASSERT_TRUE(again.ours.get() == number || again.peer.get() == number);
    if (again.ours.get() != number) std::swap(again.ours, again.peer);
    bool heard = false;
    platform::WatchHandle fresh = loop.watch(number, FdEvent::Read, [&](FdEvent) {
        heard = true;
        again.drain();
    });
    stale.reset();  // leaves the new registration alone
    again.send();
    EXPECT_TRUE(runUntil([&] { return heard; }));
}

// Data nobody asked for comes first and the hang-up after it: the hang-up is still told
// (the Qt loop quiets such a watch once it has seen the data, and hears nothing more).
TEST_F(EpollLoop, AWatchThatWantsNothingHearsAHangUpThatFollowsData) {
    SocketPair s;
    std::vector<FdEvent> told;
    platform::WatchHandle w = loop.watch(s.ours.get(), FdEvent::None, [&](FdEvent e) {
        told.push_back(e);
        w.reset();
    });
    s.send();
    for (int i = 0; i < 3; ++i) loop.processMessages();
    EXPECT_TRUE(told.empty());
    s.peer.reset();
    EXPECT_TRUE(runUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told, (std::vector<FdEvent>{FdEvent::HangUp}));
}

// The loop's own state is the main thread's: a call from elsewhere is stopped where it is
// made, instead of racing.
TEST(EpollLoopThreads, MainThreadEntryPointsRefuseOtherThreads) {
    if (!platform::ThreadAffinity::checksEnabled()) GTEST_SKIP() << "built without thread checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, std::function<void(EpollEventLoop&)>> calls[] = {
        {"EpollEventLoop::processMessages", [](EpollEventLoop& l) { l.processMessages(); }},
        {"EpollEventLoop::runQueuedWork", [](EpollEventLoop& l) { l.runQueuedWork(); }},
        {"EpollEventLoop::sleep", [](EpollEventLoop& l) { l.sleep(1ms); }},
        {"EpollEventLoop::run", [](EpollEventLoop& l) { l.run(); }},
        {"EpollEventLoop::setIdleHook", [](EpollEventLoop& l) { l.setIdleHook({}); }},
        {"EventLoop::every", [](EpollEventLoop& l) { (void)l.every(1ms, [] {}); }},
        {"EventLoop::watch", [](EpollEventLoop& l) { (void)l.watch(0, FdEvent::Read, {}); }},
    };
    for (const auto& entry : calls) {
        const char* where = entry.first;
        const auto& call = entry.second;  // a structured binding cannot be captured here
        EXPECT_DEATH(
            {
                EpollEventLoop loop;
                std::thread([&] { call(loop); }).join();
            },
            std::string(where) + " called off the main thread")
            << where;
    }
}
