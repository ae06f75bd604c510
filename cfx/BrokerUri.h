// The broker's URI as the log may show it.
#pragma once

#include <string>

namespace tc::cfx {

// A password in the URI becomes "***".
std::string uriForLog(const std::string& uri);

}  // namespace tc::cfx
