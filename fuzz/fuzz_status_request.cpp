// Whatever bytes a client sends the status server over loopback: it answers or closes, and
// goes on serving (a fault in its threads stops the run). The server reads a records.db
// with a unit in it, so the paths that read the records (/?day=, /charts, /units,
// /unit/ID, /metrics) take the bytes too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "records/sqlite/RecordDb.h"
#include "status/StatusModel.h"
#include "status/http/StatusServer.h"
#include "tests/status/HttpClient.h"
#include "tests/status/UnitSamples.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tc;
    using namespace std::chrono_literals;
    static status::StatusBoard board;
    static std::unique_ptr<status::StatusServer> server = [] {
        status::StatusModel m;
        const auto file = std::filesystem::temp_directory_path() /
                          ("touchcal-fuzz-status-" + std::to_string(::getpid()) + ".db");
        std::filesystem::remove(file);
        auto db = records::sqlite::openRecordDb(file);
        auto u = testing::failingUnit("FZ1");
        u.day = status::localDate(u.startUtcMs);
        records::sqlite::insertUnit(db, u);
        m.setRecordsFile(file.string());
        m.unitFinished(u);
        board.publish(m.snapshot());
        return std::make_unique<status::StatusServer>(
            board, *status::parseEndpoint("127.0.0.1:0"),
            status::ServerLimits{8, std::chrono::seconds(1), 100ms});
    }();
    auto fd = testing::connectLoopback(server->port());
    for (int i = 0; i < 100 && !fd; ++i) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        std::this_thread::sleep_for(20ms);
        fd = testing::connectLoopback(server->port());
    }
    if (!fd) __builtin_trap();  // the server stopped taking connections
    testing::sendAll(fd.get(), std::string(reinterpret_cast<const char*>(data), size));
    ::shutdown(fd.get(), SHUT_WR);
    testing::readFor(fd.get(), 200ms);
    return 0;
}
