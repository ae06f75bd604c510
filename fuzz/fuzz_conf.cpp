// touchcal.conf: whatever the file holds gives keys and values or problems for the log,
// never anything worse; a records-db value that libpq cannot read is said, not used, and a
// station-allow value is a range or a problem.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/run/Records.h"
#include "records/pg/PgConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const tc::run::LineConfig conf = tc::run::parseLineConfig(text, "touchcal.conf");
    const std::string uri = tc::run::centralStoreUri("", conf);
    if (!uri.empty() && !tc::records::pg::uriProblem(uri)) (void)tc::records::pg::uriForLog(uri);
    // station-allow lines give ranges or problems, and a range always writes back.
    if (conf.stationAllow)
        for (const auto& r : *conf.stationAllow) (void)r.text();
    return 0;
}
