// Which station connection a reply goes to. A reply sent while a command's read handler
// runs goes to the connection the command came from (the server knows it); the replies
// that come later (READY when the acquisition settles, the ROM result or its time-out)
// go to the connection whose command started them, remembered here. A connection that
// has gone meanwhile leaves the choice to the server (the oldest open one).
//
// Threads: the main thread only.
#pragma once

#include <cstdint>

#include "station/StationProtocol.h"

namespace tc::station {

class ReplyRoute {
public:
    // A command `id` arrived on `connection`.
    void commandFrom(CommandId id, std::uint64_t connection) {
        if (id == CommandId::ReadyToAcquire) acquire_ = connection;
        if (id == CommandId::WriteROM) rom_ = connection;
    }

    // While it lives, replies go to the connection of the last `started` command.
    class Answering {
    public:
        Answering(ReplyRoute& route, std::uint64_t to) : route_(route), before_(route.current_) {
            route_.current_ = to;
        }
        ~Answering() { route_.current_ = before_; }
        Answering(const Answering&) = delete;
        Answering& operator=(const Answering&) = delete;

    private:
        ReplyRoute& route_;
        std::uint64_t before_;
    };
    [[nodiscard]] Answering answering(CommandId started) {
        return Answering(*this, started == CommandId::WriteROM ? rom_ : acquire_);
    }

    // The target for SendStationReply: 0 outside an Answering scope (the server's choice).
    std::uint64_t target() const { return current_; }

private:
    std::uint64_t acquire_ = 0;
    std::uint64_t rom_ = 0;
    std::uint64_t current_ = 0;
};

}  // namespace tc::station
