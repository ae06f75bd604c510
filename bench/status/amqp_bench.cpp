// CFX UnitsTested messages per second into a RabbitMQ node this program starts in a
// temporary folder, one at a time, each waited for until the broker settled it (as the
// forwarder sends): into a queue, into a topic exchange that routes each to a queue bound by
// "#.UnitsTested" (as CFX deployments publish), and into the queue with the connection
// opened anew for each. Prints its figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "cfx/UnitsTested.h"
#include "cfx/amqp/AmqpSender.h"
#include "cfx/amqp/CfxDestination.h"
#include "tests/cfx/Amqp091.h"
#include "tests/cfx/RabbitBroker.h"
#include "tests/cli/ProcessRunner.h"
#include "tests/status/UnitSamples.h"

int main(int argc, char** argv) {
    using namespace tc;
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (!testing::RabbitBroker::available()) {
        std::printf("rabbitmq-server is not installed\n");
        return 1;
    }
    testing::RabbitBroker broker(std::uint16_t(testing::freePort()),
                                 std::uint16_t(testing::freePort()));
    if (!broker.start()) {
        std::printf("the broker did not start\n%s\n", broker.log().c_str());
        return 1;
    }
    const cfx::Identity id{"touchcal.bench"};
    auto unit = testing::goodUnit("KV", 30, 30);
    const auto bound = testing::bindQueue(broker.port(), "amq.topic", "cfx-bench-routed",
                                          {"#.UnitsTested"});
    if (bound.exitCode != 0) {
        std::printf("the queue could not be bound to amq.topic\n%s\n", bound.output.c_str());
        return 1;
    }
    auto run = [&](const char* address, bool reconnect) {
        cfx::AmqpSender sender({broker.url(), address, std::chrono::seconds(10)});
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            unit.unitId = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
            sender.send(cfx::CfxDestination::message(unit, id));
            if (reconnect) sender.reset();
        }
        return double(count) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The queue and the exchange take turns, five rounds each, and each gives its median
    // round: a machine shared with other work slows one round, not one of the two.
    std::vector<double> queueRounds, exchangeRounds;
    const int whole = count;
    count = std::max(1, whole / 5);
    for (int round = 0; round < 5; ++round) {
        queueRounds.push_back(run("/queue/cfx-bench", false));
        exchangeRounds.push_back(run("/exchange/amq.topic", false));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double kept = median(queueRounds);
    const double routed = median(exchangeRounds);
    count = whole;
    const double anew = run("/queue/cfx-bench", true);
    const std::size_t bytes = cfx::unitsTestedMessage(unit, id).size();
    std::printf(
        "figure: CFX messages into RabbitMQ, each settled before the next: %.0f a second into "
        "a queue, %.0f into amq.topic routed to a bound queue (%zu-byte messages of a 30 x 30 "
        "unit); into the queue with a new connection for each: %.0f a second\n",
        kept, routed, bytes, anew);
    std::printf("figure amqp-per-s %.0f %.0f %.0f\n", kept, anew, routed);
    return 0;
}
