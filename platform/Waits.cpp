/*
 * Maps the wait-mode names to the enum and back, and runs the stepped wait: sleep a step, then
 * take, then ask done, until done holds or the ceiling has passed.
 */
#include "platform/Waits.h"

#include <algorithm>

namespace tc::platform {

std::optional<WaitMode> parseWaitMode(std::string_view text) {
    if (text == "fixed") return WaitMode::Fixed;
    if (text == "adaptive") return WaitMode::Adaptive;
    return std::nullopt;
}

const char* waitModeName(WaitMode mode) {
    return mode == WaitMode::Adaptive ? "adaptive" : "fixed";
}

bool waitUntil(EventLoop& loop, Millis ceiling, const std::function<bool()>& done,
               const std::function<void()>& take) {
    const Millis end = loop.monotonic() + std::max(ceiling, Millis(0));
    for (;;) {
        const Millis left = end - loop.monotonic();
        loop.sleep(std::clamp(left, Millis(0), kWaitStep));
        if (take) take();
        if (done()) return true;
        // left was measured before the sleep. With a 3 ms ceiling, the wait sleeps 1, 1 and 1 ms
        // and stops after the third step, once its take and done have run. A ceiling of 0 still
        // gives one zero-length step.
        if (left <= kWaitStep) return false;
    }
}

}  // namespace tc::platform
