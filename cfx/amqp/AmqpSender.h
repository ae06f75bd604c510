// Messages to an AMQP 1.0 broker (Qpid Proton), one at a time, each counted as sent only
// once the broker has settled it as accepted. The calls block the thread that makes them
// (a forwarder's own thread, never the main thread); Proton runs on a thread of its own.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cfx/BrokerUri.h"

namespace proton {
class container;
}

namespace tc::cfx {

// The broker could not be reached, refused the message, or did not answer in time. The
// message may or may not have arrived: send it again (the receiver dedupes by its id).
class AmqpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AmqpOptions {
    std::string url;      // "amqp://[user:password@]host[:port]"
    std::string address;  // the target node, e.g. "/queue/cfx" or "/exchange/cfx/unit"
    std::chrono::milliseconds timeout{10000};  // to connect, and for each settlement
};

// Threads: one caller thread at a time (send, reset, the destructor).
class AmqpSender {
public:
    explicit AmqpSender(AmqpOptions options);
    ~AmqpSender();
    AmqpSender(const AmqpSender&) = delete;
    AmqpSender& operator=(const AmqpSender&) = delete;

    // Sends `body` as a durable message with `messageId` as its message-id and the content
    // type "application/json; charset=utf-8"; returns once the broker accepted it. Connects
    // first when there is no connection. Throws AmqpError.
    void send(const std::string& body, const std::string& messageId);
    // Drops the connection (after a failure), so the next send connects anew.
    void reset();
    const AmqpOptions& options() const { return options_; }

    class Link;

private:
    std::shared_ptr<Link> connect();

    AmqpOptions options_;
    std::unique_ptr<proton::container> container_;
    std::thread thread_;
    std::shared_ptr<Link> link_;
    // Links being closed: Proton calls them until their transport has closed.
    std::vector<std::shared_ptr<Link>> closing_;
};

inline constexpr const char* kCfxContentType = "application/json; charset=utf-8";

}  // namespace tc::cfx
