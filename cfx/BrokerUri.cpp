#include "cfx/BrokerUri.h"

#include <algorithm>

namespace tc::cfx {

std::string uriForLog(const std::string& uri) {
    const auto scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    const std::size_t begin = scheme + 3;
    const std::size_t end = std::min(uri.find('/', begin), uri.size());
    // The user information ends at the authority's last '@' (a password may hold one).
    const auto at = uri.rfind('@', end - 1);
    if (at == std::string::npos || at < begin) return uri;
    const auto colon = uri.find(':', begin);
    if (colon == std::string::npos || colon > at) return uri;
    return uri.substr(0, colon + 1) + "***" + uri.substr(at);
}

}  // namespace tc::cfx
