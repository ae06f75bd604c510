// The modules a run loads when it asks for them (platform/Module.h): beside the program (a
// build folder), else where the package installs them.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/Module.h"

namespace tc::run {

std::vector<std::filesystem::path> moduleFolders();

// An installed folder of the program's (libexec/touchcal) from the folder above the
// program's own (/usr for /usr/bin/touchcal).
std::filesystem::path installedPath(const std::filesystem::path& folder);

// Throws platform::ModuleError naming the module and why.
template <class Table>
const Table& runModule(const char* file) {
    return platform::loadModule<Table>(file, moduleFolders());
}

}  // namespace tc::run
