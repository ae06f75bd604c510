// records.db as a source of rows for the readers of the records.
#pragma once

#include <memory>
#include <string>

#include "records/Query.h"

namespace tc::records::sqlite {

// Read only; throws std::runtime_error with the reason (also for a file that is not there:
// a reader never makes one, and for one whose schema is older than this program's).
std::unique_ptr<Source> openSource(const std::string& file);

}  // namespace tc::records::sqlite
