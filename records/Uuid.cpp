/*
 * Makes random version 4 UUIDs from the kernel's getrandom and checks whether text is a UUID in
 * the lower-case 8-4-4-4-12 form. The two functions share no state.
 */
#include "records/Uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tc::records {

std::string newUuid() {
    std::array<std::uint8_t, 16> b{};
    std::size_t got = 0;
    // getrandom may fill fewer bytes than asked, so the loop asks again for the rest until all 16
    // are set; EINTR retries, and any other error throws std::system_error.
    while (got < b.size()) {
        const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += std::size_t(n);
    }
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // A dash goes before bytes 4, 6, 8 and 10, giving 8-4-4-4-12 hex digits; byte 0xA7 becomes
        // "a7", high nibble first.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += kHex[b[i] >> 4];
        s += kHex[b[i] & 0x0F];
    }
    return s;
}

bool isUuid(const std::string& t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        // Upper-case hex is rejected, and the version and variant digits are not checked.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace tc::records
