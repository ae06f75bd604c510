// The log lines a station's peer causes (the texts it sends, the replies to it, its
// connects and disconnects), with a bound on their rate per peer address: a peer that
// floods the port with garbage must not fill the disk through the log, while a station at
// work, a few lines a second, is never cut.
//
// Each peer has a bucket of kBurst lines that refills at kLinesPerSecond. A line that
// finds it empty is counted instead of written; a second after the first such line the
// count is told as one line, "… N more, suppressed", and so once a second for as long as
// lines are suppressed. A peer's bucket outlives its connections until it is full again,
// so reconnecting gives a flooder nothing.
//
// Threads: the main thread only (the loop's), as the server socket whose lines it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/EventLoop.h"

namespace tc::station {

class PeerLog {
public:
    static constexpr int kLinesPerSecond = 20;
    static constexpr int kBurst = 100;

    using Sink = std::function<void(const std::string&)>;

    PeerLog(platform::EventLoop& loop, Sink sink) : loop_(loop), sink_(std::move(sink)) {}

    // A line `peer` caused.
    void line(const std::string& peer, const std::string& text);
    // A connection of `peer` opened / ended.
    void opened(const std::string& peer);
    void closed(const std::string& peer);

    // Lines of `peer` suppressed and not told yet.
    std::size_t untold(const std::string& peer) const;

private:
    struct Peer {
        double tokens = kBurst;
        platform::Millis refilled{0};
        std::size_t suppressed = 0;
        int connections = 0;
    };
    void refill(Peer& p, platform::Millis now);
    Peer& peer(const std::string& name, platform::Millis now);
    void prune(platform::Millis now);
    void tellAll();

    platform::EventLoop& loop_;
    Sink sink_;
    std::map<std::string, Peer> peers_;
    platform::TimerHandle tell_;  // runs while a count waits to be told
};

}  // namespace tc::station
