// CFX UnitsTested messages per second into a RabbitMQ node this program starts in a
// temporary folder, one at a time, each waited for until the broker settled it (as the
// forwarder sends); beside the same number of messages with the connection opened anew for
// each. Prints its figures.
#include <chrono>
#include <cstdio>

#include "cfx/UnitsTested.h"
#include "cfx/amqp/AmqpSender.h"
#include "tests/cfx/RabbitBroker.h"
#include "tests/cli/ProcessRunner.h"
#include "tests/status/UnitSamples.h"

int main(int argc, char** argv) {
    using namespace tc;
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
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
    auto run = [&](bool reconnect) {
        cfx::AmqpSender sender({broker.url(), "/queue/cfx-bench", std::chrono::seconds(10)});
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            unit.unitId = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
            sender.send(cfx::unitsTestedMessage(unit, id), cfx::messageId(unit));
            if (reconnect) sender.reset();
        }
        return double(count) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double kept = run(false);
    const double anew = run(true);
    const std::size_t bytes = cfx::unitsTestedMessage(unit, id).size();
    std::printf(
        "figure: CFX messages into RabbitMQ, each settled before the next: %.0f a second "
        "(%zu-byte messages of a 30 x 30 unit); with a new connection for each: %.0f a second\n",
        kept, bytes, anew);
    std::printf("figure amqp-per-s %.0f %.0f\n", kept, anew);
    return 0;
}
