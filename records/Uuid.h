// Unit ids that are unique across machines without asking anyone: random UUIDs.
#pragma once

#include <string>

namespace tc::records {

// A version 4 (random) UUID from the kernel's random source, lower-case 8-4-4-4-12.
std::string newUuid();

// Whether `text` is a UUID in that form (any version).
bool isUuid(const std::string& text);

}  // namespace tc::records
