#include "platform/EndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace tc::platform {

namespace {

// A signal handler can reach nothing but a global; it only reads the write end's number.
FdPair endPipe;

void onEndSignal(int) {
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] auto n = ::write(endPipe.second.get(), &c, 1);
    errno = saved;
}

}  // namespace

void catchEndSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    if (endPipe.first) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    endPipe.first.reset(ends[0]);
    endPipe.second.reset(ends[1]);
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Whoever started the program may have blocked them; they are how it is told to end.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}

int endSignalFd() {
    return endPipe.first ? endPipe.first.get() : -1;
}

WatchHandle watchEndSignals(EventLoop& loop, std::function<void()> handler) {
    if (!endPipe.first) return {};
    return loop.watch(endPipe.first.get(), FdEvent::Read,
                      [handler = std::move(handler)](FdEvent) {
                          char buf[16];
                          while (::read(endPipe.first.get(), buf, sizeof buf) > 0) {
                          }
                          handler();
                      });
}

}  // namespace tc::platform
