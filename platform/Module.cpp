/*
 * Finds the module's shared object in the first listed folder that holds it, loads it, and calls
 * its exported entry point for the table it returns. Each folder without the file is noted, so the
 * error for a module found nowhere can name every folder that was searched.
 */
#include "platform/Module.h"

#include <dlfcn.h>

namespace tc::platform {

const void* loadModuleEntry(const std::string& file,
                            const std::vector<std::filesystem::path>& folders) {
    std::string looked;
    for (const auto& folder : folders) {
        const auto path = folder / file;
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            looked += (looked.empty() ? "" : ", ") + folder.string();
            continue;
        }
        // Bound at once, so a missing library is said here and not at a later call.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            const char* why = ::dlerror();
            throw ModuleError("cannot load " + path.string() + ": " + (why ? why : "unknown"));
        }
        using Entry = const void* (*)();
        // A library that does not export the entry symbol is refused as no module of this program.
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, "touchcal_module"));
        if (!entry) throw ModuleError(path.string() + " is no module of this program");
        return entry();
    }
    throw ModuleError(file + " is not installed (looked in " + looked + ")");
}

}  // namespace tc::platform
