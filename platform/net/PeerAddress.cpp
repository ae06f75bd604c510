/*
 * Turns socket addresses and numeric text into PeerAddress values and checks them against address
 * prefixes. Both entry points go through fromIpv4 or fromIpv6, so an IPv4-mapped IPv6 address
 * becomes a plain IPv4 value with the system's text form. AddressRange::parse checks a prefix
 * against its base once, and contains then compares only the leading prefix bits of the byte
 * arrays, within one family.
 */
#include "platform/net/PeerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace tc::platform::net {

namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); the IPv4 address is the last
// 4.
constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

PeerAddress fromIpv4(const std::uint8_t* four) {
    PeerAddress a;
    a.ipv6 = false;
    std::copy(four, four + 4, a.bytes.begin());
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, four, text, sizeof text);
    a.text = text;
    return a;
}

PeerAddress fromIpv6(const std::uint8_t* sixteen) {
    // A mapped address keeps only its last 4 bytes, so it equals the IPv4 form of the same peer.
    if (std::memcmp(sixteen, kMappedPrefix, sizeof kMappedPrefix) == 0) return fromIpv4(sixteen + 12);
    PeerAddress a;
    a.ipv6 = true;
    std::copy(sixteen, sixteen + 16, a.bytes.begin());
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, sixteen, text, sizeof text);
    a.text = text;
    return a;
}

bool prefixMatches(const PeerAddress& a, const PeerAddress& b, int bits) {
    const int whole = bits / 8;
    if (std::memcmp(a.bytes.data(), b.bytes.data(), std::size_t(whole)) != 0) return false;
    const int rest = bits % 8;
    if (rest == 0) return true;
    // The high `rest` bits of the partial byte: for 20 bits, whole is 2, rest is 4 and the mask is
    // 0xF0 on byte 2.
    const std::uint8_t mask = std::uint8_t(0xFF << (8 - rest));
    return (a.bytes[std::size_t(whole)] & mask) == (b.bytes[std::size_t(whole)] & mask);
}

}  // namespace

std::optional<PeerAddress> PeerAddress::fromSockaddr(const sockaddr* address) {
    if (!address) return std::nullopt;
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return fromIpv4(reinterpret_cast<const std::uint8_t*>(&in.sin_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        return fromIpv6(reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr));
    }
    return std::nullopt;
}

std::optional<PeerAddress> PeerAddress::parse(const std::string& text) {
    std::uint8_t buf[16];
    if (::inet_pton(AF_INET, text.c_str(), buf) == 1) return fromIpv4(buf);
    if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return fromIpv6(buf);
    return std::nullopt;
}

std::optional<AddressRange> AddressRange::parse(const std::string& text) {
    const auto slash = text.find('/');
    const auto base = PeerAddress::parse(text.substr(0, slash));
    if (!base) return std::nullopt;
    const int width = base->ipv6 ? 128 : 32;
    int prefix = width;
    if (slash != std::string::npos) {
        const std::string bits = text.substr(slash + 1);
        // At most three digits keeps stoi from overflowing; a value over the family width, such as
        // 999, is refused next.
        if (bits.empty() || bits.size() > 3 ||
            !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        prefix = std::stoi(bits);
        if (prefix > width) return std::nullopt;
    }
    // Bits beyond the prefix must be clear.
    for (int bit = prefix; bit < width; ++bit)
        if (base->bytes[std::size_t(bit / 8)] & (0x80 >> (bit % 8))) return std::nullopt;
    AddressRange r;
    r.base_ = *base;
    r.prefix_ = prefix;
    return r;
}

bool AddressRange::contains(const PeerAddress& peer) const {
    return peer.ipv6 == base_.ipv6 && peer.text != "unknown" &&
           prefixMatches(peer, base_, prefix_);
}

std::string AddressRange::text() const {
    // base_.text comes from inet_ntop, so "fd00:0::/8" is given back as "fd00::/8".
    return base_.text + "/" + std::to_string(prefix_);
}

}  // namespace tc::platform::net
