// touchcal.conf: whatever the file holds gives values or problems for the log, never
// anything worse; a records-db value that libpq cannot read is said, not used.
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
    return 0;
}
