// The central store as a source of rows for the readers of the records.
#pragma once

#include <memory>
#include <string>

#include "records/Query.h"

namespace tc::records::pg {

// Read only: a reader brings no schema up. Throws std::runtime_error (also for a store that
// holds no records yet or whose schema is older than this program's).
std::unique_ptr<Source> openSource(const std::string& uri);

}  // namespace tc::records::pg
