// SIGTERM and SIGINT, the ways this program is told to end, noted from the first lines of
// main on in a pipe that the main loop watches: the window's toolkit loop and the headless
// epoll loop alike, so one mechanism serves both. A signal that comes while the program
// starts, before any loop exists (or while an error box of start-up waits), stays in the
// pipe and ends the run the ordinary way once a loop watches it, never by the default
// action. The handler writes one byte and nothing else, so it is safe whatever thread it
// interrupts, and no signal mask has to be set before threads start.
#pragma once

#include <functional>

#include "platform/EventLoop.h"

namespace tc::platform {

// First thing in main, once: installs the handlers and unblocks the two signals; SIGPIPE is
// ignored (a standard error nobody reads any more loses a line, the program goes on).
// Without a pipe (none could be made) the signals keep their default action.
void catchEndSignals();

// The pipe's reading end, readable once an ending signal came; -1 without one.
int endSignalFd();

// `handler` runs on the loop whenever ending signals came (several at once are one call),
// for as long as the handle lives; a signal that came before the watch is heard at once.
// An empty handle without a pipe.
[[nodiscard]] WatchHandle watchEndSignals(EventLoop& loop, std::function<void()> handler);

}  // namespace tc::platform
