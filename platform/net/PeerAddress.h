// The address a connection came from, and the address ranges ("networks") a peer can be
// allowed by. An IPv4 peer reached through an IPv6 socket ("::ffff:10.0.0.5") is the IPv4
// address it maps, so a rule written for IPv4 holds whatever the listen address is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct sockaddr;

namespace tc::platform::net {

struct PeerAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
    // As the system writes it ("127.0.0.1", "::1"); "unknown" when there was none.
    std::string text = "unknown";

    // From a sockaddr_in or sockaddr_in6; nothing for any other family.
    static std::optional<PeerAddress> fromSockaddr(const sockaddr* address);
    // A numeric address ("10.1.2.3", "fe80::1"); nothing for anything else.
    static std::optional<PeerAddress> parse(const std::string& text);
};

// An address or a network: "10.1.2.3", "10.1.0.0/16", "::1", "fd00::/8".
class AddressRange {
public:
    // Nothing when `text` is neither; a prefix longer than the family allows is refused,
    // and so are bits set beyond the prefix ("10.1.2.3/16"), which are nearly always a
    // typing error.
    static std::optional<AddressRange> parse(const std::string& text);

    bool contains(const PeerAddress& peer) const;
    // As given, normalised ("10.1.0.0/16").
    std::string text() const;

private:
    PeerAddress base_;
    int prefix_ = 0;
};

}  // namespace tc::platform::net
