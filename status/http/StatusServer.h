// The read-only status server: the page, its JSON, the live events and the metrics, on an
// embedded HTTP server (libmicrohttpd) with threads of its own. It only reads the board;
// nothing it serves changes the program, and the main thread never waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "status/Endpoint.h"
#include "status/StatusBoard.h"
#include "status/StatusModule.h"

struct MHD_Daemon;

namespace tc::status {

struct ServerLimits {
    // Connections served at once; one more is closed as it comes.
    unsigned maxClients = 64;
    // A connection that moves no byte for this long is closed: a client that stops
    // reading is dropped once the socket's buffers are full.
    std::chrono::seconds idleTimeout{10};
    // How often an idle event stream gets a comment line, so a gone client is noticed.
    std::chrono::milliseconds keepAlive{5000};
    // A request head (request line and headers) must be whole within this time from the
    // connection's start or the end of its last request, however slowly its bytes come;
    // then the connection is closed. One byte every few seconds would hold a connection
    // for ever otherwise, the idle time-out never reached, and enough of them would keep
    // everyone else out.
    std::chrono::milliseconds headDeadline{5000};
    // The lines' capability of a day that goes on (the charts' lowest lines, the metrics'
    // gauge) is read again once a unit has ended, but not sooner than this after the last
    // reading. It reads the line sums the records keep per day (milliseconds, whatever the
    // day's units) and the latest units of its lowest lines, so it follows each unit as it
    // ends; the guard only holds off a flood of units ending at once from a reading each.
    std::chrono::milliseconds capabilityRefresh{1000};
};

class StatusServerError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Threads: constructed and destroyed on one thread; serves on its own.
class StatusServer final : public PageServer {
public:
    // Listens at once; throws StatusServerError when it cannot.
    StatusServer(StatusBoard& board, const Endpoint& where, ServerLimits limits = {});
    // Closes the board's waits, ends every connection and joins the server's threads.
    ~StatusServer() override;
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // The port it listens on (the chosen one when 0 was asked for).
    std::uint16_t port() const override { return port_; }
    StatusBoard& board() { return board_; }
    const ServerLimits& limits() const { return limits_; }

private:
    StatusBoard& board_;
    ServerLimits limits_;
    void* context_ = nullptr;  // what the request handler gets; owned here
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace tc::status
