// Parts of the program that a run loads only when it asks for them (the status page, the
// central store, the CFX sender), so that a run without them maps none of their libraries.
// A module is a shared object with one entry point that gives its table of functions; it
// stays loaded for the rest of the process, as its threads and objects may outlive whoever
// asked for it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// Defines the module's entry point: the one symbol a module makes visible.
#define TOUCHCAL_MODULE(table)                                                          \
    extern "C" __attribute__((visibility("default"))) const void* touchcal_module() { \
        return &(table);                                                                \
    }

namespace tc::platform {

class ModuleError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Loads `file` from the first of `folders` that holds it and returns what its entry point
// gives. Throws ModuleError naming the file and why: in none of the folders, or the
// loader's reason (a library it needs is not installed).
const void* loadModuleEntry(const std::string& file,
                            const std::vector<std::filesystem::path>& folders);

template <class Table>
const Table& loadModule(const std::string& file, const std::vector<std::filesystem::path>& folders) {
    return *static_cast<const Table*>(loadModuleEntry(file, folders));
}

}  // namespace tc::platform
