// Messages to an AMQP 1.0 broker (Qpid Proton), one at a time, each counted as sent only
// once the broker has settled it as accepted. The calls block the thread that makes them
// (a forwarder's own thread, never the main thread); Proton runs on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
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
    explicit AmqpError(const std::string& what, bool refused = false)
        : std::runtime_error(what), refused_(refused) {}
    // The broker answered and said no (a rejected or released delivery, a link, session or
    // connection it closed with an error of its own), as opposed to a broker that is away:
    // no connection, a connection that broke or was closed for the broker's shutdown, no
    // answer in time. A refusal stays one until someone changes the broker or this
    // program's settings.
    bool refused() const { return refused_; }

private:
    bool refused_;
};

struct AmqpOptions {
    std::string url;      // "amqp://[user:password@]host[:port]"
    std::string address;  // the target node, e.g. "/queue/cfx" or "/exchange/cfx/unit"
    std::chrono::milliseconds timeout{10000};  // to connect, and for each settlement
};

// One CFX message as the SDK's AMQP transport sends it: the envelope's JSON in a data section,
// its UniqueID as the message-id, its TimeStamp as the creation time, the subject
// "<handle>.<MessageName>" (what a topic exchange routes by) and the application properties
// cfx-topic, cfx-message, cfx-handle and cfx-target.
struct CfxMessage {
    std::string body;         // the envelope, compact UTF-8 JSON
    std::string id;           // the envelope's UniqueID
    std::string messageName;  // "CFX.Production.TestAndInspection.UnitsTested"
    std::string handle;       // the envelope's Source
    std::int64_t timeStampMs = 0;  // the envelope's TimeStamp, UTC milliseconds
};

// The message's topic: its name without the last part ("CFX.Production.TestAndInspection").
std::string cfxTopic(const std::string& messageName);
// The subject a topic exchange routes by: "<handle>.<MessageName>".
std::string cfxSubject(const CfxMessage& m);

// Threads: one caller thread at a time (send, reset, the destructor).
class AmqpSender {
public:
    explicit AmqpSender(AmqpOptions options);
    ~AmqpSender();
    AmqpSender(const AmqpSender&) = delete;
    AmqpSender& operator=(const AmqpSender&) = delete;

    // Sends `message` as a durable message with the content type "application/json;
    // charset=utf-8"; returns once the broker accepted it. Connects first when there is no
    // connection. Throws AmqpError.
    void send(const CfxMessage& message);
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
