// The broker seen by an AMQP 0-9-1 client (tests/cfx/amqp091.py, on Debian's python3-pika),
// as a factory's own consumers of RabbitMQ see it: queues bound to exchanges by topic, and
// the messages taken off them with their routing keys and headers.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunCommand.h"

namespace tc::testing {

using Amqp091Run = CommandRun;

inline Amqp091Run amqp091(std::uint16_t port, const std::vector<std::string>& args) {
    // Debian's interpreter, where python3-pika installs.
    std::string command = std::string("/usr/bin/python3 ") + CFX_AMQP091 + " " + std::to_string(port);
    for (const auto& a : args) command += " '" + a + "'";
    return runCommand(command);
}

// A durable queue bound to `exchange` by each key; `exchange` is declared as a durable topic
// exchange unless it is one of the broker's own (amq.topic).
inline Amqp091Run bindQueue(std::uint16_t port, const std::string& exchange,
                            const std::string& queue, const std::vector<std::string>& keys) {
    std::vector<std::string> args{"bind", exchange, queue};
    args.insert(args.end(), keys.begin(), keys.end());
    return amqp091(port, args);
}

// What was taken off the queue: one object per message (exchange, routing_key, properties
// (the AMQP 1.0 application properties), message_id, content_type, body, json).
inline std::vector<nlohmann::json> takeMessages(std::uint16_t port, const std::string& queue,
                                                std::size_t count, int seconds,
                                                std::string* output = nullptr) {
    const auto r = amqp091(port, {"take", queue, std::to_string(count), std::to_string(seconds)});
    if (output) *output = r.output;
    std::vector<nlohmann::json> got;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line.front() == '{') got.push_back(nlohmann::json::parse(line));
    return got;
}

}  // namespace tc::testing
