#include "app/run/Modules.h"

#include "platform/Files.h"

namespace tc::run {

std::vector<std::filesystem::path> moduleFolders() {
    return {platform::programDirectory(), installedPath(TOUCHCAL_MODULE_DIR)};
}

std::filesystem::path installedPath(const std::filesystem::path& folder) {
    // An absolute folder stays as it is.
    return platform::programDirectory().parent_path() / folder;
}

}  // namespace tc::run
