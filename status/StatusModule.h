// The status page's server as the program holds it. The server is a module of its own
// (touchcal-status.so), loaded only by a run that asks for the page, so that a run without
// it maps no HTTP library.
#pragma once

#include <cstdint>
#include <string>

#include "status/Endpoint.h"
#include "status/StatusBoard.h"

namespace tc::status {

// A running server; its end closes the board's waits and every connection.
class PageServer {
public:
    virtual ~PageServer() = default;
    // The port it listens on (the chosen one when 0 was asked for).
    virtual std::uint16_t port() const = 0;
};

// What the module gives the program.
struct StatusModule {
    // Serves `board` on `where`; nullptr, with `error` saying why, when it cannot listen.
    PageServer* (*start)(StatusBoard& board, const Endpoint& where, std::string& error);
};

inline constexpr const char* kStatusModuleFile = "touchcal-status.so";

}  // namespace tc::status
