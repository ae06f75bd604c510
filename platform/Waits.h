// How the cycle's waits end. Fixed: each wait lasts its whole time, whatever the devices
// do. Adaptive: each wait is a ceiling that ends as soon as what it waits for has come (a
// raw block filed, the printer's whole answer); what does not come leaves the wait at its
// full length, so a late or missing answer meets exactly the fixed wait.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/EventLoop.h"

namespace tc::platform {

enum class WaitMode { Fixed, Adaptive };

// "fixed" or "adaptive"; nothing for any other text.
std::optional<WaitMode> parseWaitMode(std::string_view text);
const char* waitModeName(WaitMode mode);

// How often an adaptive wait looks whether its answer has come: short beside a device's
// own answer time, long enough that a wait costs no CPU to speak of.
inline constexpr Millis kWaitStep{1};

// Blocks the main thread for at most `ceiling`, in steps of kWaitStep: after each step
// `take` runs (what brings the answer in: the loop's message pass, the hand-overs, a read
// of the port) and then `done` is asked. Returns true as soon as `done` holds, false once
// the ceiling has passed; a step and its `take` always run, also after the last sleep.
// Works on any loop: on a virtual clock the steps move the clock.
bool waitUntil(EventLoop& loop, Millis ceiling, const std::function<bool()>& done,
               const std::function<void()>& take);

}  // namespace tc::platform
