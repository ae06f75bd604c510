// Name-based UUIDs (version 5, SHA-1): the same unit gives the same message ids however
// often its message is built, so a message sent twice is recognisably the same message.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tc::cfx {

std::array<std::uint8_t, 20> sha1(std::string_view data);

// The version 5 UUID of `name` in this program's namespace, lower-case 8-4-4-4-12.
std::string nameUuid(std::string_view name);

}  // namespace tc::cfx
