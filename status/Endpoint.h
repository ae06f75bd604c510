// Where the status server listens, as the command line gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tc::status {

// Where the server listens: "ADDRESS:PORT", IPv6 in brackets ("[::1]:8080"), numeric only.
struct Endpoint {
    bool ipv6 = false;
    std::string address;  // as given, without brackets
    std::uint16_t port = 0;
    std::string text() const { return ipv6 ? "[" + address + "]:" + std::to_string(port)
                                           : address + ":" + std::to_string(port); }
};
std::optional<Endpoint> parseEndpoint(const std::string& text);

}  // namespace tc::status
