/*
 * Rate-limits log lines per peer with a token bucket kept in peers_. line spends a token, or
 * counts the line as suppressed and starts the one-second timer; tellAll then writes each peer's
 * count and prunes. opened and closed keep track of connections. A peer's entry is erased only
 * when it has no connections, nothing untold and a full bucket.
 */
#include "station/PeerLog.h"

#include <algorithm>

namespace tc::station {

namespace {
constexpr platform::Millis kTellEvery{1000};
}

void PeerLog::refill(Peer& p, platform::Millis now) {
    // Elapsed time is clamped at 0, so a clock that goes backwards takes no tokens away.
    const double elapsed = double(std::max<std::int64_t>(0, (now - p.refilled).count()));
    // For example, 50 tokens and 1000 ms later gives 50 + 1000 × 20 / 1000 = 70, capped at 100.
    p.tokens = std::min<double>(kBurst, p.tokens + elapsed * kLinesPerSecond / 1000.0);
    p.refilled = now;
}

PeerLog::Peer& PeerLog::peer(const std::string& name, platform::Millis now) {
    auto [it, added] = peers_.try_emplace(name);
    // A new peer starts with a full bucket and refilled at now, so this refill adds nothing.
    if (added) it->second.refilled = now;
    refill(it->second, now);
    return it->second;
}

void PeerLog::prune(platform::Millis now) {
    for (auto it = peers_.begin(); it != peers_.end();) {
        refill(it->second, now);
        if (it->second.connections == 0 && it->second.suppressed == 0 &&
            it->second.tokens >= kBurst)
            it = peers_.erase(it);
        else
            ++it;
    }
}

void PeerLog::tellAll() {
    for (auto& [name, p] : peers_) {
        if (p.suppressed == 0) continue;
        const std::size_t n = p.suppressed;
        p.suppressed = 0;
        sink_("\xE2\x80\xA6 " + std::to_string(n) + " more, suppressed");  // …
    }
    // Pruning right after telling can erase a peer whose count was just told, once it is idle with
    // a full bucket.
    prune(loop_.monotonic());
}

void PeerLog::line(const std::string& name, const std::string& text) {
    Peer& p = peer(name, loop_.monotonic());
    if (p.tokens >= 1.0) {
        p.tokens -= 1.0;
        sink_(text);
        return;
    }
    ++p.suppressed;
    if (!tell_.active()) tell_ = loop_.after(kTellEvery, [this] { tellAll(); });
}

void PeerLog::opened(const std::string& name) {
    const platform::Millis now = loop_.monotonic();
    prune(now);
    ++peer(name, now).connections;
}

void PeerLog::closed(const std::string& name) {
    const auto it = peers_.find(name);
    if (it == peers_.end()) return;
    // A close without a matching open does not take the count below zero.
    if (it->second.connections > 0) --it->second.connections;
    prune(loop_.monotonic());
}

std::size_t PeerLog::untold(const std::string& peer) const {
    const auto it = peers_.find(peer);
    return it == peers_.end() ? 0 : it->second.suppressed;
}

}  // namespace tc::station
