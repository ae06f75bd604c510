// What the main thread pays to publish the status page's snapshot once something changed:
// a lamp change (the smallest), a station command (the counters copied once), a unit that
// ended (record, list and counters), each with no reader and with readers waiting on the
// event streams. The floor is a plain mutex-guarded pointer swap of the same shape.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "status/StatusBoard.h"
#include "status/StatusModel.h"
#include "tests/status/UnitSamples.h"

namespace {

using namespace tc;

// Threads that wait on the board as event streams do, taking each new snapshot.
struct Readers {
    explicit Readers(status::StatusBoard& b, int n) : board(b) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                std::uint64_t seen = 0;
                while (!board.closed())
                    seen = board.waitNewer(seen, std::chrono::milliseconds(100))->snapshot().sequence;
            });
    }
    ~Readers() {
        board.close();
        for (auto& t : threads) t.join();
    }
    status::StatusBoard& board;
    std::vector<std::thread> threads;
};

void PublishLamp(benchmark::State& state) {
    status::StatusBoard board;
    status::StatusModel model;
    model.unitFinished(testing::goodUnit());
    Readers readers(board, int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        model.setLamp(status::Lamp(++i % 3));
        board.publish(model.snapshot());
    }
}
BENCHMARK(PublishLamp)->Arg(0)->Arg(8)->UseRealTime();

void PublishStationCommand(benchmark::State& state) {
    status::StatusBoard board;
    status::StatusModel model;
    model.unitFinished(testing::goodUnit());
    Readers readers(board, int(state.range(0)));
    for (auto _ : state) {
        model.stationCommand("ReadyToAcquire", "READY");
        board.publish(model.snapshot());
    }
}
BENCHMARK(PublishStationCommand)->Arg(0)->Arg(8)->UseRealTime();

void PublishUnit(benchmark::State& state) {
    status::StatusBoard board;
    status::StatusModel model;
    const auto unit = testing::goodUnit("KV1", 30, 30);
    Readers readers(board, int(state.range(0)));
    for (auto _ : state) {
        model.unitFinished(unit);
        board.publish(model.snapshot());
    }
}
BENCHMARK(PublishUnit)->Arg(0)->Arg(8)->UseRealTime();

// The floor: a pointer swap under a mutex with a notification, as small as a hand-over gets.
void PublishFloor(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    auto current = std::make_shared<const int>(0);
    int i = 0;
    for (auto _ : state) {
        auto next = std::make_shared<const int>(++i);
        {
            std::lock_guard lock(m);
            current.swap(next);
        }
        cv.notify_all();
    }
}
BENCHMARK(PublishFloor)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
